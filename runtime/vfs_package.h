// Bridge to the tclvfs package ("vfs"), a shared library built against the
// Tcl stubs table whose bytes the runtime carries inside itself (see
// embedded_library.h), so that it needs no tclvfs on the machine.
//
// The first `load {} vfs` of the process writes the bytes into an anonymous
// memory file (memfd_create, close-on-exec) and opens that with dlopen
// through its /proc/self/fd path.  Where the kernel refuses the memory file
// or dlopen fails on it (no /proc, for one), the bytes go to a private
// temporary file instead: created with O_EXCL and mode 0700 in $TMPDIR, or
// /tmp when that is unset, and unlinked right after dlopen.  The library is
// never read from its installed path.
//
// The library stays loaded for the life of the process once opened, because
// the commands and the filesystem it registers point into it; every later
// load, in any interpreter or thread, reuses that handle.
//
// Test-only: a non-empty environment variable OVRIN_TEST_VFS_NO_MEMFD makes
// the memory file count as refused, so tests reach the fallback.

#pragma once

#include <tcl.h>

// Opens the carried tclvfs library once per process and runs its Vfs_Init on
// interp.  Returns what Vfs_Init returns, or TCL_ERROR with a message saying
// what could not be loaded and why (each attempt's system error or dlerror
// text) when neither the memory file nor the temporary file gives a library
// with Vfs_Init.
extern "C" int OvrinVfs_Init(Tcl_Interp* interp);
