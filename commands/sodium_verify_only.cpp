// libsodium for an executable that only verifies signatures (the installer
// runtime).  libsodium's objects are not split by function, so its hash and
// memory helpers name its initialiser and random generator, which would
// bring in every cipher it has (about 100 KB) for code the runtime never
// runs.  Defined here, these two end that chain; they are never called,
// since nothing in the runtime makes keys or initialises the library, and
// abort if they ever are.  The third gives libsodium's wiping a definition
// that needs nothing newer of the C library than the runtime's floor.

#include <cstddef>
#include <cstdlib>

extern "C" {

void sodium_misuse(void) { std::abort(); }

void randombytes_buf(void* const, const size_t) { std::abort(); }

void __explicit_bzero_chk(void* dst, size_t len, size_t dstlen) {
  if (len > dstlen) std::abort();
  volatile unsigned char* p = static_cast<volatile unsigned char*>(dst);
  while (len-- > 0) *p++ = 0;
}

}  // extern "C"
