// c4_ConcatViewer.
#include "views/concat_viewer.h"

#include "views/viewer_access.h"

c4_ConcatViewer::c4_ConcatViewer(const c4_View& parent, const c4_View& second)
    : parent_(parent), second_(second), template_(parent.Clone()) {}

c4_View c4_ConcatViewer::GetTemplate() { return template_; }

int c4_ConcatViewer::GetSize() { return parent_.GetSize() + second_.GetSize(); }

bool c4_ConcatViewer::GetItem(int row, int column, c4_Bytes& buf) {
  // The column number counts template_'s columns; the property finds the same column in second_,
  // whose order may differ.
  c4_Property prop = template_.NthProperty(column);
  int n = parent_.GetSize();
  if (row < n) return c4_ReadProperty(parent_, row, prop, buf);
  // With 3 parent rows, row 4 is row 1 of second_.
  return c4_ReadProperty(second_, row - n, prop, buf);
}

bool c4_ConcatViewer::SetItem(int row, int column, const c4_Bytes& value) {
  c4_Property prop = template_.NthProperty(column);
  // Taken at each call, as in GetItem, so a parent that grew or shrank moves the boundary.
  int n = parent_.GetSize();
  if (row < n) return c4_WriteProperty(parent_, row, prop, value);
  return c4_WriteProperty(second_, row - n, prop, value);
}
