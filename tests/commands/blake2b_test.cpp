// Blake2b against RFC 7693's example and libsodium's BLAKE2b, for every
// length around the block size, fed whole and in uneven pieces.

#include "blake2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> data(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<uint8_t>(x >> 16);
  }
  return data;
}

TEST(Blake2b, Rfc7693Example) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  uint8_t out[64];
  Blake2b::Hash(abc, 3, out, 64);
  EXPECT_EQ(Hex(out, 64),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Blake2b, AgreesWithLibsodium) {
  std::vector<uint8_t> data = Bytes(1100);
  for (size_t digest : {32u, 64u, 1u, 20u}) {
    for (size_t n = 0; n <= data.size(); n += (n < 300 ? 1 : 97)) {
      uint8_t want[64], whole[64], pieces[64];
      crypto_generichash_blake2b(want, digest, data.data(), n, nullptr, 0);
      Blake2b::Hash(data.data(), n, whole, digest);
      Blake2b b(digest);
      // Pieces of 1, 2, 3, ... bytes cross the block borders everywhere.
      for (size_t at = 0, step = 1; at < n; at += step, ++step) {
        b.Update(data.data() + at, std::min(step, n - at));
      }
      b.Final(pieces);
      ASSERT_EQ(Hex(whole, digest), Hex(want, digest)) << "length " << n << ", digest " << digest;
      ASSERT_EQ(Hex(pieces, digest), Hex(want, digest)) << "length " << n << " in pieces";
    }
  }
}

TEST(Blake2b, LargeInputInBlocks) {
  std::vector<uint8_t> data = Bytes(3 * 1048576 + 5);
  uint8_t want[64], got[64];
  crypto_generichash_blake2b(want, 64, data.data(), data.size(), nullptr, 0);
  Blake2b b(64);
  for (size_t at = 0; at < data.size(); at += 65536) {
    b.Update(data.data() + at, std::min<size_t>(65536, data.size() - at));
  }
  b.Final(got);
  EXPECT_EQ(Hex(got, 64), Hex(want, 64));
}

}  // namespace
