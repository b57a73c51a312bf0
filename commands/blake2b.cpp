// BLAKE2b: see blake2b.h.

#include "blake2b.h"

#include <sodium/crypto_generichash_blake2b.h>

#include <mutex>
#include <new>

// libsodium picks its BLAKE2b for the processor (AVX2, SSE4.1, ...) in its
// initialiser, which the installer runtime leaves out (sodium_verify_only
// .cpp); until then it hashes with the portable code, at a third of the
// speed.  These two are what the initialiser calls for it.
extern "C" int _sodium_runtime_get_cpu_features(void);
extern "C" int _crypto_generichash_blake2b_pick_best_implementation(void);

static_assert(sizeof(crypto_generichash_blake2b_state) <= Blake2b::kStateSize,
              "room for libsodium's BLAKE2b state");

namespace {

void PickFastest() {
  static std::once_flag once;
  std::call_once(once, [] {
    _sodium_runtime_get_cpu_features();
    _crypto_generichash_blake2b_pick_best_implementation();
  });
}

crypto_generichash_blake2b_state* State(unsigned char* storage) {
  return reinterpret_cast<crypto_generichash_blake2b_state*>(storage);
}

}  // namespace

Blake2b::Blake2b(size_t digestSize) : digestSize_(digestSize) {
  PickFastest();
  crypto_generichash_blake2b_init(new (state_) crypto_generichash_blake2b_state, nullptr, 0,
                                  digestSize);
}

Blake2b::~Blake2b() = default;

void Blake2b::Update(const uint8_t* data, size_t size) {
  crypto_generichash_blake2b_update(State(state_), data, size);
}

void Blake2b::Final(uint8_t* out) {
  crypto_generichash_blake2b_final(State(state_), out, digestSize_);
}

void Blake2b::Hash(const uint8_t* data, size_t size, uint8_t* out, size_t digestSize) {
  Blake2b b(digestSize);
  b.Update(data, size);
  b.Final(out);
}
