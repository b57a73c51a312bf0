// c4_JoinPropViewer: a view flattened by one of its subview properties.
//
// Each row of the parent P is repeated once per row of its subview under
// the property V, and the subview's columns take the place of V's column
// (the subview columns are those of row 0's subview, so an empty parent
// keeps V itself).  With the outer form a row whose subview is empty
// appears once, its subview columns reading as default values; with the
// inner form it disappears.  A parent without V is taken as having only
// empty subviews.
//
// A subview column whose property P also has is left out: P's column
// serves it, so every column keeps one name.
//
// The row lists are made once, at construction.  Read-only: writes,
// insertions and removals are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "core/property.h"
#include "views/custom_viewer.h"

class c4_JoinPropViewer : public c4_CustomViewer {
 public:
  c4_JoinPropViewer(const c4_View& parent, const c4_Property& subview, bool outer);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 private:
  // The subview of parent row `row` (cached: values read from it must stay
  // valid until the next read).
  c4_View& SubviewOf(int row);

  c4_View parent_;
  c4_Property subview_;
  int subIndex_;              // V's column in the parent, -1 when absent
  c4_View template_;
  std::vector<bool> fromSub_;  // per template column: served by the subview
  std::vector<int32_t> base_;  // per row: the parent row
  std::vector<int32_t> sub_;   // per row: the subview row, -1 for none
  int cachedRow_ = -1;
  c4_View cached_;
};
