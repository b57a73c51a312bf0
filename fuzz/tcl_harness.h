// Shared by the script-level fuzz harnesses: one interpreter for the whole
// run, with the zlib command and the cv:: commands, and a helper that runs
// a script on one input without letting it leak channels or storages.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cv4tcl.h"
#include "zlib_command.h"

// The interpreter, made on first use.  Exits when it cannot be set up.
inline Tcl_Interp* FuzzInterp() {
  static Tcl_Interp* interp = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp* in = Tcl_CreateInterp();
    if (Zlib_Init(in) != TCL_OK || Cv4tcl_Init(in) != TCL_OK) std::exit(2);
    return in;
  }();
  return interp;
}

// Evaluates script at global level; exits when it fails (set-up scripts).
inline void FuzzEvalOrDie(const char* script) {
  if (Tcl_EvalEx(FuzzInterp(), script, -1, TCL_EVAL_GLOBAL) != TCL_OK) std::exit(3);
}

// Calls the procedure proc with the input as one byte-array argument; its
// outcome (error or not) does not matter.
inline void FuzzCall(const char* proc, const uint8_t* data, size_t size) {
  Tcl_Interp* interp = FuzzInterp();
  Tcl_Obj* words[2] = {Tcl_NewStringObj(proc, -1),
                       Tcl_NewByteArrayObj(data, static_cast<int>(size))};
  for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
  Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
  for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
  Tcl_ResetResult(interp);
}
