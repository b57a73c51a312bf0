// The tclvfs shared library, compiled into the executable at build time from
// the file that the CMake setting OVRIN_VFS_LIBRARY names (see
// embed_binary.cmake, with GZIP), so that nothing of it is read from the machine at run
// time.

#pragma once

#include <cstddef>

// The library's bytes, an ELF shared object, as one gzip stream (a third of
// their size), and the stream's length.
extern const unsigned char kOvrinVfsLibrary[];
extern const std::size_t kOvrinVfsLibrary_size;
