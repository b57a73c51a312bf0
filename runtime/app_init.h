// Application initialiser of the ovrin runtime, run by Tcl_Main.
//
// It gives the process usable standard channels, registers the static
// packages, names "~/.ovrinrc" as the interactive rc file, adopts the
// environment's system encoding, and initialises the interpreter with the
// pre-init script installed, which boots the payload appended to the
// executable (or ends the process with status 1).  Then the payload's
// main.tcl, if it has one, replaces any start-up script named on the command
// line, which main.tcl receives as its first argument.
//
// Runs once, on the main thread, on the main interpreter.

#pragma once

#include <tcl.h>

// Returns TCL_OK, or TCL_ERROR (message and errorInfo left in interp) when
// Tcl_Init fails.  A failing or declining main.tcl check is not an error.
extern "C" int Ovrin_AppInit(Tcl_Interp* interp);
