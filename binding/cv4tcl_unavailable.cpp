// Stand-in for the cv:: binding until the engine is linked in: loading the
// package fails, so every payload boot ends with the failure message.
#include "cv4tcl.h"

extern "C" int Cv4tcl_Init(Tcl_Interp* interp) {
  Tcl_SetObjResult(interp,
                   Tcl_NewStringObj("Cv4tcl is not available in this build", -1));
  return TCL_ERROR;
}
