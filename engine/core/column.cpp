#include "core/column.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/varint.h"

namespace {

// A zeroed heap block; bytes of a gap are never left undefined.
uint8_t* NewBlock(int32_t n) { return new uint8_t[n > 0 ? n : 1](); }

}  // namespace

c4_Column::c4_Column(c4_Backing* persist)
    : persist_(persist), position_(0), size_(0), gap_(0), slack_(0), dirty_(false) {}

c4_Column::~c4_Column() { ReleaseAll(); }

void c4_Column::SetPlace(int32_t position, int32_t size) {
  ReleaseAll();
  position_ = position;
  size_ = size > 0 ? size : 0;
  dirty_ = position == 0;
}

void c4_Column::ReadPlace(const uint8_t*& cursor) {
  int32_t size = c4_ReadVarint(cursor);
  int32_t position = 0;
  if (size > 0) position = c4_ReadVarint(cursor);
  SetPlace(size > 0 ? position : 0, size);
  if (position > 0 && size > 0 && persist_) persist_->MarkUsed(position, size);
  dirty_ = false;
}

bool c4_Column::ReadPlace(const uint8_t*& cursor, const uint8_t* end) {
  const uint8_t* p = cursor;
  int32_t size = 0;
  int32_t position = 0;
  bool ok = c4_ReadVarint(p, end, size) && size >= 0 &&
            (size == 0 || c4_ReadVarint(p, end, position));
  if (ok && size > 0 && position > 0 && persist_) {
    if (persist_->MapBase() && int64_t{position} + size > persist_->MapSize()) ok = false;
  }
  cursor = p;
  if (!ok) {
    SetPlace(0, 0);
    dirty_ = false;
    return false;
  }
  SetPlace(size > 0 ? position : 0, size);
  if (position > 0 && size > 0 && persist_) persist_->MarkUsed(position, size);
  dirty_ = false;
  return true;
}

bool c4_Column::InMappedFile() const {
  return position_ > 1 && persist_ && persist_->MapBase() != nullptr;
}

bool c4_Column::PointsIntoMap(const void* address) const {
  if (!persist_) return false;
  if (persist_->MapSize() == 0 || !persist_->MapBase()) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t base = reinterpret_cast<uintptr_t>(persist_->MapBase());
  return a >= base && a - base < static_cast<uintptr_t>(persist_->MapSize());
}

void c4_Column::LoadSegments() {
  int32_t full = size_ >> kSegBits;
  int32_t rest = size_ & kSegMask;
  gap_ = 0;
  slack_ = 0;

  // A negative position names a commit-aside entry: load the bytes the
  // entry was based on, then apply its changes.
  int32_t position = position_;
  bool aside = position < 0 && persist_;
  if (aside) position = persist_->AsideBase(~position_);
  if (position < 0) position = 0;

  // Only a place that lies wholly inside the mapping is read from it, and
  // one that does not fit in the datafile's positions is not read at all:
  // damaged places never make a column address memory it has no right to.
  bool readable = position > 0 && persist_ && int64_t{position} + size_ <= INT32_MAX;
  bool mapped = false;
  if (readable && position > 1) {
    mapped = persist_->MapBase() && int64_t{position} + size_ <= persist_->MapSize();
  }

  if (mapped && !aside && size_ > 0) {
    window_ = persist_->MapBase() + position;
    return;
  }
  segments_.assign(full + 1, Seg{nullptr, false});
  for (int32_t k = 0; k <= full; ++k) {
    int32_t length = k < full ? kSegSize : rest;
    if (length == 0) break;
    int32_t at = position + k * kSegSize;
    if (mapped) {
      const uint8_t* window = persist_->MapBase() + at;
      segments_[k] = Seg{const_cast<uint8_t*>(window), false};
    } else {
      segments_[k] = Seg{NewBlock(length), true};
      // A short read leaves the rest zero; the strategy records the failure.
      if (readable) persist_->ReadAt(at, segments_[k].data, length);
    }
  }

  if (aside) persist_->ApplyAside(~position_, *this);
}

