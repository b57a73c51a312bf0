/*
 * Implements the table handle by forwarding row, value and column work to one shared,
 * reference-counted sequence, so a change made through one view shows in the others on that
 * sequence. Bulk copies and moves first insert empty rows, then fill or exchange them. Searches
 * scan a range narrowed by the sequence, or halve it; halving relies on rows already sorted on the
 * compared columns and does not check this.
 */
#include "core/view.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"

c4_View::c4_View() : seq_(new c4_HandlerSeq()) { seq_->IncRef(); }

c4_View::c4_View(c4_Sequence* seq) : seq_(seq ? seq : new c4_HandlerSeq()) { seq_->IncRef(); }

c4_View::c4_View(const c4_Property& prop) : c4_View() { AddProperty(prop); }

c4_View::c4_View(const c4_View& src) : seq_(src.seq_) { seq_->IncRef(); }

c4_View& c4_View::operator=(const c4_View& src) {
  src.seq_->IncRef();  // first: src may be held only through this view
  seq_->DecRef();
  seq_ = src.seq_;
  return *this;
}

c4_View::~c4_View() { seq_->DecRef(); }

int c4_View::GetSize() const { return seq_->NumRows(); }

void c4_View::SetSize(int n) { seq_->Resize(n); }

int c4_View::Add(const c4_RowRef& row) {
  int n = GetSize();
  seq_->InsertAt(n, &row, 1);
  return n;
}

void c4_View::InsertAt(int index, const c4_RowRef& row, int count) {
  seq_->InsertAt(index, &row, count);
}

void c4_View::InsertAt(int index, const c4_View& view) {
  int count = view.GetSize();
  if (count < 1) return;
  // Rows of this table (or of a view over it) shift when the empty rows go
  // in: copy them out first.
  if (view.seq_ == seq_ || view.seq_->MapIndex(0, seq_) >= 0) {
    // The snapshot has its own sequence, so the inner call goes on to the plain copy below.
    c4_View snapshot = view.Duplicate();
    InsertAt(index, snapshot);
    return;
  }
  c4_Row empty;
  seq_->InsertAt(index, &empty, count);
  for (int i = 0; i < count; ++i) seq_->SetAt(index + i, c4_Cursor(view.seq_, i));
}

void c4_View::RemoveAt(int index, int count) { seq_->RemoveAt(index, count); }

void c4_View::SetAt(int index, const c4_RowRef& row) { seq_->SetAt(index, &row); }

bool c4_View::GetItem(int row, int column, c4_Bytes& out) const {
  if (column < 0 || column >= NumProperties()) return false;
  return seq_->Get(row, seq_->HandlerAt(column).PropId(), out);
}

void c4_View::SetItem(int row, int column, const c4_Bytes& value) const {
  if (column < 0 || column >= NumProperties()) return;
  seq_->Set(row, seq_->HandlerAt(column).Property(), value);
}

int c4_View::NumProperties() const { return seq_->NumHandlers(); }

c4_Property c4_View::NthProperty(int i) const { return seq_->HandlerAt(i).Property(); }

int c4_View::AddProperty(const c4_Property& prop) { return seq_->PropIndex(prop, true); }

int c4_View::FindPropIndexByName(const char* name) const {
  int n = NumProperties();
  for (int i = 0; i < n; ++i)
    if (c4_CompareNoCase(seq_->HandlerAt(i).Property().Name(), name) == 0) return i;
  return -1;
}

int c4_View::FindProperty(int propId) const { return seq_->PropIndex(propId); }

const char* c4_View::Description() const { return seq_->Description(); }

c4_View c4_View::Clone() const {
  c4_View view;
  int n = NumProperties();
  for (int i = 0; i < n; ++i) view.AddProperty(NthProperty(i));
  return view;
}

c4_View c4_View::Duplicate() const {
  c4_View view = Clone();
  view.InsertAt(0, *this);
  return view;
}

