// The package "Ovrintk": loads Tk from bytes that a payload carries (the
// packing tool's -gui puts Debian's libtk8.6.so into it), never from the
// machine's Tk.  libtk8.6.so is built against the Tcl stubs table, so the
// runtime's own Tcl serves it; it needs the machine's X libraries (libX11,
// libXft, fontconfig, libXss), which dlopen looks for as usual.
//
//   ovrin::tk::load LIBRARY
//       LIBRARY is the shared library's bytes.  The first call of the
//       process opens them from a memory file (memory_library.h; the
//       test-only variable OVRIN_TEST_TK_NO_MEMFD refuses the memory file
//       as OVRIN_TEST_VFS_NO_MEMFD does for tclvfs); later calls, in any
//       interpreter, reuse that library and ignore their bytes.  Then runs
//       Tk_Init on the interpreter in its global namespace (Tk names its
//       commands relative to the current one), which reads the script library from
//       $tk_library and connects to the display.  Errors: "cannot load Tk:
//       REASON" with errorCode {OVRIN TK LOAD} when the library does not
//       open (REASON is the dlerror text, which names a missing library or
//       symbol version), and Tk_Init's own message with {OVRIN TK INIT}
//       when Tk cannot start (no display, no script library).

#pragma once

#include <tcl.h>

extern "C" int Ovrintk_Init(Tcl_Interp* interp);