void c4_Column::MakeSegmentTable() {
  int32_t full = size_ >> kSegBits;
  segments_.assign(full + 1, Seg{nullptr, false});
  for (int32_t k = 0; int64_t{k} * kSegSize < size_; ++k)
    segments_[k] = Seg{const_cast<uint8_t*>(window_) + k * kSegSize, false};
  window_ = nullptr;
}

void c4_Column::ReleaseAll() {
  for (Seg& seg : segments_)
    if (seg.owned) delete[] seg.data;
  segments_.clear();
  window_ = nullptr;
  gap_ = 0;
  slack_ = 0;
}

void c4_Column::ReleaseSegment(int index) {
  Seg& seg = segments_[index];
  if (seg.owned) delete[] seg.data;
  seg = Seg{nullptr, false};
}

// Copy-on-write: a segment that is a window into the mapping is replaced by
// a private copy of the bytes it holds (4096, or fewer for the last one).
void c4_Column::MakeSegmentOwned(int index) {
  Seg& seg = segments_[index];
  if (seg.owned) return;
  int32_t length = std::min<int32_t>(kSegSize, size_ + slack_ - index * kSegSize);
  uint8_t* copy = NewBlock(length);
  if (seg.data && length > 0) std::memcpy(copy, seg.data, length);
  seg = Seg{copy, true};
}

// A column whose bytes fit in one segment holds them in one block sized to
// need, grown geometrically: a small nested view then costs memory in
// proportion to its contents instead of a full segment per column. The
// block stays a multiple of 8 bytes, so gap and slack keep the alignment of
// the widest entry; the gap stays where it is.
void c4_Column::GrowSmall(int32_t need) {
  int32_t physical = size_ + slack_;
  int32_t capacity = std::max({need, 2 * physical, kSmallMin});
  capacity = std::min((capacity + 7) & ~7, kSmallMax);
  uint8_t* block = NewBlock(capacity);
  const uint8_t* old = segments_[0].data;
  int32_t tail = size_ - gap_;
  if (old) {
    std::memcpy(block, old, gap_);
    std::memcpy(block + capacity - tail, old + gap_ + slack_, tail);
  }
  ReleaseSegment(0);
  segments_[0] = Seg{block, true};
  slack_ = capacity - size_;
}

void c4_Column::InsertSegments(int index, int count) {
  segments_.insert(segments_.begin() + index, count, Seg{nullptr, false});
  for (int i = 0; i < count; ++i) segments_[index + i] = Seg{NewBlock(kSegSize), true};
}

void c4_Column::RemoveSegments(int index, int count) {
  for (int i = 0; i < count; ++i) ReleaseSegment(index + i);
  segments_.erase(segments_.begin() + index, segments_.begin() + index + count);
}

void c4_Column::MoveBytes(int32_t to, int32_t from, int32_t count) {
  if (count <= 0 || to == from) return;
  if (to < from) {
    // Lowest run first, so no source byte is overwritten before it is read.
    while (count > 0) {
      int32_t n = std::min({count, kSegSize - (from & kSegMask), kSegSize - (to & kSegMask)});
      MakeSegmentOwned(to >> kSegBits);
      std::memmove(PhysicalAddress(to), PhysicalAddress(from), n);
      to += n;
      from += n;
      count -= n;
    }
  } else {
    int32_t toEnd = to + count;
    int32_t fromEnd = from + count;
    while (count > 0) {
      int32_t n = std::min({count, ((fromEnd - 1) & kSegMask) + 1, ((toEnd - 1) & kSegMask) + 1});
      toEnd -= n;
      fromEnd -= n;
      MakeSegmentOwned(toEnd >> kSegBits);
      std::memmove(PhysicalAddress(toEnd), PhysicalAddress(fromEnd), n);
      count -= n;
    }
  }
}

