// Loading the carried tclvfs library from memory (memory_library.h).

#include "vfs_package.h"

#include <zlib.h>

#include <mutex>
#include <string>

#include "embedded_library.h"
#include "memory_library.h"

namespace {

// Test-only switch, see the header.
constexpr char kNoMemoryFileVariable[] = "OVRIN_TEST_VFS_NO_MEMFD";
constexpr char kInitSymbol[] = "Vfs_Init";

// Guards the handle below; held while the library is opened, not while its
// initialiser runs.
std::mutex loadMutex;
// Vfs_Init of the opened library; null until the first successful load.
Tcl_PackageInitProc* vfsInit = nullptr;

// Unpacks the library's bytes (a gzip stream, see embedded_library.h) into
// fd; on failure *why says so.
bool WriteLibrary(void*, int fd, std::string* why) {
  z_stream z{};
  // 16 + the largest window: a gzip header and trailer around deflate data.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    *why = "inflate: cannot start";
    return false;
  }
  z.next_in = const_cast<unsigned char*>(kOvrinVfsLibrary);
  z.avail_in = static_cast<uInt>(kOvrinVfsLibrary_size);
  unsigned char buffer[16384];
  int rc = Z_OK;
  bool ok = true;
  while (ok && rc != Z_STREAM_END) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      *why = std::string("inflate: ") + (z.msg != nullptr ? z.msg : "damaged library");
      ok = false;
    } else {
      ok = OvrinWriteAll(fd, buffer, sizeof buffer - z.avail_out, why);
    }
  }
  inflateEnd(&z);
  return ok;
}

// Opens the library and finds its initialiser; on failure returns null and
// leaves the reason in *why.
Tcl_PackageInitProc* OpenLibrary(std::string* why) {
  return reinterpret_cast<Tcl_PackageInitProc*>(OvrinOpenInitFromBytes(
      "ovrin-vfs", kNoMemoryFileVariable, WriteLibrary, nullptr, kInitSymbol, why));
}

}  // namespace

extern "C" int OvrinVfs_Init(Tcl_Interp* interp) {
  std::string why;
  Tcl_PackageInitProc* init;
  {
    std::lock_guard<std::mutex> lock(loadMutex);
    if (vfsInit == nullptr) vfsInit = OpenLibrary(&why);
    init = vfsInit;
  }
  if (init == nullptr) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf(
        "cannot load the vfs package (the tclvfs library carried by the runtime): %s",
        why.c_str()));
    Tcl_SetErrorCode(interp, "OVRIN", "VFS", "LOAD", nullptr);
    return TCL_ERROR;
  }
  return init(interp);
}
