// c4_ParentViewer.
#include "views/parent_viewer.h"

#include "views/viewer_access.h"

// Values pass by column number between caller and parent, typed by the template cloned at
// construction, while size and values are fetched from the parent on each call.
c4_ParentViewer::c4_ParentViewer(const c4_View& parent)
    : parent_(parent), template_(parent.Clone()) {}

c4_View c4_ParentViewer::GetTemplate() { return template_; }

int c4_ParentViewer::GetSize() { return parent_.GetSize(); }

bool c4_ParentViewer::GetItem(int row, int column, c4_Bytes& buf) {
  return c4_ReadColumn(parent_, row, column, TypeOf(column), buf);
}

bool c4_ParentViewer::Holds(int row, int column, const c4_Bytes& value) {
  c4_Bytes current;
  // A failed read counts as not held, so SetItem goes on to Write.
  return c4_ReadColumn(parent_, row, column, TypeOf(column), current) && current == value;
}

bool c4_ParentViewer::Write(int row, int column, const c4_Bytes& value) {
  return c4_WriteColumn(parent_, row, column, TypeOf(column), value);
}
