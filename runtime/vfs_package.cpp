// Opening the tclvfs library on demand.

#include "vfs_package.h"

#include <dlfcn.h>

#ifndef OVRIN_VFS_LIBRARY
#define OVRIN_VFS_LIBRARY \
  "/usr/lib/tcltk/x86_64-linux-gnu/vfs1.4.2/libvfs1.4.2.so"
#endif

namespace {

constexpr char kVfsLibrary[] = OVRIN_VFS_LIBRARY;

// dlerror() names the library and the reason; `what` stands in if it is empty.
void SetLoadError(Tcl_Interp* interp, const char* what) {
  const char* reason = dlerror();
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot load the vfs package: %s",
                                         reason != nullptr ? reason : what));
}

}  // namespace

extern "C" int OvrinVfs_Init(Tcl_Interp* interp) {
  // Each call takes one more reference on the same mapping; none is dropped
  // after a successful init, see the header.
  void* handle = dlopen(kVfsLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLoadError(interp, kVfsLibrary);
    return TCL_ERROR;
  }
  void* init = dlsym(handle, "Vfs_Init");
  if (init == nullptr) {
    SetLoadError(interp, "no Vfs_Init in " OVRIN_VFS_LIBRARY);
    dlclose(handle);
    return TCL_ERROR;
  }
  return reinterpret_cast<Tcl_PackageInitProc*>(init)(interp);
}
