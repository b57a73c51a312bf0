// The runtime's Tcl scripts, compiled into the executable at build time from
// runtime/preinit.tcl, runtime/main_check.tcl, runtime/further_init.tcl and
// runtime/payload_rules.tcl (see embed_text.cmake).
// All are NUL-terminated UTF-8 texts with static storage duration.

#pragma once

// Evaluated by Tcl_Init before the library's init script: boots the payload
// appended to the executable, or ends the process with status 1.
extern const char kOvrinPreInitScript[];

// Evaluated at global level after Tcl_Init: its result is the path of the
// payload's main.tcl (TCL_OK), or it returns the continue code when the
// payload allows interactive use, or it ends the process with status 1.
extern const char kOvrinMainCheckScript[];

// Pre-init script of interpreters initialised after the boot has started
// (interp create, new threads): they must not boot the payload again.
extern const char kOvrinFurtherInitScript[];

// The payload's rules (package "Ovrinpayload", payload_rules.h): defines the
// procedures of ::ovrin::payload.
extern const char kOvrinPayloadRulesScript[];
