// c4_RemapWithViewer: the rows of a parent view in the order a map names.
//
// Row r of the result is parent row v, where v is the 32-bit integer in
// column 0 of the map view's row r (0 when the map has no value there).
// The result has the parent's columns and as many rows as the map; values
// are read from and written to the parent.  Rows cannot be inserted or
// removed through it.
//
// Both views are held by handle, so later changes to either show through.
// A map entry that names no parent row reads as default values and refuses
// writes.
#pragma once

#include "views/custom_viewer.h"

class c4_RemapWithViewer : public c4_CustomViewer {
 public:
  c4_RemapWithViewer(const c4_View& parent, const c4_View& map);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;

 private:
  // The parent row that row r stands for, or -1 when there is none.
  int ParentRow(int r);

  c4_View parent_;
  c4_View map_;
  c4_View template_;  // the parent's columns, no rows
};

// parent remapped through map: what c4_View's RemapWith builds.
c4_View c4_RemapWith(const c4_View& parent, const c4_View& map);
