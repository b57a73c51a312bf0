// Functions glibc 2.17 lacks, for the release link (see libc_floor.h).

#include "libc_floor.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// glibc's stat entry points of every release, with the structure version
// they take (x86-64's only one, _STAT_VER_LINUX, and _MKNOD_VER_LINUX).
extern "C" int __xstat(int version, const char* path, struct stat* buffer);
extern "C" int __lxstat(int version, const char* path, struct stat* buffer);
extern "C" int __fxstat(int version, int fd, struct stat* buffer);
extern "C" int __fxstatat(int version, int dir, const char* path, struct stat* buffer, int flags);
extern "C" int __xstat64(int version, const char* path, struct stat64* buffer);
extern "C" int __lxstat64(int version, const char* path, struct stat64* buffer);
extern "C" int __fxstat64(int version, int fd, struct stat64* buffer);
extern "C" int __fxstatat64(int version, int dir, const char* path, struct stat64* buffer,
                            int flags);
extern "C" int __xmknod(int version, const char* path, mode_t mode, dev_t* device);
extern "C" int __xmknodat(int version, int dir, const char* path, mode_t mode, dev_t* device);

namespace {

constexpr int kStatVersion = 1;
constexpr int kMknodVersion = 0;
// getentropy's limit per call, as glibc and the other systems have it.
constexpr size_t kEntropyMax = 256;

// The test-only switch is set (see libc_floor.h).
bool Refused(const char* variable) {
  // Read from the environment at each call rather than cached. Setting the variable to an empty
  // string counts as not setting it.
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// Gives the same pair as a system call the kernel lacks, -1 with errno ENOSYS, so a switched-off
// call and a missing one look alike to the caller. __wrap_arc4random tests for exactly this errno.
int NotThere() {
  errno = ENOSYS;
  return -1;
}

// Fills length bytes from getrandom; false with errno set when it fails.
bool FillRandom(unsigned char* at, size_t left) {
  // A call may deliver fewer bytes than asked, so the loop advances by what came: if 100 of 256
  // arrive, the next call asks for 156 at offset 100.
  while (left > 0) {
    // Goes through the wrapper, so OVRIN_TEST_NO_GETRANDOM also reaches getentropy and arc4random.
    ssize_t n = __wrap_getrandom(at, left, 0);
    if (n < 0) {
      // A signal that interrupts the wait is no failure; nothing was written, so the same request
      // is repeated.
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Fills length bytes from /dev/urandom (kernels before getrandom).
bool FillFromDevice(unsigned char* at, size_t left) {
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = read(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    // End of file (0) counts as failure just as an error does, otherwise the loop would never end.
    ok = n > 0;
    if (ok) {
      at += n;
      left -= static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// What __wrap__dl_find_object hands through dl_iterate_phdr's single data pointer: the address
// sought and the caller's structure to fill.
struct FindObject {
  ElfW(Addr) address;
  dl_find_object* result;
};

// Callback run once per loaded object. Returning 0 moves on to the next object; returning 1 stops
// the walk, and dl_iterate_phdr passes that value back.
int VisitObject(dl_phdr_info* info, size_t, void* data) {
  FindObject* find = static_cast<FindObject*>(data);
  // Starting at the highest address and at 0 makes the first PT_LOAD segment set both bounds.
  ElfW(Addr) low = ~ElfW(Addr){0};
  ElfW(Addr) high = 0;
  bool inside = false;
  void* frames = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    ElfW(Addr) start = info->dlpi_addr + header.p_vaddr;
    if (header.p_type == PT_LOAD) {
      ElfW(Addr) end = start + header.p_memsz;
      if (start < low) low = start;
      if (end > high) high = end;
      // Tested per segment, end excluded, not against low and high. With segments 0x7000-0x7800
      // and 0x9000-0x9500 the range reported is 0x7000-0x9500, yet 0x7900, in the gap, does not
      // match.
      if (find->address >= start && find->address < end) inside = true;
    } else if (header.p_type == PT_GNU_EH_FRAME) {
      frames = reinterpret_cast<void*>(start);
    }
  }
  // Decided only after all headers are seen, since the bounds and the frame header may come from
  // entries after the matching segment. The result is untouched for objects that don't match.
  if (!inside) return 0;
  std::memset(find->result, 0, sizeof *find->result);
  find->result->dlfo_map_start = reinterpret_cast<void*>(low);
  find->result->dlfo_map_end = reinterpret_cast<void*>(high);
  // Stays null when the object has no PT_GNU_EH_FRAME header; the lookup still succeeds.
  find->result->dlfo_eh_frame = frames;
  return 1;
}

}  // namespace

extern "C" {

char __wrap___libc_single_threaded = 0;

int __wrap_memfd_create(const char* name, unsigned int flags) {
  if (Refused("OVRIN_TEST_NO_MEMFD")) return NotThere();
  return static_cast<int>(syscall(SYS_memfd_create, name, flags));
}

ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags) {
  if (Refused("OVRIN_TEST_NO_GETRANDOM")) return NotThere();
  return syscall(SYS_getrandom, buffer, length, flags);
}

int __wrap_getentropy(void* buffer, size_t length) {
  // Checked before anything is written: 256 bytes are accepted, 257 fail with EIO.
  if (length > kEntropyMax) {
    errno = EIO;
    return -1;
  }
  return FillRandom(static_cast<unsigned char*>(buffer), length) ? 0 : -1;
}

std::uint32_t __wrap_arc4random(void) {
  std::uint32_t value = 0;
  unsigned char* at = reinterpret_cast<unsigned char*>(&value);
  // The device is tried only when getrandom is missing; any other error goes straight to the
  // abort. It fills the whole value from its first byte, whatever FillRandom left there.
  if (!FillRandom(at, sizeof value) && !(errno == ENOSYS && FillFromDevice(at, sizeof value))) {
    // arc4random has no error to report.
    static const char kMessage[] = "ovrin: no random bytes: getrandom and /dev/urandom failed\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    std::abort();
  }
  return value;
}

int __wrap_renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath,
                     unsigned int flags) {
  // Comes before the switch and the system call, so a plain rename works on kernels without
  // renameat2 and with the test switch set.
  if (flags == 0) return renameat(oldDir, oldPath, newDir, newPath);
  if (Refused("OVRIN_TEST_NO_RENAMEAT2")) return NotThere();
  return static_cast<int>(syscall(SYS_renameat2, oldDir, oldPath, newDir, newPath, flags));
}

void __wrap___explicit_bzero_chk(void* dst, size_t len, size_t dstlen) {
  // The check precedes the wipe, so no byte is written when the length is too large. A compiler
  // that can't tell the object's size passes the largest size_t, which lets every length through.
  if (len > dstlen) std::abort();
  __wrap_explicit_bzero(dst, len);
}

void __wrap_explicit_bzero(void* dst, size_t len) {
  std::memset(dst, 0, len);
  // The barrier makes the stores count as used, so they are not dropped.
  __asm__ __volatile__("" : : "r"(dst) : "memory");
}

ssize_t __wrap_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned int flags) {
  if (Refused("OVRIN_TEST_NO_COPY_FILE_RANGE")) return NotThere();
  // off_t has 64 bits on x86-64, as the kernel's offsets do, so the pointers can be passed on
  // unchanged.
  return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}

int __wrap_fcntl64(int fd, int command, ...) {
  // Every command takes at most one argument, an integer or a pointer,
  // passed in the same register; on x86-64 fcntl64 is fcntl.
  va_list arguments;
  va_start(arguments, command);
  // An integer argument, such as the flags of F_SETFD, travels in the low bits of this
  // pointer-sized value.
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return fcntl(fd, command, argument);
}

// This and the wrappers below only add the structure version that the older entry points take
// first; results and errno come back as those set them.
int __wrap_stat(const char* path, struct stat* buffer) {
  return __xstat(kStatVersion, path, buffer);
}
int __wrap_lstat(const char* path, struct stat* buffer) {
  return __lxstat(kStatVersion, path, buffer);
}
int __wrap_fstat(int fd, struct stat* buffer) { return __fxstat(kStatVersion, fd, buffer); }
int __wrap_fstatat(int dir, const char* path, struct stat* buffer, int flags) {
  return __fxstatat(kStatVersion, dir, path, buffer, flags);
}
int __wrap_stat64(const char* path, struct stat64* buffer) {
  return __xstat64(kStatVersion, path, buffer);
}
int __wrap_lstat64(const char* path, struct stat64* buffer) {
  return __lxstat64(kStatVersion, path, buffer);
}
int __wrap_fstat64(int fd, struct stat64* buffer) { return __fxstat64(kStatVersion, fd, buffer); }
int __wrap_fstatat64(int dir, const char* path, struct stat64* buffer, int flags) {
  return __fxstatat64(kStatVersion, dir, path, buffer, flags);
}
int __wrap_mknod(const char* path, mode_t mode, dev_t device) {
  // The older entry point takes the device by address; the parameter lives until the call returns,
  // so its address can be given.
  return __xmknod(kMknodVersion, path, mode, &device);
}
int __wrap_mknodat(int dir, const char* path, mode_t mode, dev_t device) {
  return __xmknodat(kMknodVersion, dir, path, mode, &device);
}

int __wrap__dl_find_object(void* address, struct dl_find_object* result) {
  FindObject find = {reinterpret_cast<ElfW(Addr)>(address), result};
  // The walk returns 0 when no object matched, which becomes -1 here, and VisitObject's 1 becomes
  // 0 for success.
  return dl_iterate_phdr(VisitObject, &find) != 0 ? 0 : -1;
}

}  // extern "C"
