// Bridge to the tclvfs package ("vfs"), which the system provides as a shared
// library built against the Tcl stubs table.
//
// The library is opened when a script first runs `load {} vfs`, not when the
// runtime starts: a runtime on a machine without tclvfs still boots, and only
// that load fails.  The library stays loaded once its initialiser has run,
// because the commands and the filesystem it registers point into it.

#ifndef OVRIN_RUNTIME_VFS_PACKAGE_H
#define OVRIN_RUNTIME_VFS_PACKAGE_H

#include <tcl.h>

// Opens the tclvfs library and runs its Vfs_Init on interp.  Returns what
// Vfs_Init returns, or TCL_ERROR with a message naming the library when it
// cannot be opened or lacks Vfs_Init.
extern "C" int OvrinVfs_Init(Tcl_Interp* interp);

#endif  // OVRIN_RUNTIME_VFS_PACKAGE_H
