// Shared libraries opened from bytes: a memory file, else a private
// temporary file.

#include "memory_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
// Tries at a fresh temporary name when another file holds the first.
constexpr int kNameAttempts = 16;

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

void* OpenFromMemoryFile(const char* name, const char* refuseVariable, OvrinLibraryWriter write,
                         void* context, std::string* why) {
  const char* refused = refuseVariable != nullptr ? std::getenv(refuseVariable) : nullptr;
  if (refused != nullptr && *refused != '\0') {
    *why = std::string("refused (") + refuseVariable + " is set)";
    return nullptr;
  }
  ScopedFd fd(memfd_create(name, MFD_CLOEXEC));
  if (fd.get() < 0) {
    *why = ErrnoText("memfd_create");
    return nullptr;
  }
  if (!write(context, fd.get(), why)) return nullptr;
  // The mapping dlopen makes outlives the descriptor.
  std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  void* handle = dlopen(path.c_str(), kOpenFlags);
  if (handle == nullptr) *why = OvrinDlErrorText();
  return handle;
}

// A name that no earlier attempt of this process used.
std::string TemporaryName(const std::string& dir, const char* name, int attempt) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return dir + "/" + name + "-" + std::to_string(getpid()) + "-" +
         std::to_string(now.tv_nsec) + "-" + std::to_string(attempt) + ".so";
}

void* OpenFromTemporaryFile(const char* name, OvrinLibraryWriter write, void* context,
                            std::string* why) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = TemporaryName(dir, name, attempt);
    ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      *why = ErrnoText("open") + " (" + path + ")";
      return nullptr;
    }
    void* handle = nullptr;
    if (write(context, fd.get(), why)) {
      handle = dlopen(path.c_str(), kOpenFlags);
      if (handle == nullptr) *why = OvrinDlErrorText() + " (" + path + ")";
    }
    unlink(path.c_str());
    return handle;
  }
  *why = "no unused file name in " + dir;
  return nullptr;
}

}  // namespace

std::string OvrinDlErrorText() {
  const char* reason = dlerror();
  return std::string("dlopen: ") + (reason != nullptr ? reason : "unknown error");
}

bool OvrinWriteAll(int fd, const unsigned char* at, std::size_t left, std::string* why) {
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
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

void* OvrinOpenLibraryFromBytes(const char* name, const char* refuseVariable,
                                OvrinLibraryWriter write, void* context, std::string* why) {
  std::string memoryWhy;
  std::string fileWhy;
  void* handle = OpenFromMemoryFile(name, refuseVariable, write, context, &memoryWhy);
  if (handle == nullptr) handle = OpenFromTemporaryFile(name, write, context, &fileWhy);
  if (handle == nullptr) *why = "memory file: " + memoryWhy + "; temporary file: " + fileWhy;
  return handle;
}

void* OvrinOpenInitFromBytes(const char* name, const char* refuseVariable,
                             OvrinLibraryWriter write, void* context, const char* initSymbol,
                             std::string* why) {
  void* handle = OvrinOpenLibraryFromBytes(name, refuseVariable, write, context, why);
  if (handle == nullptr) return nullptr;
  void* init = dlsym(handle, initSymbol);
  if (init == nullptr) {
    *why = std::string("the library has no ") + initSymbol;
    dlclose(handle);
    return nullptr;
  }
  return init;
}
