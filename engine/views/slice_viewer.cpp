// c4_SliceViewer.
#include "views/slice_viewer.h"

#include <algorithm>

#include "core/row.h"
#include "views/viewer_access.h"

// Maps slice rows to parent rows by arithmetic on first_, limit_ and step_, with no stored list.
// GetSize works from the parent's current size, and ParentRow depends on it when the step is
// negative. Inserts and removals adjust a fixed limit_ along with the parent's rows.
c4_SliceViewer::c4_SliceViewer(const c4_View& parent, int first, int limit, int step)
    : parent_(parent), template_(parent.Clone()), first_(first), limit_(limit),
      step_(step == 0 ? 1 : step) {}

c4_View c4_SliceViewer::GetTemplate() { return template_; }

int c4_SliceViewer::GetSize() {
  int size = parent_.GetSize();
  // A limit past the parent's end would name rows that are not there.
  int limit = limit_ >= 0 ? std::min(limit_, size) : size;
  // A first_ at or past the limit makes m equal first_, so the size comes out as (step - 1) /
  // step, which is 0.
  int m = std::max(limit, first_);
  int step = step_ < 0 ? -step_ : step_;
  // Rounds up: first 2, limit 10, step 3 gives (3 + 10 - 2 - 1) / 3 = 3, for rows 2, 5 and 8.
  return (step + m - first_ - 1) / step;
}

int c4_SliceViewer::ParentRow(int r) {
  if (step_ > 0) return first_ + step_ * r;
  // With first 0, step -2 and 5 rows, row 0 gives -2 * (0 - 5 + 1) = 8 and row 4 gives 0.
  return first_ + step_ * (r - GetSize() + 1);
}

bool c4_SliceViewer::GetItem(int row, int column, c4_Bytes& buf) {
  return c4_ReadColumn(parent_, ParentRow(row), column, template_.NthProperty(column).Type(),
                       buf);
}

bool c4_SliceViewer::SetItem(int row, int column, const c4_Bytes& value) {
  return c4_WriteColumn(parent_, ParentRow(row), column, template_.NthProperty(column).Type(),
                        value);
}

bool c4_SliceViewer::InsertRows(int pos, c4_Cursor value, int count) {
  // An empty insert succeeds at step 1 and is refused at other steps.
  if (step_ != 1 || count <= 0) return step_ == 1;
  int at = pos + first_;
  if (at < 0 || at > parent_.GetSize()) return false;
  c4_Row row(*value);  // the source may be a row of this slice
  if (limit_ >= 0) limit_ += count;
  parent_.InsertAt(at, row, count);
  return true;
}

bool c4_SliceViewer::RemoveRows(int pos, int count) {
  if (step_ != 1 || count <= 0) return step_ == 1;
  int at = pos + first_;
  if (at < 0 || at + count > parent_.GetSize()) return false;
  if (limit_ >= 0) limit_ -= count;
  parent_.RemoveAt(at, count);
  return true;
}
