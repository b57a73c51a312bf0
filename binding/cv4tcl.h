// The static package "Cv4tcl" 2.4.9.7: the cv:: commands over the engine.
#pragma once

#include <tcl.h>

// Creates the interpreter's workspace on first use (associated data
// "cv4tcl", deleted with the interpreter or at process exit), creates the
// nine cv:: commands and ::tcl::OvrinMapDatafile, and provides the package.
extern "C" int Cv4tcl_Init(Tcl_Interp* interp);
