// c4_GroupByViewer: one row per distinct key of a parent view.
//
// The parent's rows are sorted on the key properties (SortOn); a scan of
// the sorted keys marks each row whose keys differ from the row before it,
// and each marked row starts a group.  The result has the key columns and
// one result column:
//   - an `I` result property holds the group's row count (Counts);
//   - a `V` result property holds the group's rows without the key columns
//     (GroupBy): a slice of the sorted rows, projected.
// Groups come in key order.  The groups are found once, at construction;
// later changes to the parent change the values read but not the groups.
// Read-only: writes, insertions and removals are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "core/property.h"
#include "views/custom_viewer.h"

class c4_GroupByViewer : public c4_CustomViewer {
 public:
  c4_GroupByViewer(const c4_View& parent, const c4_View& keys, const c4_Property& result);

  c4_View GetTemplate() override;
  int GetSize() override;
  bool GetItem(int row, int column, c4_Bytes& buf) override;

 private:
  // Marks the rows of [lo, hi) of the sorted key projection whose keys
  // differ from the row before; returns how many it marked.
  int ScanTransitions(c4_Sequence& keys, int lo, int hi, std::vector<uint8_t>& flags);

  c4_View parent_;
  c4_View keys_;
  c4_View sorted_;   // parent sorted on the keys
  c4_View last_;     // the subview handed out last (its address must stay valid)
  c4_Property result_;
  c4_View template_;
  std::vector<int32_t> map_;  // first sorted row of each group, then the row count
};
