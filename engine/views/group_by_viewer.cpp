// c4_GroupByViewer.
#include "views/group_by_viewer.h"

#include "core/sequence.h"
#include "views/slice_viewer.h"
#include "views/view_ops.h"
#include "views/viewer_access.h"

c4_GroupByViewer::c4_GroupByViewer(const c4_View& parent, const c4_View& keys,
                                   const c4_Property& result)
    : parent_(parent), keys_(keys), sorted_(c4_SortOn(parent, keys)), result_(result),
      template_(keys.Clone()) {
  // The result column goes into a clone, so keys_ keeps only the key columns and GetItem can tell
  // the two apart by column number.
  template_.AddProperty(result_);
  int n = sorted_.GetSize();
  std::vector<uint8_t> flags(n, 0);
  if (n > 0) {
    // The scan compares each row with the one before it, so row 0 is marked by hand and the scan
    // starts at 1.
    flags[0] = 1;
    c4_View keyed = c4_Project(sorted_, keys_);
    ScanTransitions(*keyed.Sequence(), 1, n, flags);
  }
  for (int i = 0; i < n; ++i)
    if (flags[i]) map_.push_back(i);
  // The closing entry gives the last group its end: keys A, A, B yield {0, 2, 3}, two groups of 2
  // and 1 rows. An empty parent yields {0}, no groups.
  map_.push_back(n);
}

int c4_GroupByViewer::ScanTransitions(c4_Sequence& keys, int lo, int hi,
                                      std::vector<uint8_t>& flags) {
  if (lo >= hi) return 0;
  // The range is sorted: equal ends mean no key changes inside it.
  if (keys.Compare(lo - 1, c4_Cursor(&keys, hi - 1)) == 0) return 0;
  if (hi - lo == 1) {
    flags[lo] = 1;
    return 1;
  }
  if (hi - lo > 4) {
    int mid = lo + (hi - lo) / 2;
    // The right half compares its first row with row mid - 1, so a change at the split is not
    // lost.
    return ScanTransitions(keys, lo, mid, flags) + ScanTransitions(keys, mid, hi, flags);
  }
  int marked = 0;
  for (int i = lo; i < hi; ++i) {
    if (keys.Compare(i, c4_Cursor(&keys, i - 1)) != 0) {
      flags[i] = 1;
      ++marked;
    }
  }
  return marked;
}

c4_View c4_GroupByViewer::GetTemplate() { return template_; }

int c4_GroupByViewer::GetSize() { return static_cast<int>(map_.size()) - 1; }

bool c4_GroupByViewer::GetItem(int row, int column, c4_Bytes& buf) {
  if (row < 0 || row >= GetSize()) return false;
  int first = map_[row];
  int limit = map_[row + 1];
  if (column < keys_.NumProperties())
    return c4_ReadProperty(sorted_, first, template_.NthProperty(column), buf);
  switch (result_.Type()) {
    case 'I': {
      int32_t count = limit - first;
      buf = c4_Bytes(&count, sizeof count, true);
      return true;
    }
    case 'V': {
      c4_View rows(new c4_CustomSeq(std::make_unique<c4_SliceViewer>(sorted_, first, limit, 1)));
      last_ = c4_ProjectWithout(rows, keys_);
      c4_Sequence* seq = last_.Sequence();
      // The bytes hold only the sequence's address; last_ keeps that sequence alive until the next
      // read of a `V` result replaces it.
      buf = c4_Bytes(&seq, sizeof seq, true);
      return true;
    }
    default:
      return false;  // no value of that type: the reader sees the default
  }
}
