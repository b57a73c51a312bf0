/*
 * Serves reads from a shared in-memory image, through the mapping fields or by bounded copies, and
 * turns writes into recorded failures.
 */
#include "persist/image_strategy.h"

#include <algorithm>
#include <cstring>
#include <utility>

// image_ must stay declared before length_, whose initializer tests the pointer already moved in.
c4_ImageStrategy::c4_ImageStrategy(std::shared_ptr<const uint8_t> image, int32_t length)
    : image_(std::move(image)), length_(image_ && length > 0 ? length : 0) {
  mapBase = length_ > 0 ? image_.get() : nullptr;
  mapSize = length_;
}

c4_ImageStrategy::~c4_ImageStrategy() {
  mapBase = nullptr;
  mapSize = 0;
}

bool c4_ImageStrategy::IsUsable() const { return true; }

int c4_ImageStrategy::ReadAt(int32_t pos, void* out, int length) {
  if (length < 0) return -1;
  int64_t at = int64_t{pos} + baseOffset;
  if (at < 0) return -1;
  // With length_ 100 and length 16, at 90 gives 10; at 120 gives -20, so nothing is copied.
  int64_t n = std::min<int64_t>(length, length_ - at);
  if (n <= 0) return 0;
  std::memcpy(out, image_.get() + at, static_cast<size_t>(n));
  return static_cast<int>(n);
}

void c4_ImageStrategy::WriteAt(int32_t, const void*, int) {
  RecordFailure({c4_IoKind::kRefused, 0, "write"});
}

int32_t c4_ImageStrategy::FileSize() { return length_; }