const uint8_t* c4_Column::ReadRange(int32_t offset, int32_t length, c4_Bytes& buffer,
                                    bool forceCopy) {
  if (length <= 0) {
    buffer = c4_Bytes();
    return buffer.Contents();
  }
  if (offset < 0 || int64_t{offset} + length > size_) {
    uint8_t* out = buffer.SetBufferClear(length);
    int64_t from = std::max<int64_t>(offset, 0);
    int64_t to = std::min<int64_t>(int64_t{offset} + length, size_);
    if (from < to) {
      c4_ColIter it(*this, static_cast<int32_t>(from), static_cast<int32_t>(to));
      uint8_t* at = out + (from - offset);
      while (it.Next()) {
        std::memcpy(at, it.Buffer(), it.Length());
        at += it.Length();
      }
    }
    return buffer.Contents();
  }

  c4_ColIter it(*this, offset, offset + length);
  it.Next();
  if (it.Length() == length && !forceCopy) {
    buffer = c4_Bytes(it.Buffer(), length);
    return buffer.Contents();
  }
  uint8_t* out = buffer.SetBuffer(length);
  do {
    std::memcpy(out, it.Buffer(), it.Length());
    out += it.Length();
  } while (it.Next());
  return buffer.Contents();
}

void c4_Column::WriteRange(int32_t offset, const void* data, int32_t length) {
  const uint8_t* from = static_cast<const uint8_t*>(data);
  while (length > 0) {
    int32_t n = std::min(AvailAt(offset), length);
    if (n <= 0) break;  // past the end: nothing there to overwrite
    std::memcpy(MakeWritable(offset), from, n);
    offset += n;
    from += n;
    length -= n;
  }
}

void c4_Column::MoveGap(int32_t offset) {
  if (slack_ == 0) {
    gap_ = offset;
    return;
  }
  if (offset > gap_) {
    MoveBytes(gap_, gap_ + slack_, offset - gap_);
    gap_ = offset;
  } else if (offset < gap_) {
    int32_t distance = gap_ - offset;
    // Moving far down costs more than closing the gap and opening a new one.
    if (distance <= (size_ - gap_) + (offset & kSegMask)) {
      MoveBytes(offset + slack_, offset, distance);
    } else {
      DropGap();
    }
    gap_ = offset;
  }
}

void c4_Column::DropGap() {
  if (slack_ == 0) return;
  MoveGap(size_);
  int32_t g = gap_;
  int index = g >> kSegBits;
  int32_t head = g & kSegMask;
  if (head != 0) {
    uint8_t* copy = NewBlock(head);
    std::memcpy(copy, segments_[index].data, head);
    ReleaseSegment(index);
    segments_[index] = Seg{copy, true};
  } else {
    ReleaseSegment(index);
  }
  for (size_t i = index + 1; i < segments_.size(); ++i) ReleaseSegment(static_cast<int>(i));
  segments_.resize(index + 1);
  slack_ = 0;
}

void c4_Column::TrimGap() {
  int32_t end = gap_ + slack_;
  int32_t tail = size_ - gap_;
  // The tail must lie in the one segment after the gap for that segment to
  // fall free.
  if ((end & kSegMask) == 0 && end >= size_ + kTrimSlack && tail < kSegSize) {
    MoveBytes(end - tail, end, tail);
    ReleaseSegment(end >> kSegBits);
    slack_ -= tail;
  }
}

void c4_Column::InsertBytes(int32_t offset, int32_t count, bool clear) {
  if (count <= 0) return;
  // A column's bytes, with the slack of its last segment, are counted in 32
  // bits: a request past that is refused before anything changes (the
  // binding reports "view size is too large").
  if (int64_t{size_} + slack_ + count > kMaxSize)
    throw std::length_error("column would exceed 2 GB");
  EnsureSegments();
  dirty_ = true;
  MoveGap(offset);
  if (slack_ < count && segments_.size() == 1 && int64_t{size_} + count <= kSmallMax) {
    GrowSmall(size_ + count);
  } else if (slack_ < count) {
    int m = static_cast<int>((int64_t{count} - slack_ + kSegMask) >> kSegBits);  // count may near 2^31
    int index = gap_ >> kSegBits;
    int32_t head = gap_ & kSegMask;
    if (head == 0) {
      InsertSegments(index, m);
    } else if (head + slack_ >= kSegSize) {
      // The gap reaches the next segment: new segments go inside the gap.
      InsertSegments(index + 1, m);
    } else {
      // New segments go before the one the gap starts in; the bytes before
      // the gap move along to the first new segment.
      InsertSegments(index, m);
      std::memcpy(segments_[index].data, segments_[index + m].data, head);
    }
    slack_ += static_cast<int32_t>(int64_t{m} * kSegSize);
  }
  gap_ += count;
  size_ += count;
  slack_ -= count;
  TrimGap();
  if (clear) {
    for (int32_t at = offset, end = offset + count; at < end;) {
      int32_t n = std::min(AvailAt(at), end - at);
      std::memset(MakeWritable(at), 0, n);
      at += n;
    }
  }
}

