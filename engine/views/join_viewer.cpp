// c4_JoinViewer.
#include "views/join_viewer.h"

#include <cstdint>
#include <stdexcept>

#include "core/sequence.h"
#include "core/view.h"
#include "views/view_ops.h"
#include "views/viewer_access.h"

c4_JoinViewer::c4_JoinViewer(const c4_View& parent, const c4_View& keys, const c4_View& second,
                             bool outer)
    : parent_(parent), sorted_(c4_SortOn(second, keys)),
      template_(c4_MergedTemplate(parent, sorted_)), parentColumns_(parent.NumProperties()) {
  c4_View t1 = c4_Project(c4_SortOn(parent, keys), keys);
  c4_View t2 = c4_Project(sorted_, keys);
  c4_Sequence& s1 = *t1.Sequence();
  c4_Sequence& s2 = *t2.Sequence();
  int n1 = t1.GetSize();
  int n2 = t2.GetSize();
  int j = 0;
  for (int k = 0; k < n1;) {
    // A run of equal keys in the sorted parent meets the run of the same
    // key in the sorted second view: each of its rows pairs with each match.
    int run = 1;
    while (k + run < n1 && s1.Compare(k + run, c4_Cursor(&s1, k)) == 0) ++run;
    while (j < n2 && s1.Compare(k, c4_Cursor(&s2, j)) > 0) ++j;
    int first = j;
    while (j < n2 && s1.Compare(k, c4_Cursor(&s2, j)) == 0) ++j;
    int matches = j - first;
    int per = matches > 0 ? matches : (outer ? 1 : 0);
    // Runs multiply: two large views that share one key everywhere ask for
    // billions of rows. Past the engine's row limit the join is refused as a
    // whole, before anything is allocated for it (the binding reports "view
    // size is too large"), rather than cut short or left to exhaust memory.
    if (static_cast<int64_t>(base_.size()) + static_cast<int64_t>(run) * per > c4_View::kMaxRows)
      throw std::length_error("join result exceeds the row limit");
    for (int r = 0; r < run; ++r) {
      int o = s1.MapIndex(k + r, parent_.Sequence());
      for (int x = 0; x < per; ++x) {
        base_.push_back(o);
        sub_.push_back(matches > 0 ? first + x : -1);
      }
    }
    k += run;
  }
}

c4_View c4_JoinViewer::GetTemplate() { return template_; }

int c4_JoinViewer::GetSize() { return static_cast<int>(base_.size()); }

bool c4_JoinViewer::GetItem(int row, int column, c4_Bytes& buf) {
  if (row < 0 || row >= GetSize()) return false;
  c4_Property prop = template_.NthProperty(column);
  if (column < parentColumns_) return c4_ReadProperty(parent_, base_[row], prop, buf);
  if (sub_[row] < 0) return false;
  return c4_ReadProperty(sorted_, sub_[row], prop, buf);
}

