// c4_PairViewer.
#include "views/pair_viewer.h"

#include <algorithm>

#include "views/viewer_access.h"

c4_PairViewer::c4_PairViewer(const c4_View& parent, const c4_View& second)
    : parent_(parent), second_(second), template_(c4_MergedTemplate(parent, second)),
      parentColumns_(parent.NumProperties()) {}

c4_View c4_PairViewer::GetTemplate() { return template_; }

int c4_PairViewer::GetSize() { return parent_.GetSize(); }

bool c4_PairViewer::GetItem(int row, int column, c4_Bytes& buf) {
  return c4_ReadProperty(Source(column), row, template_.NthProperty(column), buf);
}

bool c4_PairViewer::SetItem(int row, int column, const c4_Bytes& value) {
  return c4_WriteProperty(Source(column), row, template_.NthProperty(column), value);
}

bool c4_PairViewer::InsertRows(int pos, c4_Cursor value, int count) {
  if (count <= 0 || pos < 0 || pos > parent_.GetSize()) return false;
  // The source row may belong to this pair: copy it before either view moves.
  c4_Row row(*value);
  parent_.InsertAt(pos, row, count);
  // A second view shorter than the parent takes the rows at its own end.
  second_.InsertAt(std::min(pos, second_.GetSize()), row, count);
  return true;
}

bool c4_PairViewer::RemoveRows(int pos, int count) {
  if (count <= 0 || pos < 0 || pos + count > parent_.GetSize()) return false;
  parent_.RemoveAt(pos, count);
  int n = std::min(count, second_.GetSize() - pos);
  if (n > 0) second_.RemoveAt(pos, n);
  return true;
}
