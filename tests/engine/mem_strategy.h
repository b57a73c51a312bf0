// A strategy over bytes in memory, for persistence tests: a file image that
// may start far into the address space (origin), with faults on demand.
#ifndef TESTS_ENGINE_MEM_STRATEGY_H
#define TESTS_ENGINE_MEM_STRATEGY_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "persist/strategy.h"

class MemStrategy : public c4_Strategy {
 public:
  // The file holds bytes from absolute position origin on; what lies before
  // reads as zeros (a sparse prefix).
  explicit MemStrategy(std::vector<uint8_t> bytes = {}, int32_t origin = 0)
      : bytes_(std::move(bytes)), origin_(origin) {}

  // The Nth call (1-based) of that kind fails; 0 never. Counts go on.
  int failRead = 0, failWrite = 0, failSync = 0;
  int reads = 0, writes = 0, syncs = 0;

  bool IsUsable() const override { return true; }

  int ReadAt(int32_t pos, void* buffer, int length) override {
    if (++reads == failRead) {
      ++failure;
      return -1;
    }
    int64_t at = int64_t{pos} + baseOffset;
    int64_t size = int64_t{origin_} + (int64_t)bytes_.size();
    if (at < 0) return -1;
    int n = 0;
    for (; n < length && at + n < size; ++n) {
      int64_t k = at + n - origin_;
      static_cast<uint8_t*>(buffer)[n] = k < 0 ? 0 : bytes_[(size_t)k];
    }
    return n;
  }

  void WriteAt(int32_t pos, const void* buffer, int length) override {
    if (++writes == failWrite) {
      ++failure;
      return;
    }
    int64_t at = int64_t{pos} + baseOffset - origin_;
    if (at < 0 || at + length > INT32_MAX) {
      ++failure;
      return;
    }
    if ((size_t)(at + length) > bytes_.size()) bytes_.resize((size_t)(at + length));
    std::memcpy(bytes_.data() + at, buffer, (size_t)length);
  }

  void Sync(int32_t) override {
    if (++syncs == failSync) ++failure;
  }

  int32_t FileSize() override { return (int32_t)(origin_ + (int64_t)bytes_.size()); }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t origin_;
};

#endif  // TESTS_ENGINE_MEM_STRATEGY_H
