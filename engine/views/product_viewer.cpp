// c4_ProductViewer.
#include "views/product_viewer.h"

#include <climits>

#include "views/viewer_access.h"

c4_ProductViewer::c4_ProductViewer(const c4_View& parent, const c4_View& second)
    : parent_(parent), second_(second), template_(c4_MergedTemplate(parent, second)),
      parentColumns_(parent.NumProperties()) {}

c4_View c4_ProductViewer::GetTemplate() { return template_; }

int c4_ProductViewer::GetSize() {
  long n = static_cast<long>(parent_.GetSize()) * second_.GetSize();
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);  // rows are counted in an int
}

bool c4_ProductViewer::GetItem(int row, int column, c4_Bytes& buf) {
  int n = second_.GetSize();
  if (n <= 0) return false;
  c4_Property prop = template_.NthProperty(column);
  // Columns are told apart by the template fixed at construction: columns
  // the parent gains later must not shift the second view's columns.
  if (column < parentColumns_) return c4_ReadProperty(parent_, row / n, prop, buf);
  return c4_ReadProperty(second_, row % n, prop, buf);
}
