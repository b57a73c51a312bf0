// The oldest glibc the executables run on (OVRIN_GLIBC_FLOOR, 2.17), and
// how the release link keeps to it although the build machine's glibc is
// newer.
//
// Each reference to a glibc function is bound to a version glibc FLOOR
// already had.  Two pieces do it, both through the linker's --wrap, so that
// they reach the code of every input alike (ours, Tcl's, zlib's, the static
// C++ runtime's, libraries linked in later) without any source naming a
// version:
//
// - The mapping (glibc_compat_map.tcl, run at configure time over the build
//   machine's libraries): a function whose default version is newer than
//   the floor but which glibc still exports at an older version (its
//   compatibility symbol: pthread_create@GLIBC_2.2.5, dlopen, exp, hypot)
//   is sent to that version by a one-jump __wrap_ trampoline.  The
//   executables list libpthread.so.0, libdl.so.2 and librt.so.1 as needed,
//   because before 2.34 those versions lived there (newer glibc keeps the
//   files as empty stubs).
// - The functions below, for what glibc FLOOR did not have at all: each is
//   found at run time through its system call (or an older entry point of
//   glibc), and reports what an old kernel reports where the call is
//   missing, so that callers take their fallback as they would there.
//
// The start-up code (libc_start.cpp) is the third piece: it calls
// __libc_start_main at its old version with the constructors to run.
//
// Test-only environment switches (any non-empty value), which make a call
// behave as on a kernel without it, so that the fallbacks run on the build
// machine: OVRIN_TEST_NO_MEMFD (memfd_create), OVRIN_TEST_NO_GETRANDOM
// (getrandom, getentropy; arc4random then reads /dev/urandom),
// OVRIN_TEST_NO_RENAMEAT2 (renameat2 with flags), OVRIN_TEST_NO_COPY_FILE_RANGE
// (copy_file_range).  All fail with ENOSYS then.
//
// The CMake function ovrin_release_link(TARGET) (runtime/CMakeLists.txt)
// gives an executable this link; sanitizer builds keep the build machine's.
// tools/glibc-floor.tcl reads the versions the executables need and names
// each symbol above the floor; tests/tcl/bare.test fails on any.

#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Each is the function of the same name without the __wrap_ prefix, with
// that function's results and errno values.
int __wrap_memfd_create(const char* name, unsigned int flags);
ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags);
int __wrap_getentropy(void* buffer, size_t length);
// Never fails: from getrandom, else /dev/urandom; aborts with a message
// when neither gives bytes.  (The static C++ runtime refers to it.)
std::uint32_t __wrap_arc4random(void);
// flags 0 is renameat; other flags need the system call, else ENOSYS.
int __wrap_renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath,
                     unsigned int flags);
ssize_t __wrap_copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t length,
                               unsigned int flags);
int __wrap_fcntl64(int fd, int command, ...);
// Zeroes len bytes at dst in a way the compiler keeps; aborts when len
// exceeds dstlen, as glibc's checked form does.  (libsodium wipes keys
// with it.)
void __wrap___explicit_bzero_chk(void* dst, size_t len, size_t dstlen);
void __wrap_explicit_bzero(void* dst, size_t len);

// Through glibc's __xstat family, which every release has.
int __wrap_stat(const char* path, struct stat* buffer);
int __wrap_lstat(const char* path, struct stat* buffer);
int __wrap_fstat(int fd, struct stat* buffer);
int __wrap_fstatat(int dir, const char* path, struct stat* buffer, int flags);
int __wrap_stat64(const char* path, struct stat64* buffer);
int __wrap_lstat64(const char* path, struct stat64* buffer);
int __wrap_fstat64(int fd, struct stat64* buffer);
int __wrap_fstatat64(int dir, const char* path, struct stat64* buffer, int flags);
int __wrap_mknod(const char* path, mode_t mode, dev_t device);
int __wrap_mknodat(int dir, const char* path, mode_t mode, dev_t device);

// The loaded object that holds address, from the program headers
// (dl_iterate_phdr): fills *result's map range and eh_frame (its link map
// stays null) and returns 0, or returns -1.  The static unwinder uses it to
// find the frame tables when an exception is thrown.
int __wrap__dl_find_object(void* address, struct dl_find_object* result);

// Always 0 ("maybe more than one thread"): the static C++ runtime then
// always counts references atomically.
extern char __wrap___libc_single_threaded;
}
