// c4_ValueOffsets: where each of a column's variable-size values starts,
// for values held back to back (the inline bytes of c4_FormatB).
//
// Entry 0 is 0 and entry i + 1 - entry i is the size of value i; an index
// past the end reads the last entry. Kept cheap for the ways tables are
// used:
// - After loading, entries come lazily from the saved sizes column: opening
//   a datafile and reading one value sums sizes up to that row (in bulk)
//   without building anything per row; entries are built once reads or
//   changes spread over the table.
// - A change of one value's size moves every later entry. Entries from a
//   point on carry one pending delta, so changes in row order (filling a
//   presized table) and near each other cost O(1) amortised; a change far
//   before that point goes into a Fenwick tree of deltas (O(log n)),
//   folded back into the plain entries once reads have paid for it.
//
// Used by one thread at a time, like its column.
#pragma once

#include <cstdint>
#include <vector>

class c4_ColOfInts;

class c4_ValueOffsets {
 public:
  c4_ValueOffsets() { Reset(); }

  // One entry, 0.
  void Reset();
  // count (>= 1) entries from sizes: entry i is the sum of the positive
  // sizes of rows below i, capped at limit (damaged sizes then never
  // address bytes beyond the data). The sizes column must stay unchanged
  // until Flatten, Reset or the next Load.
  void Load(int count, c4_ColOfInts& sizes, int32_t limit);

  int Count() const { return count_; }

  // Entry index (>= 0), clamped to the last entry.
  int32_t At(int index) {
    if (index >= count_) index = count_ - 1;
    if (index >= built_) return Far(index);
    // Entries are kept less the deltas that are still pending; their sum
    // with those is the true offset, within 32 bits.
    int64_t v = entries_[index];
    if (index >= exact_) v += pending_;
    if (!tree_.empty()) v += TreeSum(index);
    return static_cast<int32_t>(v);
  }

  // Adds d to every entry from `from` (>= 1) on.
  void Add(int from, int32_t d);
  // Appends copies of the last entry until there are count entries.
  void Grow(int count);
  // Inserts count entries at index (< Count()): entry index + k becomes
  // the old entry index + k * step, and every later entry moves by
  // count * step.
  void InsertRun(int index, int count, int32_t step);
  // Removes the entries [first, first + count), never the last remaining
  // one, and moves every later entry down by At(first + count) - At(first)
  // (taken before the removal).
  void EraseRun(int first, int count);
  // Builds all entries and folds every delta into them: afterwards the
  // sizes column given to Load is no longer used.
  void Flatten();

 private:
  int32_t Far(int index);
  // Builds the entries up to index (clamped to the last one).
  void Build(int index);
  int32_t TreeSum(int index);
  void TreeAdd(int from, int32_t d);
  void Fold();
  int64_t Capped(int64_t raw) const { return raw < limit_ ? raw : limit_; }

  std::vector<int32_t> entries_;  // built entries [0, built_)
  int count_ = 1;                 // entries in all
  int built_ = 1;
  int exact_ = 1;                 // entries from here on lack pending_
  int32_t pending_ = 0;

  // Lazy entries: the positive sizes below row built_ - 1 sum to raw_;
  // a far read leaves its sum in probe (row, raw) to continue from.
  c4_ColOfInts* sizes_ = nullptr;
  int32_t limit_ = 0;
  int64_t raw_ = 0;
  int probeAt_ = -1;
  int64_t probeRaw_ = 0;
  int64_t farWork_ = 0;  // sizes summed by far reads; bounds their cost

  // Fenwick tree of deltas over all entries (1-based), empty when unused.
  std::vector<int64_t> tree_;
  int64_t treeReads_ = 0;
};
