// c4_ReadOnlyViewer: a parent view that cannot be changed through it.
//
// Rows, columns and values are the parent's, in the parent's order; key
// searches are narrowed by the parent's own narrowing (so a read-only view
// over a hash view still finds rows by key quickly).  Writes, insertions
// and removals are refused.
#pragma once

#include "views/custom_viewer.h"

class c4_ReadOnlyViewer : public c4_CustomViewer {
 public:
  explicit c4_ReadOnlyViewer(const c4_View& parent);

  c4_View GetTemplate() override;
  int GetSize() override;
  // The parent's narrowing of the whole view; -1 (no narrowing) when the
  // parent finds no candidates.
  int Lookup(c4_Cursor key, int& count) override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 private:
  c4_View parent_;
  c4_View template_;
};
