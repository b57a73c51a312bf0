#include "persist/strategy.h"

#include <climits>
#include <cstdint>

#include "persist/datafile.h"

namespace {

// An old-format header is looked for in the first 4096 bytes only.
constexpr int64_t kOldScanLimit = 4096;

// What the markers tell LocateData. Positions are datafile positions, in 64
// bits so that damaged offsets cannot overflow.
struct c4_Found {
  int64_t header = 0;   // where the header is
  int64_t last = 0;     // where the datafile's data ends
  int32_t rootPos = 0;  // the root walk's place, from the commit marker or
  int32_t rootLen = -1; // the old header (no length there)
  c4_Marker marker;     // the last marker read: the header when found
};

enum class c4_WalkEnd { kHeader, kScanOld, kNone };

bool ReadMarker(c4_Strategy& s, int64_t pos, c4_Marker* m) {
  if (pos < INT32_MIN || pos > INT32_MAX) return false;
  return s.ReadAt(static_cast<int32_t>(pos), m->bytes, c4_Marker::kSize) >= c4_Marker::kSize;
}

// The walk back from found->last: over skip markers of appended data, to
// the commit marker, its skip marker and the header it points to. kHeader
// with found->header set; kScanOld, with *scanFrom set, when the markers
// lead elsewhere (or in front of the file); kNone when they cannot be read
// or a commit marker lacks its skip marker.
c4_WalkEnd WalkBack(c4_Strategy& s, c4_Found* found, int64_t* scanFrom) {
  enum State { kAtEnd, kSawCommit, kWantHeader };
  State state = kAtEnd;
  c4_Marker& m = found->marker;
  int64_t pos = found->last;
  for (;;) {
    pos -= c4_Marker::kSize;
    if (pos + s.baseOffset < 0) {
      // From the start of the file, whatever the base: see LocateData.
      *scanFrom = -int64_t{s.baseOffset};
      return c4_WalkEnd::kScanOld;
    }
    if (!ReadMarker(s, pos, &m)) return c4_WalkEnd::kNone;
    switch (state) {
      case kAtEnd:
        if (m.IsSkip()) {
          pos -= m.Offset();
          found->last = pos;
        } else if (m.IsCommit()) {
          found->rootPos = m.Offset();
          found->rootLen = m.Count();
          state = kSawCommit;
        } else {
          *scanFrom = 0;
          return c4_WalkEnd::kScanOld;
        }
        break;
      case kSawCommit:
        if (!m.IsSkip()) return c4_WalkEnd::kNone;
        pos = pos - m.Offset() + c4_Marker::kSize;
        state = kWantHeader;
        break;
      case kWantHeader:
        if (!m.IsHeader()) {
          *scanFrom = 0;
          return c4_WalkEnd::kScanOld;
        }
        found->header = pos;
        return c4_WalkEnd::kHeader;
    }
  }
}

// The forward scan through 4096 bytes from `from` for an old-format header.
bool ScanForOldHeader(c4_Strategy& s, int64_t from, c4_Found* found) {
  for (int64_t pos = from;; pos += c4_Marker::kSize) {
    if (!ReadMarker(s, pos, &found->marker)) return false;
    if (found->marker.IsOldHeader()) {
      found->rootPos = found->marker.OldRootPos();
      found->header = pos;
      return true;
    }
    if (pos + 2 * c4_Marker::kSize > from + kOldScanLimit) return false;
  }
}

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
  RecordFailure({c4_IoKind::kRefused, 0, "read"});
  return -1;
}

void c4_Strategy::WriteAt(int32_t, const void*, int) {
  RecordFailure({c4_IoKind::kRefused, 0, "write"});
}

void c4_Strategy::WritePieces(int32_t pos, const c4_WritePiece* pieces, int count) {
  for (int i = 0; i < count; ++i) {
    WriteAt(pos, pieces[i].data, pieces[i].length);
    if (failure != 0)
      break;
    pos += pieces[i].length;
  }
}

void c4_Strategy::RecordFailure(const c4_IoError& what) {
  // Saturates: a count that wrapped to 0 would read as success.
  if (failure < INT_MAX) ++failure;
  if (firstError.kind == c4_IoKind::kNone)
    firstError = what;
}

void c4_Strategy::ClearFailure() {
  failure = 0;
  firstError = c4_IoError();
}

void c4_Strategy::Sync(int32_t) {}

void c4_Strategy::Remap() {}

void c4_Strategy::Truncate(int32_t) {}

int32_t c4_Strategy::FileSize() { return mapSize; }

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
  bool computeOnly = end < 0;
  if (computeOnly) end = FileSize();
  if (end < 0) return -1;

  c4_Found found;
  found.last = int64_t{end} - baseOffset;
  int64_t scanFrom = 0;
  switch (WalkBack(*this, &found, &scanFrom)) {
    case c4_WalkEnd::kHeader:
      break;
    case c4_WalkEnd::kScanOld:
      if (!ScanForOldHeader(*this, scanFrom, &found)) return -1;
      break;
    case c4_WalkEnd::kNone:
      return -1;
  }

  int64_t result = found.last + baseOffset;
  if (result < 0 || result > INT32_MAX) return -1;
  if (!computeOnly) {
    int32_t header = static_cast<int32_t>(found.header);
    baseOffset += header;
    if (mapBase) {
      mapSize -= header;
      mapBase += header;
    }
    rootOffset = found.rootPos;
    rootSize = found.rootLen;
  }
  swapBytes = found.marker.Swapped();
  return static_cast<int32_t>(result);
}
