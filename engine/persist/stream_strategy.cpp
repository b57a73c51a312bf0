#include "persist/stream_strategy.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "persist/stream.h"

namespace {

// Images this large are placed on huge-page boundaries and the kernel is
// asked for huge pages: filling them then takes a few hundred page faults
// instead of one per 4 KB.
constexpr size_t kHugePage = size_t{2} << 20;

uint8_t* AllocateImage(size_t length, bool zeroed) {
  if (length < 4 * kHugePage)
    return static_cast<uint8_t*>(zeroed ? std::calloc(length, 1) : std::malloc(length));
  void* p = nullptr;
  size_t rounded = (length + kHugePage - 1) / kHugePage * kHugePage;
  if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
  if (zeroed) std::memset(p, 0, length);
  return static_cast<uint8_t*>(p);
}

}  // namespace

c4_StreamStrategy::c4_StreamStrategy(int32_t length, bool zeroed)
    : stream(nullptr), bufferLength(length > 0 ? length : 0), position(0), bufferMode_(true) {
  if (bufferLength > 0) {
    buffer.reset(AllocateImage(static_cast<size_t>(bufferLength), zeroed));
    if (!buffer) {
      bufferLength = 0;
      RecordFailure({c4_IoKind::kMemory, 0, "allocate"});
    }
  }
  mapBase = buffer.get();
  mapSize = bufferLength;
}

c4_StreamStrategy::c4_StreamStrategy(c4_Stream* source)
    : stream(source), bufferLength(0), position(0), bufferMode_(false) {}

c4_StreamStrategy::~c4_StreamStrategy() {
  mapBase = nullptr;
  mapSize = 0;
}

bool c4_StreamStrategy::IsUsable() const { return true; }

int c4_StreamStrategy::ReadAt(int32_t pos, void* out, int length) {
  if (length < 0) return -1;
  if (!bufferMode_) {
    // The stream is read strictly in sequence.
    int n = stream ? stream->Read(out, length) : 0;
    if (n > 0) position += n;
    return n;
  }
  int64_t at = int64_t{pos} + baseOffset;
  if (at < 0 || at > INT32_MAX) return -1;
  position = static_cast<int32_t>(at);
  int64_t n = std::min<int64_t>(length, bufferLength - at);
  if (n <= 0) return 0;
  std::memcpy(out, buffer.get() + at, static_cast<size_t>(n));
  position += static_cast<int32_t>(n);
  return static_cast<int>(n);
}

void c4_StreamStrategy::WriteAt(int32_t pos, const void* data, int length) {
  if (length < 0) return;
  if (!bufferMode_) {
    if (stream && !stream->Write(data, length)) RecordFailure({c4_IoKind::kWrite, 0, "write"});
    position += length;
    return;
  }
  int64_t at = int64_t{pos} + baseOffset;
  // Only the part that lies inside the buffer is kept.
  int64_t from = std::max<int64_t>(at, 0);
  int64_t to = std::min<int64_t>(at + length, bufferLength);
  if (from < to)
    std::memcpy(buffer.get() + from, static_cast<const uint8_t*>(data) + (from - at),
                static_cast<size_t>(to - from));
  position = static_cast<int32_t>(std::min<int64_t>(at + length, INT32_MAX));
}

int32_t c4_StreamStrategy::FileSize() { return position; }
