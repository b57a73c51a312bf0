// The static package "Ovrinpayload"; see payload_rules.h.

#include "payload_rules.h"

#include "embedded_scripts.h"

extern "C" int Ovrinpayload_Init(Tcl_Interp* interp) {
  if (Tcl_EvalEx(interp, kOvrinPayloadRulesScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    return TCL_ERROR;
  }
  return Tcl_PkgProvide(interp, "Ovrinpayload", "1.0");
}
