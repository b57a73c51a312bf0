// c4_PairViewer: two views side by side, row by row.
//
// Row r holds the parent P's row r and the second view Q's row r; the
// columns are P's, then Q's columns that P lacks.  The size is P's: a row
// that Q does not have reads as default values in Q's columns and refuses
// writes there.  Writes go to the view that serves the column; insertions
// and removals are made in P and then in Q (within Q's rows).
#pragma once

#include "views/custom_viewer.h"

class c4_PairViewer : public c4_CustomViewer {
 public:
  c4_PairViewer(const c4_View& parent, const c4_View& second);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

 private:
  // The view serving a template column.
  c4_View& Source(int column) { return column < parentColumns_ ? parent_ : second_; }

  c4_View parent_;
  c4_View second_;
  c4_View template_;
  int parentColumns_;  // the template's leading columns served by the parent
};
