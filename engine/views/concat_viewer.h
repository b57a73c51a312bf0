// c4_ConcatViewer: the rows of a parent view followed by those of a second.
//
// The columns are the parent's only; the second view's rows are read by
// property id, and a column the second view lacks reads as the type's
// default value there (and refuses writes).  Writes go to the view holding
// the row; rows cannot be inserted or removed through it.
#pragma once

#include "views/custom_viewer.h"

class c4_ConcatViewer : public c4_CustomViewer {
 public:
  c4_ConcatViewer(const c4_View& parent, const c4_View& second);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;
  bool SetItem(int row, int column, const c4_Bytes& value) override;

 private:
  c4_View parent_;
  c4_View second_;
  c4_View template_;
};
