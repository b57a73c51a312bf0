// Blake2b: the BLAKE2b hash (RFC 7693), unkeyed, with digests of 1 to 64
// bytes, fed in pieces.
//
// The installer runtime hashes its own bytes and its payload's with it when
// it checks a signature.  It is libsodium's BLAKE2b (the one the digest
// command uses too, so the runtime carries one implementation), behind an
// interface that needs no libsodium header.  tests/commands/blake2b_test.cpp
// checks it against RFC 7693's example and libsodium's one-call form.
//
// A value object, used by one thread at a time; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>

class Blake2b {
 public:
  static constexpr size_t kMaxDigest = 64;
  static constexpr size_t kBlockSize = 128;

  // REQUIRES: 1 <= digestSize <= kMaxDigest.
  explicit Blake2b(size_t digestSize);
  ~Blake2b();

  void Update(const uint8_t* data, size_t size);
  // Writes the digest (digestSize bytes) to out.  The object is spent then.
  void Final(uint8_t* out);

  // The digest of data in one call.
  static void Hash(const uint8_t* data, size_t size, uint8_t* out, size_t digestSize);

 // Room for libsodium's state (384 bytes, 64-byte aligned).
  static constexpr size_t kStateSize = 512;

 private:
  alignas(64) unsigned char state_[kStateSize];
  size_t digestSize_;
};
