// The runtime's Tcl scripts, compiled into the executable at build time from
// runtime/preinit.tcl and runtime/main_check.tcl (see embed_text.cmake).
// Both are NUL-terminated UTF-8 texts with static storage duration.

#ifndef OVRIN_RUNTIME_EMBEDDED_SCRIPTS_H
#define OVRIN_RUNTIME_EMBEDDED_SCRIPTS_H

// Evaluated by Tcl_Init before the library's init script: boots the payload
// appended to the executable, or ends the process with status 1.
extern const char kOvrinPreInitScript[];

// Evaluated at global level after Tcl_Init: its result is the path of the
// payload's main.tcl (TCL_OK), or it returns the continue code when the
// payload allows interactive use, or it ends the process with status 1.
extern const char kOvrinMainCheckScript[];

#endif  // OVRIN_RUNTIME_EMBEDDED_SCRIPTS_H
