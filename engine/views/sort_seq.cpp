#include "views/sort_seq.h"

#include <algorithm>
#include <climits>

#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/held_value.h"

namespace {

// width_ once every column is to be examined: later columns, added to seq
// after the last change, count as well.
constexpr int kAllKeys = INT_MAX;

}  // namespace

c4_SortSeq::c4_SortSeq(c4_Sequence& seq, c4_Sequence* descending) : c4_FilterSeq(seq) {
  int ncols = seq_.NumHandlers();
  // The flags are needed for rows inserted later too, so they are set up
  // even when seq has no rows yet.
  revFlags_.assign(static_cast<size_t>(ncols), 0);
  if (descending) {
    for (int i = 0, n = descending->NumHandlers(); i < n; ++i)
      descIds_.push_back(descending->HandlerAt(i).PropId());
    for (int c = 0; c < ncols; ++c)
      if (descending->PropIndex(seq_.HandlerAt(c).PropId()) >= 0) revFlags_[c] = 1;
  }

  int n = static_cast<int>(rowMap_.size());
  if (n > 1) {
    keys_.reserve(static_cast<size_t>(ncols));
    for (int c = 0; c < ncols; ++c)
      keys_.push_back(SortKey{&seq_.HandlerAt(c), &seq_.HandlerOwner(c), c4_Bytes()});
    MakeOrderKeys();
    SortRows(rowMap_.data(), n);
    keys_.clear();
    keys_.shrink_to_fit();
    std::vector<uint64_t>().swap(keyOf_);
    RebuildReverseMap();
  }
}

c4_SortSeq::~c4_SortSeq() = default;

bool c4_SortSeq::Descending(int column) {
  // By property, not by column index: columns of seq may have appeared or
  // moved since construction (revFlags_ serves the initial sort).
  int id = seq_.HandlerAt(column).PropId();
  return std::find(descIds_.begin(), descIds_.end(), id) != descIds_.end();
}

// --- Initial sort ---------------------------------------------------------------

void c4_SortSeq::MakeOrderKeys() {
  if (keys_.empty()) return;
  SortKey& key = keys_[0];
  char type = key.handler->Type();
  uint64_t probe;
  if (!c4_Handler::OrderKey(type, nullptr, 0, probe, keyExact_)) return;
  int n = seq_.NumRows();
  keyOf_.resize(static_cast<size_t>(n));
  c4_Bytes def;
  key.handler->DefaultValue(def);
  for (int r = 0; r < n; ++r) {
    int mapped = seq_.MapIndex(r, key.owner);
    int length = def.Size();
    const void* p = def.Contents();
    if (mapped >= 0) p = key.handler->Get(mapped, length);
    c4_Handler::OrderKey(type, p, length, keyOf_[r], keyExact_);
  }
}

bool c4_SortSeq::Precedes(int a, int b) {
  if (a == b) return false;
  int nkeys = static_cast<int>(keys_.size());
  int k = 0;
  if (!keyOf_.empty()) {
    // The first column's order keys decide as its comparison would.
    uint64_t x = keyOf_[a], y = keyOf_[b];
    if (x != y) {
      if (width_ < 0) width_ = 0;
      return revFlags_[0] ? x > y : x < y;
    }
    if (keyExact_) k = 1;
  }
  for (; k < nkeys; ++k) {
    SortKey& key = keys_[k];
    int rb = seq_.MapIndex(b, key.owner);
    int ra = seq_.MapIndex(a, key.owner);
    int f;
    if (ra >= 0 && rb >= 0) {
      key.handler->GetBytes(rb, key.buffer);
      f = key.handler->Compare(ra, key.buffer);
    } else {
      // A row that cannot be mapped reads as the default value.
      // The first value is held: reading the second may reuse its buffer.
      char type = key.handler->Type();
      c4_Bytes va, vb;
      key.handler->DefaultValue(va);
      key.handler->DefaultValue(vb);
      if (ra >= 0) key.handler->GetBytes(ra, va);
      c4_HeldValue held(type, va);
      if (rb >= 0) key.handler->GetBytes(rb, vb);
      c4_HeldValue other(type, vb, false);
      f = c4_Handler::CompareValues(type, held.Bytes(), other.Bytes());
    }
    if (f != 0) {
      if (k > width_) width_ = k;
      return revFlags_[k] ? f > 0 : f < 0;
    }
  }
  if (nkeys > width_) width_ = nkeys;
  return a < b;
}

