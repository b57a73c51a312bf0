// c4_ReadOnlyViewer.
#include "views/read_only_viewer.h"

#include "core/sequence.h"
#include "views/viewer_access.h"

// Answers reads from the parent, using the column types of the template cloned at construction,
// and hands key searches to the parent's sequence.
c4_ReadOnlyViewer::c4_ReadOnlyViewer(const c4_View& parent)
    : parent_(parent), template_(parent.Clone()) {}

c4_View c4_ReadOnlyViewer::GetTemplate() { return template_; }

int c4_ReadOnlyViewer::GetSize() { return parent_.GetSize(); }

int c4_ReadOnlyViewer::Lookup(c4_Cursor key, int& count) {
  int first = 0;
  // The search starts with the whole parent as its candidate range.
  count = parent_.GetSize();
  if (parent_.Sequence()->NarrowSearch(key, first, count)) return first;
  return -1;
}

bool c4_ReadOnlyViewer::GetItem(int row, int column, c4_Bytes& buf) {
  return c4_ReadColumn(parent_, row, column, template_.NthProperty(column).Type(), buf);
}