int c4_View::Compare(const c4_View& other) const {
  if (seq_ == other.seq_) return 0;
  int na = GetSize();
  int nb = other.GetSize();
  int n = std::min(na, nb);
  for (int i = 0; i < n; ++i) {
    int c = seq_->Compare(i, c4_Cursor(other.seq_, i));
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return na == nb ? 0 : (na > nb ? 1 : -1);
}

int c4_View::GetIndexOf(const c4_RowRef& row) const {
  return row.Sequence()->MapIndex(row.Index(), seq_);
}

int c4_View::RestrictSearch(const c4_RowRef& key, int& first, int& count) const {
  return seq_->NarrowSearch(&key, first, count) ? 0 : -1;
}

int c4_View::Find(const c4_RowRef& key, int start) const {
  c4_Row copy(key);  // the key may be a row of this very table
  int size = GetSize();
  int first = std::max(start, 0);
  int count = size - first;
  if (count <= 0 || !seq_->NarrowSearch(&copy, first, count)) return -1;
  // Narrowing may have changed both values, so they are clamped to the view: with size 10, first 8
  // and count 5, the scan ends before row 10, not 13.
  first = std::max(first, 0);
  int limit = std::min(size, first + std::max(count, 0));
  c4_Sequence& ks = *copy.Sequence();
  int nk = ks.NumHandlers();
  c4_Bytes value;
  for (int r = first; r < limit; ++r) {
    int k = 0;
    for (; k < nk; ++k) {
      c4_Handler& kh = ks.HandlerAt(k);
      seq_->GetFor(r, kh, value);
      // The copied key has a single row, hence index 0. One differing column rejects the row; a
      // key without columns matches the first row scanned.
      if (kh.Compare(0, value) != 0) break;
    }
    if (k == nk) return r;
  }
  return -1;
}

int c4_View::Search(const c4_RowRef& key) const {
  // Rows up to lo are less than key and rows from hi on are not. The starting bounds lie outside
  // the view and are never probed: with 3 rows the first probe is row 1, and an empty view returns
  // 0 at once.
  int lo = -1;
  int hi = GetSize();
  while (hi != lo + 1) {
    int mid = lo + (hi - lo) / 2;
    // Compares by this view's columns, whereas Locate compares by the key's.
    if (seq_->Compare(mid, &key) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

int c4_View::Locate(const c4_RowRef& key, int* pos) const {
  c4_Sequence& ks = *key.Sequence();
  int ki = key.Index();
  int size = GetSize();
  // First row that the key does not exceed.
  int lo = -1, hi = size;
  while (hi != lo + 1) {
    int mid = lo + (hi - lo) / 2;
    if (ks.Compare(ki, c4_Cursor(seq_, mid)) > 0)
      lo = mid;
    else
      hi = mid;
  }
  // Set before the match test, so the caller gets the insertion point even when the result is 0.
  if (pos) *pos = hi;
  if (hi == size || ks.Compare(ki, c4_Cursor(seq_, hi)) != 0) return 0;
  // First row that exceeds the key. The view is sorted, so it lies after
  // `first`: gallop from there (one probe for a unique key) to bracket it,
  // then halve the bracket.
  int first = hi;
  lo = first;
  hi = size;
  // With 20 rows and matches in rows 4 to 9, the probes are 5, 7 and 11; row 11 exceeds the key,
  // leaving lo 7 and hi 11. Halving then ends at hi 10, giving 6 matches.
  for (int step = 1; lo + step < size; step *= 2) {
    if (ks.Compare(ki, c4_Cursor(seq_, lo + step)) < 0) {
      hi = lo + step;
      break;
    }
    lo += step;
    // Stops before step doubles past the size; hi is still size, so the halving covers the rest.
    if (step > size / 2) break;
  }
  while (hi != lo + 1) {
    int mid = lo + (hi - lo) / 2;
    if (ks.Compare(ki, c4_Cursor(seq_, mid)) >= 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi - first;
}

bool c4_View::RelocateRows(int from, int count, c4_View& dest, int pos) {
  c4_HandlerSeq* src = dynamic_cast<c4_HandlerSeq*>(seq_);
  c4_HandlerSeq* dst = dynamic_cast<c4_HandlerSeq*>(dest.seq_);
  if (!src || !dst) return false;
  if (count < 0) count = GetSize() - from;
  if (pos < 0) pos = dest.GetSize();
  if (count <= 0) return true;
  c4_Row empty;
  dst->InsertAt(pos, &empty, count);
  // The inserted gap has pushed the source rows down. Moving 2 rows from 5 to 1 in one table, they
  // now start at 7.
  if (dst == src && pos <= from) from += count;
  for (int i = 0; i < count; ++i) src->ExchangeRows(from + i, *dst, pos + i);
  // After the exchange these are the empty rows, so removing them loses no values.
  src->RemoveAt(from, count);
  return true;
}
