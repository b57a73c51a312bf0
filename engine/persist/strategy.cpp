#include "persist/strategy.h"

#include <cstdint>

#include "persist/datafile.h"

namespace {

// An old-format header is looked for in the first 4096 bytes only.
constexpr int64_t kOldScanLimit = 4096;

}  // namespace

c4_Strategy::c4_Strategy()
    : swapBytes(false),
      failure(0),
      mapBase(nullptr),
      mapSize(0),
      baseOffset(0),
      rootOffset(-1),
      rootSize(-1) {}

c4_Strategy::~c4_Strategy() = default;

bool c4_Strategy::IsUsable() const { return false; }

int c4_Strategy::ReadAt(int32_t, void*, int) {
  RecordFailure({c4_IoKind::kRefused, 0, "read"}, failure + 1);
  return -1;
}

void c4_Strategy::WriteAt(int32_t, const void*, int) {
  RecordFailure({c4_IoKind::kRefused, 0, "write"}, failure + 1);
}

void c4_Strategy::WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    WriteAt(pos, pieces[i].data, pieces[i].length);
    if (failure != 0)
      break;
    pos += pieces[i].length;
  }
}

void c4_Strategy::RecordFailure(const c4_IoError& what, int value) {
  failure = value;
  if (firstError.kind == c4_IoKind::kNone)
    firstError = what;
}

void c4_Strategy::ClearFailure() {
  failure = 0;
  firstError = c4_IoError();
}

void c4_Strategy::Sync(int32_t) {}

void c4_Strategy::Remap() {}

int32_t c4_Strategy::FileSize() { return mapSize; }

int32_t c4_Strategy::Generation() const { return 1; }

void c4_Strategy::SetBase(int32_t base) {
  int32_t delta = base - baseOffset;
  mapSize -= delta;
  baseOffset = base;
  if (mapBase) mapBase += delta;
}

// Walks the markers backwards from end: over skip markers of appended data,
// to the commit marker, its skip marker and the header it points to; or,
// when that fails, forwards through the first 4096 bytes for an old-format
// header. Positions are kept in 64 bits so damaged offsets cannot overflow.
// When damaged skip offsets lead in front of the file while baseOffset is
// above 0, the forward scan still covers 4096 bytes only (from the start of
// the file), so a large base cannot turn it into millions of reads.
int32_t c4_Strategy::LocateData(int32_t end) {
  enum State { kAtEnd, kSawCommit, kWantHeader, kScanOld, kDone };

  bool computeOnly = end < 0;
  if (computeOnly) end = FileSize();
  if (end < 0) return -1;

  int64_t pos = int64_t{end} - baseOffset;
  int64_t last = pos;
  int32_t rootPos = 0;
  int32_t rootLen = -1;
  State state = kAtEnd;
  // First position of the forward scan for an old-format header; the scan
  // covers 4096 bytes from there.
  int64_t scanFrom = 0;
  c4_Marker m;

  while (state != kDone) {
    pos -= c4_Marker::kSize;
    if (pos + baseOffset < 0 && state != kScanOld) {
      pos = -int64_t{baseOffset};
      scanFrom = pos;
      state = kScanOld;
    }
    if (pos < INT32_MIN || pos > INT32_MAX) return -1;
    if (ReadAt(static_cast<int32_t>(pos), m.bytes, c4_Marker::kSize) < c4_Marker::kSize) return -1;

    switch (state) {
      case kAtEnd:
        if (m.IsSkip()) {
          pos -= m.Offset();
          last = pos;
        } else if (m.IsCommit()) {
          rootPos = m.Offset();
          rootLen = m.Count();
          state = kSawCommit;
        } else {
          pos = c4_Marker::kSize;
          state = kScanOld;
        }
        break;
      case kSawCommit:
        if (!m.IsSkip()) return -1;
        pos = pos - m.Offset() + c4_Marker::kSize;
        state = kWantHeader;
        break;
      case kWantHeader:
        if (m.IsHeader()) {
          state = kDone;
        } else {
          pos = c4_Marker::kSize;
          state = kScanOld;
        }
        break;
      case kScanOld:
        if (m.IsOldHeader()) {
          rootPos = m.OldRootPos();
          state = kDone;
        } else {
          pos += 2 * c4_Marker::kSize;
          if (pos > scanFrom + kOldScanLimit) return -1;
        }
        break;
      case kDone:
        break;
    }
  }

  int64_t result = last + baseOffset;
  if (result < 0 || result > INT32_MAX) return -1;
  if (!computeOnly) {
    int32_t header = static_cast<int32_t>(pos);
    baseOffset += header;
    if (mapBase) {
      mapSize -= header;
      mapBase += header;
    }
    rootOffset = rootPos;
    rootSize = rootLen;
  }
  swapBytes = m.Swapped();
  return static_cast<int32_t>(result);
}
