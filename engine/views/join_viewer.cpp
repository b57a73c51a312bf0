// c4_JoinViewer.
#include "views/join_viewer.h"

#include "core/sequence.h"
#include "views/viewer_access.h"

c4_JoinViewer::c4_JoinViewer(const c4_View& parent, const c4_View& keys, const c4_View& second,
                             bool outer)
    : parent_(parent), sorted_(second.SortOn(keys)),
      template_(c4_MergedTemplate(parent, sorted_)), parentColumns_(parent.NumProperties()) {
  c4_View t1 = parent.SortOn(keys).Project(keys);
  c4_View t2 = sorted_.Project(keys);
  c4_Sequence& s1 = *t1.Sequence();
  c4_Sequence& s2 = *t2.Sequence();
  int n1 = t1.GetSize();
  int n2 = t2.GetSize();
  int j = 0;
  int n = 0;  // matches of the previous row
  for (int k = 0; k < n1; ++k) {
    int o = s1.MapIndex(k, parent_.Sequence());
    if (k > 0 && s1.Compare(k, c4_Cursor(&s1, k - 1)) == 0) {
      int e = static_cast<int>(sub_.size());
      for (int x = 0; x < n; ++x) {
        base_.push_back(o);
        sub_.push_back(sub_[e - n + x]);
      }
      continue;
    }
    while (j < n2 && s1.Compare(k, c4_Cursor(&s2, j)) > 0) ++j;
    bool match = j < n2 && s1.Compare(k, c4_Cursor(&s2, j)) == 0;
    n = 0;
    if (match) {
      do {
        base_.push_back(o);
        sub_.push_back(j);
        ++n;
        ++j;
      } while (j < n2 && s2.Compare(j, c4_Cursor(&s2, j - 1)) == 0);
    } else if (outer) {
      base_.push_back(o);
      sub_.push_back(-1);
      n = 1;
    }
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

