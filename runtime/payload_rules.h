// The static package "Ovrinpayload": the rules by which an ovrin executable
// finds and starts its payload (the trailer marker and its window, the
// datafile's tail record, inline contents, the boot script), as the Tcl
// procedures of ::ovrin::payload.  payload_rules.tcl, compiled in, defines
// them and describes each; every script that needs a rule loads this
// package rather than keeping a copy.
#pragma once

#include <tcl.h>

// Defines the ::ovrin::payload procedures and variables in interp and
// provides "Ovrinpayload" version "1.0".  Returns the code of providing it,
// or TCL_ERROR when the script fails.
extern "C" int Ovrinpayload_Init(Tcl_Interp* interp);