void c4_Column::DeleteBytes(int32_t offset, int32_t count) {
  if (count <= 0) return;
  EnsureSegments();
  dirty_ = true;
  if (slack_ > 0) {
    if (gap_ < offset)
      MoveGap(offset);
    else if (gap_ > offset + count)
      MoveGap(offset + count);
  }
  // The deleted bytes join the gap.
  gap_ = offset;
  size_ -= count;
  slack_ += count;

  // Segments wholly inside the gap go.
  int32_t end = gap_ + slack_;
  int first = (gap_ + kSegMask) >> kSegBits;
  int last = end >> kSegBits;
  if (last > first) {
    RemoveSegments(first, last - first);
    slack_ -= (last - first) * kSegSize;
  }

  int32_t physicalEnd = size_ + slack_;
  int lastIndex = physicalEnd >> kSegBits;
  if (gap_ == size_) {
    // The gap ends the data: a last segment holding only gap is released.
    if ((physicalEnd & kSegMask) != 0 && lastIndex * kSegSize >= gap_) {
      ReleaseSegment(lastIndex);
      slack_ = lastIndex * kSegSize - gap_;
    }
  } else if (slack_ >= kSegSize) {
    // The gap spans two segments: close it on the later one by moving the
    // bytes after the gap up to its end down into the gap.
    end = gap_ + slack_;
    int index = end >> kSegBits;
    int32_t segmentEnd = std::min((index + 1) * kSegSize, physicalEnd);
    int32_t n = segmentEnd - end;
    MoveBytes(gap_, end, n);
    gap_ += n;
    if (index < lastIndex) {
      RemoveSegments(index, 1);
      slack_ -= kSegSize;
    } else {
      ReleaseSegment(index);
      slack_ = index * kSegSize - gap_;
    }
  }

  if (size_ == 0 && slack_ > 0) MakeSegmentOwned(0);
  TrimGap();
}

void c4_Column::WriteOut(c4_PieceWriter& strategy, int32_t& position) {
  // Gathered into one request, so that a file strategy writes the column in
  // few system calls; the runs (segments, or the mapped bytes of a column
  // never loaded) stay where they are meanwhile.
  std::vector<c4_WritePiece> pieces;
  c4_ColIter it(*this, 0, size_);
  while (it.Next(kSegSize)) pieces.push_back({it.Buffer(), it.Length()});
  // A column that could not be read has nothing sound to write.
  if (strategy.Failed()) return;
  strategy.WritePieces(position, pieces.data(), static_cast<int>(pieces.size()));
  if (!strategy.Failed()) position += size_;
}

void c4_Column::DropSegments() {
  ReleaseAll();
  if (size_ == 0) position_ = 0;
  dirty_ = false;
}

c4_ColIter::c4_ColIter(c4_Column& column, int32_t from, int32_t to)
    : column_(column), offset_(from), limit_(to), buffer_(nullptr), length_(0) {}

bool c4_ColIter::Next(int32_t max) {
  offset_ += length_;
  length_ = 0;
  buffer_ = nullptr;
  if (offset_ >= limit_ || max <= 0) return false;
  column_.EnsureLoaded();
  length_ = std::min({column_.AvailAt(offset_), limit_ - offset_, max});
  buffer_ = column_.ReadPointer(offset_);
  return true;
}

bool c4_ColIter::Next() {
  if (!Next(limit_ - offset_ - length_)) return false;
  while (offset_ + length_ < limit_) {
    int32_t at = offset_ + length_;
    if (column_.ReadPointer(at) != buffer_ + length_) break;
    length_ += std::min(column_.AvailAt(at), limit_ - at);
  }
  return true;
}
