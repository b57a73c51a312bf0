// c4_JoinViewer: the rows of a parent view joined with a second view on
// key properties.
//
// The second view Q is sorted on the keys (kept as A); the parent P's rows
// are taken in key order, each followed by its matches in A's order: one
// result row per (P row, matching A row).  With the outer form a P row
// without matches appears once, its second-view columns reading as default
// values; with the inner form it disappears.  Rows of P that share a key
// get the same matches.  The columns are P's, then A's columns that P
// lacks.  Keys compare property by property in the key view's order, each
// by its type's rule.
//
// The row lists are made once, at construction.  Read-only: writes,
// insertions and removals are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "views/custom_viewer.h"

class c4_JoinViewer : public c4_CustomViewer {
 public:
  c4_JoinViewer(const c4_View& parent, const c4_View& keys, const c4_View& second, bool outer);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 private:
  c4_View parent_;
  c4_View sorted_;   // the second view sorted on the keys (A)
  c4_View template_;
  int parentColumns_;
  std::vector<int32_t> base_;  // per row: the parent row
  std::vector<int32_t> sub_;   // per row: the row of A, -1 for none
};
