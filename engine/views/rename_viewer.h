// c4_RenameViewer: a parent view with one property under another name.
//
// Values and column positions are the parent's; only the renamed column's
// property (name and type) differs.  When the new name is one the parent
// already uses for another column, that other column is left out (the
// renamed column takes the name), so that every column keeps one name.
// Writes go to the parent; rows cannot be inserted or removed through it.
#pragma once

#include <vector>

#include "views/custom_viewer.h"

class c4_RenameViewer : public c4_CustomViewer {
 public:
  c4_RenameViewer(const c4_View& parent, const c4_Property& oldProp,
                  const c4_Property& newProp);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View template_;
  std::vector<int> columns_;  // template column -> parent column
};
