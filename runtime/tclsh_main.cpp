// ovrin-tclsh: a plain Tcl shell that also offers the runtime's static
// packages to `load {} name`, for test suites and tools.  It boots no payload
// and uses the system's Tcl library as any tclsh does.  It alone offers
// "Ovrinsign" (ovrin::sign), which the packing tool signs with.  Its only
// own option, `ovrin-tclsh --version`, prints the runtime's version and the
// Tcl release it carries.

#include <malloc.h>
#include <tcl.h>

#include <cstdio>
#include <cstring>

#include "sign_command.h"
#include "static_packages.h"

namespace {

int TclshAppInit(Tcl_Interp* interp) {
  OvrinRegisterStaticPackages();
  // Signing and key making serve the packing tool; installers only verify.
  Tcl_StaticPackage(nullptr, "Ovrinsign", Ovrinsign_Init, nullptr);
  if (Tcl_Init(interp) == TCL_ERROR) {
    return TCL_ERROR;
  }
  Tcl_SetVar(interp, "tcl_rcFileName", "~/.tclshrc", TCL_GLOBAL_ONLY);
  return TCL_OK;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ovrin-tclsh %s (Tcl %s)\n", OVRIN_VERSION, TCL_PATCH_LEVEL);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The packing tool's pieces (up to 64 MiB each, made and freed all the
  // time) come from mmap and go back when freed.  With glibc's moving
  // threshold the first free would send later ones to the heap, where
  // their pages stay resident: a pack at -level 19 with 8 MiB pieces
  // peaked at 339 MB instead of 252 MB.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  Tcl_Main(argc, argv, TclshAppInit);
  return 0;
}
