// c4_ProductViewer: the cartesian product of two views.
//
// Every row of the parent P combined with every row of the second view Q:
// all rows of Q for P's row 0, then for P's row 1, and so on, so the size is
// |P| x |Q|.  The columns are P's, then Q's columns that P lacks (a property
// both have is served by P).  Read-only: writes, insertions and removals
// are refused.
#pragma once

#include "views/custom_viewer.h"

class c4_ProductViewer : public c4_CustomViewer {
 public:
  c4_ProductViewer(const c4_View& parent, const c4_View& second);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 private:
  c4_View parent_;
  c4_View second_;
  c4_View template_;
  int parentColumns_;  // the template's leading columns served by the parent
};
