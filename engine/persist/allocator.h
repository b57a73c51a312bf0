// c4_Allocator: the free-space list of one datafile.
//
// The list is a sorted array of datafile positions read in pairs; each pair
// [start, end) is a free byte range. Commits ask it where to put changed
// columns (first fit) and tell it which ranges the current version uses.
//
// Invariants kept by every operation:
//   - entries 0 and 1 are the sentinel pair (0, 0), never handed out;
//   - the last pair is (limit, kEnd): everything from limit on is free;
//   - pairs are sorted and do not overlap.
// After Initialize(first) with first >= 1, position 0 is never free, so a
// column position of 0 can mean "no data in the datafile".
//
// Positions are signed 32-bit. Allocate never wraps: when a request cannot
// be placed below kEnd it returns 0, which no caller accepts as a position.
//
// Not thread-safe; owned by one c4_Persist or c4_Saver.
#pragma once

#include <cstdint>
#include <vector>

class c4_Allocator {
 public:
  // The end of the final free range: one past the largest position.
  static constexpr int32_t kEnd = 0x7FFFFFFF;
  // When an insertion leaves more entries than this, Compact runs ...
  static constexpr int kCompactTrigger = 7500;
  // ... until fewer than this many entries remain, dropping small ranges
  // with a threshold from Limit() >> kCompactHighShift down to
  // Limit() >> kCompactLowShift.
  static constexpr int kCompactGoal = 5000;
  static constexpr int kCompactHighShift = 12;
  static constexpr int kCompactLowShift = 6;

  // A new allocator is initialised with first free position 1.
  c4_Allocator();

  c4_Allocator(const c4_Allocator&) = default;
  c4_Allocator& operator=(const c4_Allocator&) = default;

  // Entries become 0, 0, first (kEnd when first is 0), kEnd.
  void Initialize(int32_t first);

  // Binary search: the index of an entry equal to pos when the search meets
  // one, else the index of the first entry greater than pos (the count of
  // entries when there is none).
  int FindSlot(int32_t pos) const;

  // First fit: the start of the first free range (from index 2 on) that
  // holds len bytes; that range loses its first len bytes. Returns 0 when no
  // range fits (only possible when positions would pass kEnd).
  int32_t Allocate(int32_t len);

  // Marks [pos, pos + len) as in use: a range ending exactly there loses its
  // tail, one containing it is split, one starting there loses its head.
  // A range already in use is left alone.
  void Occupy(int32_t pos, int32_t len);

  // Inserts the boundaries from, to before entry i, unless to is not below
  // entry i (the range was handled already). May run Compact afterwards.
  void InsertPair(int i, int32_t from, int32_t to);

  // Marks [pos, pos + len) as free again, merging with the free range that
  // ends at pos and removing pairs that come to touch.
  void Release(int32_t pos, int32_t len);

  // Gives up small free ranges (see the constants above) until fewer than
  // goal entries remain. Returns the number of bytes given up.
  int32_t Compact(int goal, int highShift, int lowShift);

  // The start of the final free range.
  int32_t Limit() const { return entries_[entries_.size() - 2]; }

  // Number of free ranges, sentinel and final pair excluded; *bytes, when
  // given, receives their total size.
  int CountFree(int32_t* bytes = nullptr) const;
  // The free ranges as start, end, start, end ..., sentinel and final pair
  // excluded.
  std::vector<int32_t> FreeRanges() const;

  // Read access for tests and diagnostics.
  int NumEntries() const { return static_cast<int>(entries_.size()); }
  int32_t Entry(int i) const { return entries_[i]; }

 private:
  void RemovePair(int i) { entries_.erase(entries_.begin() + i, entries_.begin() + i + 2); }

  std::vector<int32_t> entries_;  // sorted pair boundaries, see invariants
};
