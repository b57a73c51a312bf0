// c4_ParentViewer: what the index viewers (hash, ordered, indexed) share.
//
// Each shows the rows of one parent view with the parent's own columns and
// keeps an index over them; it reads every value straight from the parent
// and writes there too, once it has seen to what its index needs.  This
// base holds the parent and its columns, answers the reads, and offers the
// two steps every write starts with.
//
// Ownership and threads as for every custom viewer (custom_viewer.h).
#pragma once

#include "core/bytes.h"
#include "core/view.h"
#include "views/custom_viewer.h"

class c4_ParentViewer : public c4_CustomViewer {
 public:
  explicit c4_ParentViewer(const c4_View& parent);

  // The parent's columns, without rows.
  c4_View GetTemplate() override;
  // The parent's row count.
  int GetSize() override;
  // The parent's value at (row, column); false when it has none there.
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 protected:
  // Whether the parent's (row, column) holds value already, so that
  // writing it would change nothing (and an index need not move the row).
  bool Holds(int row, int column, const c4_Bytes& value);
  // Writes value to the parent's (row, column); whether it was written.
  bool Write(int row, int column, const c4_Bytes& value);
  // The type of the template's column.
  char TypeOf(int column) const { return template_.NthProperty(column).Type(); }

  c4_View parent_;    // the rows shown
  c4_View template_;  // the parent's columns, without rows
};
