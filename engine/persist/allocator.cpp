#include "persist/allocator.h"

#include <algorithm>

namespace {

// pos + len without wrapping past the largest position.
int32_t EndOf(int32_t pos, int32_t len) {
  int64_t e = static_cast<int64_t>(pos) + len;
  return e > c4_Allocator::kEnd ? c4_Allocator::kEnd : static_cast<int32_t>(e);
}

}  // namespace

c4_Allocator::c4_Allocator() { Initialize(1); }

void c4_Allocator::Initialize(int32_t first) {
  entries_.assign({0, 0, first != 0 ? first : kEnd, kEnd});
}

int c4_Allocator::FindSlot(int32_t pos) const {
  int lo = 0, hi = static_cast<int>(entries_.size());
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (entries_[mid] < pos)
      lo = mid + 1;
    else if (entries_[mid] > pos)
      hi = mid;
    else
      return mid;
  }
  return lo;
}

int32_t c4_Allocator::Allocate(int32_t len) {
  if (len <= 0)
    return 0;
  int n = static_cast<int>(entries_.size());
  for (int i = 2; i + 1 < n; i += 2) {
    int32_t start = entries_[i], end = entries_[i + 1];
    if (static_cast<int64_t>(start) + len > end)
      continue;
    if (end > start + len)
      entries_[i] = start + len;
    else if (i + 2 < n)
      RemovePair(i);
    else
      entries_[i] = kEnd;  // the final pair stays, empty
    return start;
  }
  return 0;
}

void c4_Allocator::Occupy(int32_t pos, int32_t len) {
  if (pos <= 0 || len <= 0)
    return;  // position 0 is never free; nothing to mark
  int32_t to = EndOf(pos, len);
  // Every free range the block overlaps loses the overlap, also when the
  // block reaches over used bytes into the next free range: a range that is
  // partly in use must never stay listed as free.
  int i = std::max(2, FindSlot(pos) & ~1);
  if (i >= 4 && entries_[i - 1] > pos)
    i -= 2;
  while (i + 1 < static_cast<int>(entries_.size())) {
    int32_t start = entries_[i], end = entries_[i + 1];
    bool last = i + 2 >= static_cast<int>(entries_.size());
    if (end <= pos) {
      i += 2;
      continue;
    }
    if (start >= to)
      break;
    if (start < pos && end > to) {  // inside: split in two
      InsertPair(i + 1, pos, to);
      break;
    }
    if (start < pos) {  // the range loses its tail
      entries_[i + 1] = pos;
      i += 2;
      continue;
    }
    if (end > to) {  // the range loses its head
      entries_[i] = to;
      break;
    }
    if (last) {
      entries_[i] = kEnd;  // the final pair stays, empty
      break;
    }
    RemovePair(i);  // wholly covered
  }
}

void c4_Allocator::InsertPair(int i, int32_t from, int32_t to) {
  if (i < 0 || i >= static_cast<int>(entries_.size()) || to >= entries_[i])
    return;
  entries_.insert(entries_.begin() + i, 2, from);
  entries_[i + 1] = to;
  if (static_cast<int>(entries_.size()) > kCompactTrigger)
    Compact(kCompactGoal, kCompactHighShift, kCompactLowShift);
}

void c4_Allocator::Release(int32_t pos, int32_t len) {
  if (pos <= 0 || len <= 0)
    return;
  int32_t to = EndOf(pos, len);
  int i = FindSlot(to);
  if (i < 1 || i >= static_cast<int>(entries_.size()))
    return;
  if (entries_[i - 1] == pos) {
    entries_[i - 1] = to;
    if (entries_[i - 1] == entries_[i])
      entries_.erase(entries_.begin() + i - 1, entries_.begin() + i + 1);  // two ranges meet
  } else {
    InsertPair(i, pos, to);
  }
}

int32_t c4_Allocator::Compact(int goal, int highShift, int lowShift) {
  int32_t loss = 0;
  for (int shift = highShift; shift >= lowShift; --shift) {
    int32_t threshold = Limit() >> shift;
    if (threshold == 0)
      continue;
    int n = static_cast<int>(entries_.size());
    int w = 2;
    for (int r = 2; r + 2 < n; r += 2) {
      int32_t size = entries_[r + 1] - entries_[r];
      if (size > threshold) {
        entries_[w] = entries_[r];
        entries_[w + 1] = entries_[r + 1];
        w += 2;
      } else {
        loss += size;
      }
    }
    entries_[w] = entries_[n - 2];
    entries_[w + 1] = entries_[n - 1];
    entries_.resize(w + 2);
    if (static_cast<int>(entries_.size()) < goal)
      break;
  }
  return loss;
}

std::vector<int32_t> c4_Allocator::FreeRanges() const {
  int n = static_cast<int>(entries_.size());
  std::vector<int32_t> ranges;
  for (int i = 2; i + 2 < n; ++i) ranges.push_back(entries_[i]);
  return ranges;
}

int c4_Allocator::CountFree(int32_t* bytes) const {
  int n = static_cast<int>(entries_.size());
  if (bytes != nullptr) {
    int64_t total = 0;
    for (int i = 2; i + 2 < n; i += 2)
      total += entries_[i + 1] - entries_[i];
    *bytes = static_cast<int32_t>(std::min<int64_t>(total, kEnd));
  }
  return n / 2 - 2;
}
