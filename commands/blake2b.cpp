// BLAKE2b: see blake2b.h.

#include "blake2b.h"

#include <sodium/crypto_generichash_blake2b.h>

#include <new>

static_assert(sizeof(crypto_generichash_blake2b_state) <= Blake2b::kStateSize,
              "room for libsodium's BLAKE2b state");

namespace {

crypto_generichash_blake2b_state* State(unsigned char* storage) {
  return reinterpret_cast<crypto_generichash_blake2b_state*>(storage);
}

}  // namespace

Blake2b::Blake2b(size_t digestSize) : digestSize_(digestSize) {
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