void c4_SortSeq::OrderPair(int32_t& x, int32_t& y) {
  if (Precedes(x, y)) std::swap(x, y);
}

void c4_SortSeq::SortRows(int32_t* rows, int n) {
  if (n < 2) return;
  std::vector<int32_t> scratch(rows, rows + n);
  MergeSortPart(rows, n, scratch.data());
}

// Sorts out[0, n); scratch holds the same entries on entry and is used as
// the merge source.
void c4_SortSeq::MergeSortPart(int32_t* out, int n, int32_t* scratch) {
  switch (n) {
    case 2:
      OrderPair(out[1], out[0]);
      return;
    case 3:
      OrderPair(out[1], out[0]);
      if (Precedes(out[2], out[1])) {
        std::swap(out[1], out[2]);
        OrderPair(out[1], out[0]);
      }
      return;
    case 4:
      OrderPair(out[1], out[0]);
      OrderPair(out[3], out[2]);
      OrderPair(out[2], out[0]);
      OrderPair(out[3], out[1]);
      OrderPair(out[2], out[1]);
      return;
    default:
      break;
  }
  int h = n / 2;
  MergeSortPart(scratch, h, out);
  MergeSortPart(scratch + h, n - h, out + h);
  const int32_t* left = scratch;
  const int32_t* leftEnd = scratch + h;
  const int32_t* right = scratch + h;
  const int32_t* rightEnd = scratch + n;
  while (left < leftEnd && right < rightEnd) *out++ = Precedes(*left, *right) ? *left++ : *right++;
  out = std::copy(left, leftEnd, out);
  std::copy(right, rightEnd, out);
}

// --- Comparing ------------------------------------------------------------------

int c4_SortSeq::Compare(int row, c4_Cursor cursor) {
  c4_Bytes other;
  for (int i = 0, n = NumHandlers(); i < n; ++i) {
    int c = CompareColumn(i, row, cursor, other);
    if (c != 0) return Descending(i) ? -c : c;
  }
  return 0;
}

int c4_SortSeq::InsertPosition(int row, c4_Sequence& table) {
  // The map is in key order, so "compares >= row" is false up to some point
  // and true from there on: a binary search finds the first such position
  // a scan from the start would.
  int lo = 0, hi = NumRows();
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (Compare(mid, c4_Cursor(&table, row)) >= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// --- Change notification --------------------------------------------------------

std::unique_ptr<c4_ChangeNotice> c4_SortSeq::BeforeChange(const c4_ChangeNotice&) {
  return nullptr;
}

void c4_SortSeq::Reposition(int row) {
  int p = FilterIndex(row);
  if (p < 0) return;
  c4_Cursor self(&seq_, row);
  bool out = (p > 0 && Compare(p - 1, self) > 0) ||
             (p + 1 < NumRows() && Compare(p + 1, self) < 0);
  if (!out) return;
  rowMap_.erase(rowMap_.begin() + p);
  int q = InsertPosition(row, seq_);
  rowMap_.insert(rowMap_.begin() + q, row);
  RebuildReverseMap();
}

void c4_SortSeq::AfterChange(const c4_ChangeNotice& notice) {
  int r = notice.row;
  switch (notice.kind) {
    case c4_ChangeNotice::kInsertAt: {
      // The new rows are judged by their values as stored in seq (row r),
      // not by the notice's cursor, which may address a row of seq that the
      // insertion has since shifted.
      int n = notice.count;
      ShiftForInsert(r, n);
      int p = InsertPosition(r, seq_);
      rowMap_.insert(rowMap_.begin() + p, n, 0);
      for (int k = 0; k < n; ++k) rowMap_[p + k] = r + k;
      RebuildReverseMap();
      break;
    }
    case c4_ChangeNotice::kRemoveAt:
      DropRemoved(r, notice.count);
      RebuildReverseMap();
      break;
    case c4_ChangeNotice::kMove:
      // The order of values is unchanged, but the rows between source and
      // target have new numbers.
      RenumberForMove(r, notice.count);
      RebuildReverseMap();
      return;  // width_ stays as it is
    case c4_ChangeNotice::kSet: {
      int col = seq_.PropIndex(notice.propId);
      if (col > width_) return;
      Reposition(r);
      break;
    }
    case c4_ChangeNotice::kSetAt:
      Reposition(r);
      break;
    default:
      return;
  }
  width_ = kAllKeys;
}
