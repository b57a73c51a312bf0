// A strategy over bytes in memory, for persistence tests: a file image that
// may start far into the address space (origin), with faults on demand, and
// the images a power cut could leave (only flushed writes are sure to stay).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "persist/strategy.h"

class MemStrategy : public c4_Strategy {
 public:
  // The file holds bytes from absolute position origin on; what lies before
  // reads as zeros (a sparse prefix).
  explicit MemStrategy(std::vector<uint8_t> bytes = {}, int32_t origin = 0)
      : bytes_(std::move(bytes)), durable_(bytes_), origin_(origin) {}

  // The Nth call (1-based) of that kind fails; 0 never. Counts go on.
  int failRead = 0, failWrite = 0, failSync = 0;
  // A full disk: a write that would make the file longer than this fails
  // with ENOSPC (writing what fits, as a system call does); -1 no limit.
  int64_t capacity = -1;
  int reads = 0, writes = 0, syncs = 0;

  bool IsUsable() const override { return true; }

  int ReadAt(int32_t pos, void* buffer, int length) override {
    if (++reads == failRead) {
      RecordFailure({c4_IoKind::kRead, EIO, "read"});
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
      RecordFailure({c4_IoKind::kWrite, EIO, "write"});
      return;
    }
    int64_t at = int64_t{pos} + baseOffset - origin_;
    if (at < 0 || at + length > INT32_MAX) {
      RecordFailure({c4_IoKind::kRange, 0, "write"});
      return;
    }
    if (capacity >= 0 && origin_ + at + length > capacity && origin_ + at + length > FileSize()) {
      int64_t room = std::max<int64_t>(capacity - origin_ - at, 0);
      if (room > 0) WriteAt(pos, buffer, static_cast<int>(std::min<int64_t>(room, length)));
      RecordFailure({c4_IoKind::kWrite, ENOSPC, "write"});
      return;
    }
    Put(bytes_, at, static_cast<const uint8_t*>(buffer), length);
    // A write that continues the one before counts as one with it, as a
    // gathered write does (one system call).
    const auto* p = static_cast<const uint8_t*>(buffer);
    if (!pending_.empty() && pending_.back().at + (int64_t)pending_.back().bytes.size() == at)
      pending_.back().bytes.insert(pending_.back().bytes.end(), p, p + length);
    else
      pending_.push_back({at, std::vector<uint8_t>(p, p + length)});
  }

  // A flush makes every write so far durable; a failed one makes nothing
  // durable.
  void Sync(int32_t) override {
    if (++syncs == failSync) {
      RecordFailure({c4_IoKind::kSync, EIO, "sync"});
      return;
    }
    durable_ = bytes_;
    pending_.clear();
  }

  int32_t FileSize() override { return (int32_t)(origin_ + (int64_t)bytes_.size()); }

  // Cutting the file back is taken to be durable at once; what was written
  // beyond the new end before it is gone in every image. With
  // ignoreTruncate the file stays as it is (a process that died first).
  void Truncate(int32_t size) override {
    ++truncations;
    int64_t keep = int64_t{size} - origin_;
    if (ignoreTruncate || keep < 0 || keep >= (int64_t)bytes_.size()) return;
    bytes_.resize((size_t)keep);
    if ((int64_t)durable_.size() > keep) durable_.resize((size_t)keep);
    std::vector<Write> kept;
    for (auto& write : pending_) {
      if (write.at >= keep) continue;
      if (write.at + (int64_t)write.bytes.size() > keep)
        write.bytes.resize((size_t)(keep - write.at));
      kept.push_back(std::move(write));
    }
    pending_ = std::move(kept);
  }
  int truncations = 0;
  bool ignoreTruncate = false;

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // What the file holds after a power cut: the bytes as of the last
  // successful flush, plus any of the writes made since, which the system
  // may have stored in any order. Returns images with none of them, all of
  // them, each one alone, and all but each one (the drops that matter when
  // a write depends on an earlier one reaching the disk first).
  std::vector<std::vector<uint8_t>> CrashImages() const {
    std::vector<std::vector<uint8_t>> images;
    // Applies the pending writes for which keep(i) holds.
    auto image = [&](auto keep) {
      std::vector<uint8_t> bytes = durable_;
      for (int i = 0; i < (int)pending_.size(); ++i)
        if (keep(i)) Put(bytes, pending_[i].at, pending_[i].bytes.data(), (int)pending_[i].bytes.size());
      images.push_back(std::move(bytes));
    };
    int n = (int)pending_.size();
    image([](int) { return false; });
    if (n > 0) image([](int) { return true; });
    for (int k = 0; n > 1 && k < n; ++k) {
      image([k](int i) { return i == k; });
      image([k](int i) { return i != k; });
    }
    return images;
  }
  // The bytes as of the last successful flush.
  const std::vector<uint8_t>& Durable() const { return durable_; }

 private:
  struct Write {
    int64_t at;
    std::vector<uint8_t> bytes;
  };

  static void Put(std::vector<uint8_t>& into, int64_t at, const uint8_t* data, int length) {
    if ((size_t)(at + length) > into.size()) into.resize((size_t)(at + length));
    std::memcpy(into.data() + at, data, (size_t)length);
  }

  std::vector<uint8_t> bytes_;    // every write made
  std::vector<uint8_t> durable_;  // as of the last successful flush
  std::vector<Write> pending_;    // writes since then, in order
  int32_t origin_;
};
