// c4_RenameViewer.
#include "views/rename_viewer.h"

#include "views/viewer_access.h"

// Builds the template and columns_ in step, one entry each per visible column, so that reads and
// writes reach the right parent column even after a hidden one.
c4_RenameViewer::c4_RenameViewer(const c4_View& parent, const c4_Property& oldProp,
                                 const c4_Property& newProp)
    : parent_(parent) {
  // Only a rename that takes effect may hide a column; when the parent lacks oldProp, its newProp
  // column has to stay.
  bool renames = parent.FindProperty(oldProp.Id()) >= 0 && oldProp.Id() != newProp.Id();
  int n = parent.NumProperties();
  for (int i = 0; i < n; ++i) {
    c4_Property prop = parent.NthProperty(i);
    if (prop.Id() == oldProp.Id()) {
      template_.AddProperty(newProp);
    } else if (renames && prop.Id() == newProp.Id()) {
      continue;  // hidden behind the renamed column
    } else {
      template_.AddProperty(prop);
    }
    // With parent columns A, B, C and C renamed to A, the template is B, A and columns_ is 1, 2.
    columns_.push_back(i);
  }
}

c4_View c4_RenameViewer::GetTemplate() { return template_; }

int c4_RenameViewer::GetSize() { return parent_.GetSize(); }

bool c4_RenameViewer::GetItem(int row, int column, c4_Bytes& buf) {
  return c4_ReadColumn(parent_, row, columns_[column], template_.NthProperty(column).Type(), buf);
}

bool c4_RenameViewer::SetItem(int row, int column, const c4_Bytes& value) {
  return c4_WriteColumn(parent_, row, columns_[column], template_.NthProperty(column).Type(),
                        value);
}
