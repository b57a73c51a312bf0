// Loading the carried tclvfs library from memory, or from a private
// temporary file where memory files cannot be opened.

#include "vfs_package.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "embedded_library.h"

namespace {

// Test-only switch, see the header.
constexpr char kNoMemoryFileVariable[] = "OVRIN_TEST_VFS_NO_MEMFD";
constexpr char kInitSymbol[] = "Vfs_Init";
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
// Tries at a fresh temporary name when another file holds the first.
constexpr int kNameAttempts = 16;

// Guards the handle below; held while the library is opened, not while its
// initialiser runs.
std::mutex loadMutex;
// Vfs_Init of the opened library; null until the first successful load.
Tcl_PackageInitProc* vfsInit = nullptr;

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Call this right after the failed call, before errno can change.
std::string ErrnoText(const char* call) {
  const int error = errno;
  return std::string(call) + ": " + std::strerror(error);
}

std::string DlErrorText() {
  const char* reason = dlerror();
  return std::string("dlopen: ") + (reason != nullptr ? reason : "unknown error");
}

// Writes all of n bytes at to fd; on failure *why says so.
bool WriteAll(int fd, const unsigned char* at, std::size_t left, std::string* why) {
  while (left > 0) {
    ssize_t n = write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = n < 0 ? ErrnoText("write") : "write: no progress";
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Unpacks the library's bytes (a gzip stream, see embedded_library.h) into
// fd; on failure *why says so.
bool WriteLibrary(int fd, std::string* why) {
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
      ok = WriteAll(fd, buffer, sizeof buffer - z.avail_out, why);
    }
  }
  inflateEnd(&z);
  return ok;
}

void* OpenFromMemoryFile(std::string* why) {
  const char* refused = std::getenv(kNoMemoryFileVariable);
  if (refused != nullptr && *refused != '\0') {
    *why = std::string("refused (") + kNoMemoryFileVariable + " is set)";
    return nullptr;
  }
  ScopedFd fd(memfd_create("ovrin-vfs", MFD_CLOEXEC));
  if (fd.get() < 0) {
    *why = ErrnoText("memfd_create");
    return nullptr;
  }
  if (!WriteLibrary(fd.get(), why)) return nullptr;
  // The mapping dlopen makes outlives the descriptor.
  std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  void* handle = dlopen(path.c_str(), kOpenFlags);
  if (handle == nullptr) *why = DlErrorText();
  return handle;
}

// A name that no earlier attempt of this process used.
std::string TemporaryName(const std::string& dir, int attempt) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return dir + "/ovrin-vfs-" + std::to_string(getpid()) + "-" +
         std::to_string(now.tv_nsec) + "-" + std::to_string(attempt) + ".so";
}

void* OpenFromTemporaryFile(std::string* why) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryName(dir, attempt);
    ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      *why = ErrnoText("open") + " (" + path + ")";
      return nullptr;
    }
    void* handle = nullptr;
    if (WriteLibrary(fd.get(), why)) {
      handle = dlopen(path.c_str(), kOpenFlags);
      if (handle == nullptr) *why = DlErrorText() + " (" + path + ")";
    }
    unlink(path.c_str());
    return handle;
  }
  *why = "no unused file name in " + dir;
  return nullptr;
}

// Opens the library and finds its initialiser; on failure returns null and
// leaves the reason in *why.
Tcl_PackageInitProc* OpenLibrary(std::string* why) {
  std::string memoryWhy;
  std::string fileWhy;
  void* handle = OpenFromMemoryFile(&memoryWhy);
  if (handle == nullptr) handle = OpenFromTemporaryFile(&fileWhy);
  if (handle == nullptr) {
    *why = "memory file: " + memoryWhy + "; temporary file: " + fileWhy;
    return nullptr;
  }
  void* init = dlsym(handle, kInitSymbol);
  if (init == nullptr) {
    *why = std::string("the library has no ") + kInitSymbol;
    dlclose(handle);
    return nullptr;
  }
  return reinterpret_cast<Tcl_PackageInitProc*>(init);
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
