// c4_SliceViewer: every step-th row of a parent view within [first, limit).
//
// The slice has the parent's columns.  Its rows are parent rows first,
// first + |step|, ... below the limit; a negative step runs the same rows
// backwards from the last of them (first 0, limit 10, step -2 gives rows
// 8, 6, 4, 2, 0).  A negative limit means "the parent's current size", so
// such a slice follows the parent as it grows; a limit beyond the parent's
// size is cut to it.
//
// Values are read from and written to the parent.  Rows can be inserted and
// removed only when the step is 1; the limit then moves with them.
#pragma once

#include "views/custom_viewer.h"

class c4_SliceViewer : public c4_CustomViewer {
 public:
  // A step of 0 is taken as 1.
  c4_SliceViewer(const c4_View& parent, int first, int limit, int step);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;
  bool InsertRows(int pos, c4_Cursor value, int count) override;
  bool RemoveRows(int pos, int count) override;

 private:
  // The parent row that slice row r stands for.
  int ParentRow(int r);

  c4_View parent_;
  c4_View template_;
  int first_;
  int limit_;  // < 0: the parent's size
  int step_;
};
