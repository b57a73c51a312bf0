// c4_JoinPropViewer.
#include "views/join_prop_viewer.h"

#include "core/row.h"
#include "core/value_ref.h"
#include "views/viewer_access.h"

// Flattens a parent by pairing each result row with a parent row and a subview row, both fixed in
// the constructor. Columns are chosen first and the pairs listed next; GetItem then only follows a
// pair to its source. Both stages fetch subviews through SubviewOf, which holds one at a time.
c4_JoinPropViewer::c4_JoinPropViewer(const c4_View& parent, const c4_Property& subview,
                                     bool outer)
    : parent_(parent), subview_(subview), subIndex_(parent.FindProperty(subview.Id())) {
  // A column of another type counts as absent: it stays an ordinary column and no row has a
  // subview.
  if (subIndex_ >= 0 && parent.NthProperty(subIndex_).Type() != 'V') subIndex_ = -1;
  int n = parent.NumProperties();
  for (int i = 0; i < n; ++i) {
    if (i == subIndex_ && parent.GetSize() > 0) {
      c4_View first = SubviewOf(0);
      int m = first.NumProperties();
      for (int j = 0; j < m; ++j) {
        c4_Property prop = first.NthProperty(j);
        if (parent.FindProperty(prop.Id()) >= 0 || template_.FindProperty(prop.Id()) >= 0)
          continue;
        template_.AddProperty(prop);
        fromSub_.push_back(true);
      }
    } else {
      template_.AddProperty(parent.NthProperty(i));
      fromSub_.push_back(false);
    }
  }
  int rows = parent.GetSize();
  for (int i = 0; i < rows; ++i) {
    int m = subIndex_ >= 0 ? SubviewOf(i).GetSize() : 0;
    // Subviews of 2, 0 and 1 rows give base_ 0, 0, 1, 2 and sub_ 0, 1, -1, 0; the inner form omits
    // the pair 1, -1.
    if (m == 0 && outer) {
      base_.push_back(i);
      sub_.push_back(-1);
    }
    for (int j = 0; j < m; ++j) {
      base_.push_back(i);
      sub_.push_back(j);
    }
  }
  cachedRow_ = -1;
  cached_ = c4_View();
}

// The reference is to the shared cache, so a call for a different row replaces the view it names.
c4_View& c4_JoinPropViewer::SubviewOf(int row) {
  if (row != cachedRow_) {
    cached_ = subIndex_ >= 0 && row < parent_.GetSize()
                  ? c4_ValueRef(c4_Cursor(parent_.Sequence(), row), parent_.NthProperty(subIndex_))
                        .GetView()
                  : c4_View();
    cachedRow_ = row;
  }
  return cached_;
}

c4_View c4_JoinPropViewer::GetTemplate() { return template_; }

int c4_JoinPropViewer::GetSize() { return static_cast<int>(base_.size()); }

bool c4_JoinPropViewer::GetItem(int row, int column, c4_Bytes& buf) {
  if (row < 0 || row >= GetSize()) return false;
  c4_Property prop = template_.NthProperty(column);
  // Read by property, since spliced-in subview columns can shift template positions away from the
  // parent's.
  if (!fromSub_[column]) return c4_ReadProperty(parent_, base_[row], prop, buf);
  if (sub_[row] < 0) return false;
  return c4_ReadProperty(SubviewOf(base_[row]), sub_[row], prop, buf);
}
