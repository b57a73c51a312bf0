// Blake2b: the BLAKE2b hash (RFC 7693), unkeyed, with digests of 1 to 64
// bytes, fed in pieces.
//
// The installer runtime hashes its own bytes and its payload's with it when
// it checks a signature.  libsodium has BLAKE2b too, but its objects bring
// three vector variants and their dispatch along (about 28 KB); this plain
// version hashes at several hundred MB/s, far more than the few MB a
// start-up reads.  tests/commands/blake2b_test.cpp checks it against
// libsodium's.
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

 private:
  void Compress(const uint8_t block[kBlockSize], bool last);

  uint64_t h_[8];
  uint64_t t_[2] = {0, 0};        // bytes hashed so far, 128 bits
  uint8_t buf_[kBlockSize] = {};  // the block not yet compressed
  size_t bufLen_ = 0;
  size_t digestSize_;
};
