// libsodium for an executable that only verifies signatures (the installer
// runtime).  libsodium's objects are not split by function, so its hash and
// memory helpers name its initialiser and random generator, which would
// bring in every cipher it has (about 100 KB) for code the runtime never
// runs.  Defined here, these two end that chain; they are never called,
// since nothing in the runtime makes keys or initialises the library, and
// abort if they ever are.  (Its wiping, __explicit_bzero_chk, is given by the release link's
// replacements for functions newer than the glibc floor.)

#include <cstddef>
#include <cstdlib>

extern "C" {

void sodium_misuse(void) { std::abort(); }

void randombytes_buf(void* const, const size_t) { std::abort(); }

}  // extern "C"
