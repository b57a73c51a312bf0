// c4_Column: the bytes of one stored column.
//
// The bytes live in 4096-byte segments with one movable gap, so inserting
// or deleting moves only the bytes between the old and the new gap
// position. A column of a datafile is loaded lazily on first access: when
// the datafile is memory-mapped its segments point straight into the
// mapping and a segment is copied to the heap only when it is written
// (copy-on-write); otherwise the segments are read through the strategy.
// A column without a persistence object lives purely in memory.
//
// Layout. Logical offset x lives at physical offset x when x < gap and at
// x + slack otherwise; physical offset p lives in segment p / 4096 at
// p % 4096. The segment table has (size + slack) / 4096 + 1 entries once
// loaded; every entry but the last is a full segment, the last holds the
// remaining (size + slack) % 4096 bytes and is empty when that is 0. A
// small column (one entry) grows that entry to need, not to a segment.
//
// Position: 0 = nowhere (new or empty column); above 0 = datafile offset of
// the bytes; below 0 = ~n for entry n of the commit-aside differences.
//
// Columns of entries wider than one byte are changed in whole, aligned
// entries only, so gap and slack stay multiples of the entry size and no
// entry straddles a segment end or the gap.
//
// Owned by its format handler; used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "core/backing.h"
#include "core/bytes.h"

class c4_Column {
 public:
  static constexpr int kSegBits = 12;
  static constexpr int32_t kSegSize = 1 << kSegBits;  // 4096
  static constexpr int32_t kSegMask = kSegSize - 1;
  // The most bytes a column holds: its size, the slack of its last segment
  // and one more segment are counted in 32 bits. Growing past it throws
  // std::length_error, before anything changes.
  static constexpr int32_t kMaxSize = INT32_MAX - kSegSize;
  // TrimGap gives back the segment after the gap once the gap is this much
  // longer than the bytes that follow it.
  static constexpr int32_t kTrimSlack = 500;
  // A column of at most kSmallMax bytes grows one block sized to need
  // (at least kSmallMin, doubling) instead of taking a full segment.
  static constexpr int32_t kSmallMin = 16;
  static constexpr int32_t kSmallMax = kSegSize - 8;

  // persist may be null for a column that lives only in memory.
  explicit c4_Column(c4_Backing* persist = nullptr);
  virtual ~c4_Column();
  c4_Column(const c4_Column&) = delete;
  c4_Column& operator=(const c4_Column&) = delete;

  c4_Backing* Persist() const { return persist_; }

