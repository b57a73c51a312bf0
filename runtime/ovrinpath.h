// The static package "ovrinpath": where the runtime's files live, and which
// C library the process runs on.
//
// Script interface, created in every interpreter that loads the package:
//   ::tcl::ovrinpath ?path?   sets the runtime path (taken literally) when
//                             given; returns the runtime path
//   $::tcl::ovrinpath         read-only variable linked to the runtime path
//   ::dravine_get_libc_info   returns {version release} of glibc
//
// The runtime path is one process-wide string, shared by all interpreters.
// It starts as the executable's name and changes only through the command;
// it is never freed.  It has no lock: it is touched only from interpreter
// threads, and the runtime runs one.

#pragma once

#include <tcl.h>

// Creates both commands and the linked variable in interp, sets the runtime
// path to the executable's name while it is unset, and provides "ovrinpath"
// version "1.0".  Returns the result of providing the package.
extern "C" int Ovrinpath_Init(Tcl_Interp* interp);
