// A stream over a byte vector for engine tests: reads from `at` on, appends
// every write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "persist/stream.h"

class VectorStream : public c4_Stream {
 public:
  explicit VectorStream(std::vector<uint8_t> initial = {}) : bytes(std::move(initial)) {}
  int Read(void* buffer, int length) override {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(length), bytes.size() - at));
    if (n > 0) std::memcpy(buffer, bytes.data() + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return n;
  }
  bool Write(const void* buffer, int length) override {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.end(), p, p + length);
    return true;
  }
  std::vector<uint8_t> bytes;
  size_t at = 0;
};
