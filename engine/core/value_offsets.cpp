#include "core/value_offsets.h"

#include <algorithm>
#include <cstddef>

#include "core/col_of_ints.h"

namespace {

// A change this close before the first entry that carries the pending delta
// is applied to the entries in between directly.
constexpr int kNearby = 256;
// A read this close after the built entries builds on (in steps of
// kBuildStep), so that scans build as they go; a read further away sums
// the sizes up to it instead.
constexpr int kBuildAhead = 256;
constexpr int kBuildStep = 1024;

}  // namespace

void c4_ValueOffsets::Reset() {
  entries_.assign(1, 0);
  count_ = built_ = exact_ = 1;
  pending_ = 0;
  sizes_ = nullptr;
  limit_ = 0;
  raw_ = 0;
  probeAt_ = -1;
  probeRaw_ = 0;
  farWork_ = 0;
  std::vector<int64_t>().swap(tree_);
  treeReads_ = 0;
}

void c4_ValueOffsets::Load(int count, c4_ColOfInts& sizes, int32_t limit) {
  Reset();
  count_ = count < 1 ? 1 : count;
  if (count_ > 1) {
    sizes_ = &sizes;
    limit_ = limit < 0 ? 0 : limit;
  }
}

int32_t c4_ValueOffsets::Far(int index) {
  int last = built_ - 1;
  if (index - last <= kBuildAhead) {
    Build(index + kBuildStep);
    return At(index);
  }
  int from = last;
  int64_t raw = raw_;
  if (probeAt_ >= last && probeAt_ <= index) {
    from = probeAt_;
    raw = probeRaw_;
  }
  // Far reads spread over the table would sum the same sizes again and
  // again: past one table's worth of sizes, build everything once.
  if (farWork_ + (index - from) > count_) {
    Build(count_ - 1);
    return At(index);
  }
  farWork_ += index - from;
  if (limit_ > 0) raw += sizes_->SumPositive(from, index);
  probeAt_ = index;
  probeRaw_ = raw;
  int64_t lastTrue = entries_[last] + (last >= exact_ ? pending_ : 0);
  return static_cast<int32_t>(lastTrue + Capped(raw) - Capped(raw_));
}

void c4_ValueOffsets::Build(int index) {
  if (index >= count_) index = count_ - 1;
  if (index < built_) return;
  int last = built_ - 1;
  int64_t lastTrue = entries_[last] + (last >= exact_ ? pending_ : 0);
  int64_t raw = raw_;
  if (index == count_ - 1) entries_.reserve(count_);
  // New entries lie beyond exact_ (which never passes built_), so they are
  // kept without the pending delta like their neighbours.
  // Sizes are read in runs, which packed columns decode without a call per
  // entry.
  constexpr int kRun = 256;
  int32_t sizes[kRun];
  for (int j = built_; j <= index;) {
    int run = std::min(kRun, index + 1 - j);
    if (limit_ > 0) sizes_->GetInts(j - 1, run, sizes);
    for (int k = 0; k < run; ++k, ++j) {
      int64_t before = Capped(raw);
      if (limit_ > 0 && sizes[k] > 0) raw += sizes[k];
      lastTrue += Capped(raw) - before;
      entries_.push_back(static_cast<int32_t>(lastTrue - pending_));
    }
  }
  raw_ = raw;
  built_ = index + 1;
  if (built_ == count_) sizes_ = nullptr;
}

void c4_ValueOffsets::Flatten() {
  Build(count_ - 1);
  if (!tree_.empty()) Fold();
  for (int j = exact_; j < count_; ++j) entries_[j] += pending_;
  pending_ = 0;
  exact_ = count_;
  sizes_ = nullptr;
  probeAt_ = -1;
}

void c4_ValueOffsets::Add(int from, int32_t d) {
  if (d == 0 || from < 1 || from >= count_) return;
  if (!tree_.empty()) {
    TreeAdd(from, d);
    return;
  }
  Build(from);
  if (from >= exact_) {
    // Entries up to from take the pending delta for good; from on they
    // carry the new one too.
    for (int j = exact_; j < from; ++j) entries_[j] += pending_;
    exact_ = from;
    pending_ += d;
    return;
  }
  if (exact_ - from <= kNearby) {
    for (int j = from; j < exact_; ++j) entries_[j] += d;
    pending_ += d;
    return;
  }
  Build(count_ - 1);
  tree_.assign(static_cast<size_t>(count_) + 1, 0);
  treeReads_ = 0;
  TreeAdd(from, d);
}

void c4_ValueOffsets::TreeAdd(int from, int32_t d) {
  for (size_t p = static_cast<size_t>(from) + 1; p < tree_.size(); p += p & (~p + 1)) tree_[p] += d;
}

int32_t c4_ValueOffsets::TreeSum(int index) {
  int64_t sum = 0;
  for (size_t p = static_cast<size_t>(index) + 1; p > 0; p -= p & (~p + 1)) sum += tree_[p];
  // Reads through the tree cost O(log n) each: once they add up to about a
  // pass over the table, fold the deltas into the entries.
  if (++treeReads_ > count_ / 8 + 64) Fold();
  return static_cast<int32_t>(sum);
}

void c4_ValueOffsets::Fold() {
  size_t n = tree_.size() - 1;
  // Undo the tree's partial sums (the reverse of its linear-time build),
  // leaving the delta that starts at each entry.
  for (size_t p = n; p > 0; --p) {
    size_t q = p + (p & (~p + 1));
    if (q <= n) tree_[q] -= tree_[p];
  }
  int64_t sum = 0;
  for (size_t p = 1; p <= n; ++p) {
    sum += tree_[p];
    entries_[p - 1] += static_cast<int32_t>(sum);
  }
  std::vector<int64_t>().swap(tree_);
  treeReads_ = 0;
}

void c4_ValueOffsets::Grow(int count) {
  if (count <= count_) return;
  Build(count_ - 1);
  if (!tree_.empty()) Fold();
  int32_t last = At(count_ - 1);
  // The new entries lie at or beyond exact_: kept without pending_.
  entries_.resize(count, last - pending_);
  count_ = built_ = count;
}

void c4_ValueOffsets::InsertRun(int index, int count, int32_t step) {
  if (count <= 0) return;
  Flatten();
  int32_t start = entries_[index];
  entries_.insert(entries_.begin() + index, count, start);
  for (int k = 0; k < count; ++k) entries_[index + k] = start + k * step;
  int32_t total = count * step;
  for (size_t i = static_cast<size_t>(index) + count; i < entries_.size(); ++i) entries_[i] += total;
  count_ = built_ = exact_ = static_cast<int>(entries_.size());
}

void c4_ValueOffsets::EraseRun(int first, int count) {
  if (count <= 0) return;
  int32_t a = At(first);
  int32_t b = At(first + count);
  Flatten();
  size_t begin = static_cast<size_t>(first);
  size_t limit = entries_.size() - 1;  // the last entry stays
  if (begin < limit) {
    size_t end = begin + count < limit ? begin + count : limit;
    entries_.erase(entries_.begin() + begin, entries_.begin() + end);
  }
  for (size_t i = begin; i < entries_.size(); ++i) entries_[i] -= b - a;
  count_ = built_ = exact_ = static_cast<int>(entries_.size());
}