  int32_t Position() const { return position_; }
  int32_t Size() const { return size_; }
  bool IsDirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }

  // Releases everything held and records a new place; the column is dirty
  // exactly when position is 0. A negative size is taken as 0.
  void SetPlace(int32_t position, int32_t size);

  // Reads a column entry of a serialised structure at cursor: a varint
  // size and, when it is above 0, a varint position; marks a positive place
  // as in use with the persistence object (MarkUsed). Clears dirty.
  // REQUIRES: the bytes contain the entry (see the bounded form).
  void ReadPlace(const uint8_t*& cursor);
  // Bounded form: never reads at end or beyond. Returns false, leaving the
  // column empty at position 0, when the entry is truncated, has a negative
  // size, or (for a mapped datafile) lies outside the mapping.
  bool ReadPlace(const uint8_t*& cursor, const uint8_t* end);

  // Position above 1, a persistence object, and its strategy is mapped.
  bool InMappedFile() const;
  // A persistence object whose strategy maps something, and address lies
  // in [mapBase, mapBase + mapSize).
  bool PointsIntoMap(const void* address) const;

  // The bytes [offset, offset + length). When they lie in one contiguous
  // run (runs adjacent in memory count as one) and no copy is forced,
  // buffer refers straight into the segment or mapping (valid until the
  // column changes); otherwise buffer holds a copy. Parts of the range
  // outside [0, Size()) read as zero bytes. Returns buffer.Contents().
  const uint8_t* ReadRange(int32_t offset, int32_t length, c4_Bytes& buffer,
                           bool forceCopy = false);
  // Overwrites [offset, offset + length) with data, run by run, through
  // MakeWritable. REQUIRES: the range lies within [0, Size()).
  void WriteRange(int32_t offset, const void* data, int32_t length);
  void WriteRange(int32_t offset, const c4_Bytes& bytes) {
    WriteRange(offset, bytes.Contents(), bytes.Size());
  }

  // Opens count bytes at offset, zeroed when clear is set.
  // REQUIRES: 0 <= offset <= Size().
  void InsertBytes(int32_t offset, int32_t count, bool clear = false);
  // Removes [offset, offset + count). REQUIRES: the range lies in the column.
  void DeleteBytes(int32_t offset, int32_t count);

  // Address of logical byte offset for reading, and of the bytes that
  // follow it contiguously (AvailAt tells how many). Loads on first use.
  // REQUIRES: 0 <= offset < Size().
  const uint8_t* ReadPointer(int32_t offset) {
    EnsureLoaded();
    return PhysicalAddress(Physical(offset));
  }
  // Address of logical byte offset for writing: a mapped segment is first
  // replaced by a private copy. Marks the column dirty.
  // REQUIRES: 0 <= offset < Size().
  uint8_t* MakeWritable(int32_t offset) {
    EnsureSegments();
    dirty_ = true;
    int32_t physical = Physical(offset);
    if (!segments_[physical >> kSegBits].owned) MakeSegmentOwned(physical >> kSegBits);
    return PhysicalAddress(physical);
  }
  // Number of bytes from offset up to the next segment end, the gap or the
  // end of the column, whichever comes first.
  int32_t AvailAt(int32_t offset) const {
    int32_t limit = offset < gap_ ? gap_ : size_;
    int32_t inSegment = kSegSize - (Physical(offset) & kSegMask);
    return limit - offset < inSegment ? limit - offset : inSegment;
  }

  // Writes all bytes in runs of at most 4096, as one strategy.WritePieces
  // request at position, and advances position past them; the strategy
  // stops after the first run after which its failure is non-zero (a
  // strategy's WriteAt sees every run). Writes nothing when loading the
  // bytes failed.
  void WriteOut(c4_PieceWriter& strategy, int32_t& position);

  // Releases all segments and the gap; a column of size 0 also forgets its
  // position. Clears dirty. The bytes are loaded again from the position on
  // next access (after the datafile was re-mapped). In-memory changes not
  // yet written out are lost.
  void DropSegments();

  // The gap. MoveGap puts it at logical offset (0 <= offset <= Size());
  // DropGap removes it, leaving the bytes shaped as if freshly loaded;
  // TrimGap gives back the segment after a long gap that ends on a segment
  // boundary. None changes the logical contents.
  void MoveGap(int32_t offset);
  void DropGap();
  void TrimGap();

  // Introspection of the layout, for tests and diagnostics.
  int32_t Gap() const { return gap_; }
  int32_t Slack() const { return slack_; }
  // Whether the bytes are read in place from the mapping (loaded from a
  // mapped datafile and not changed since). Loads on first use.
  bool ReadsInPlace() {
    EnsureLoaded();
    return window_ != nullptr;
  }

  // A column read straight from the mapping and never changed keeps no
  // segment table; these answer as if it had one.
  bool IsLoaded() const { return !segments_.empty() || window_; }
  int SegmentCount() const {
    return window_ ? (size_ >> kSegBits) + 1 : static_cast<int>(segments_.size());
  }
  const uint8_t* Segment(int index) const {
    if (!window_) return segments_[index].data;
    return int64_t{index} * kSegSize < size_ ? window_ + index * kSegSize : nullptr;
  }
  bool SegmentIsOwned(int index) const { return !window_ && segments_[index].owned; }

 protected:
  // Loads the segments on first access.
  void EnsureLoaded() {
    if (segments_.empty() && !window_) LoadSegments();
  }
  // Loads, and gives a column read from the mapping its segment table:
  // for every change of its bytes or their layout.
  void EnsureSegments() {
    EnsureLoaded();
    if (window_) MakeSegmentTable();
  }
  // Physical offset of logical offset.
  int32_t Physical(int32_t offset) const {
    return offset < gap_ ? offset : offset + slack_;
  }
  uint8_t* PhysicalAddress(int32_t physical) const {
    if (window_) return const_cast<uint8_t*>(window_) + physical;
    return segments_[physical >> kSegBits].data + (physical & kSegMask);
  }

 private:
  friend class c4_ColIter;

  struct Seg {
    uint8_t* data;  // block address, or null for an empty entry
    bool owned;     // heap block freed with the column; else a mapped window
  };

  void LoadSegments();
  void MakeSegmentTable();
  void ReleaseAll();
  void ReleaseSegment(int index);
  void MakeSegmentOwned(int index);
  void GrowSmall(int32_t need);
  // Moves count bytes between physical offsets, copy-on-write on the target
  // segments; the ranges may overlap and may cross segment ends.
  void MoveBytes(int32_t to, int32_t from, int32_t count);
  void InsertSegments(int index, int count);
  void RemoveSegments(int index, int count);

  std::vector<Seg> segments_;  // empty until first access
  // A column that lies wholly in the mapping is read in place without a
  // segment table until its first change (opening a large datafile then
  // builds no tables): its bytes in the mapping, else null. No gap then.
  const uint8_t* window_ = nullptr;
  c4_Backing* persist_;        // not owned; null for in-memory columns
  int32_t position_;           // see the class comment
  int32_t size_;               // logical number of bytes
  int32_t gap_;                // logical offset of the gap
  int32_t slack_;              // length of the gap; 0 = no gap
  bool dirty_;                 // changed since the place was last set
};

// Iterates over the contiguous runs of a column between two logical
// offsets. Each run ends at the latest at a segment end or the gap; Next()
// merges runs that happen to be adjacent in memory (a mapped column reads
// as one run), Next(max) caps a run at max bytes and does not merge.
//
// The column must not change while an iterator is in use.
class c4_ColIter {
 public:
  // REQUIRES: 0 <= from <= to <= column.Size().
  c4_ColIter(c4_Column& column, int32_t from, int32_t to);

  // Advances to the next run; false when there is none left.
  bool Next();
  bool Next(int32_t max);

  const uint8_t* Buffer() const { return buffer_; }
  int32_t Length() const { return length_; }
  // Logical offset of the current run's first byte.
  int32_t Offset() const { return offset_; }

 private:
  c4_Column& column_;
  int32_t offset_;       // start of the current run
  int32_t limit_;        // end of the iteration
  const uint8_t* buffer_;  // current run, null before the first Next()
  int32_t length_;       // bytes in the current run
};
