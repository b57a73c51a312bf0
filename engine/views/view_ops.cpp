// The c4_View operations that build computed views: sorting, selecting and
// projecting through derived sequences, and the rest each wrapping one
// custom viewer in a custom sequence.  The set operations are composed here from
// Concat, Counts, Select and ProjectWithout.
#include <memory>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "views/blocked_viewer.h"
#include "views/concat_viewer.h"
#include "views/custom_viewer.h"
#include "views/filter_seq.h"
#include "views/group_by_viewer.h"
#include "views/hash_viewer.h"
#include "views/indexed_viewer.h"
#include "views/join_prop_viewer.h"
#include "views/join_viewer.h"
#include "views/ordered_viewer.h"
#include "views/pair_viewer.h"
#include "views/product_viewer.h"
#include "views/project_seq.h"
#include "views/read_only_viewer.h"
#include "views/remap_viewer.h"
#include "views/rename_viewer.h"
#include "views/slice_viewer.h"
#include "views/sort_seq.h"

namespace {

// The viewer is built straight from the forwarded arguments and passed on in a unique_ptr, so
// c4_ViewOfViewer becomes its sole owner.
template <typename Viewer, typename... Args>
c4_View Make(Args&&... args) {
  return c4_ViewOfViewer(std::make_unique<Viewer>(std::forward<Args>(args)...));
}

// The temporary row count of the set operations.
c4_Property CountProperty() { return c4_Property('I', "#N#"); }

// Rows of this view's properties occurring exactly `times` times in c.
c4_View Occurring(const c4_View& self, const c4_View& c, int times) {
  // Groups c by self's columns with a count for each group, keeps the groups whose count equals
  // times, then drops the count column. With self {1, 2} and c = 1, 2, 2, 3, the counts are 1:1,
  // 2:2, 3:1, so times 2 leaves {2} and times 1 leaves {1, 3}.
  c4_Property count = CountProperty();
  c4_View n = c.Counts(self.Clone(), count);
  c4_Row criterion;
  // The row carries the count alone, so no other column takes part in the selection. It is a local
  // that ends with this call while the returned view lives on, so the filter must hold on to
  // whatever it needs from it.
  c4_ValueRef(&criterion, count).SetInt(times);
  return n.Select(criterion).ProjectWithout(c4_View(count));
}

}  // namespace

c4_View c4_View::Slice(int first, int limit, int step) const {
  return Make<c4_SliceViewer>(*this, first, limit, step);
}

c4_View c4_View::Product(const c4_View& view) const {
  return Make<c4_ProductViewer>(*this, view);
}

c4_View c4_View::RemapWith(const c4_View& map) const { return c4_RemapWith(*this, map); }

c4_View c4_View::Pair(const c4_View& view) const { return Make<c4_PairViewer>(*this, view); }

c4_View c4_View::Concat(const c4_View& view) const {
  return Make<c4_ConcatViewer>(*this, view);
}

c4_View c4_View::Rename(const c4_Property& oldProp, const c4_Property& newProp) const {
  return Make<c4_RenameViewer>(*this, oldProp, newProp);
}

// Only the name of subview is used; the type is forced to 'V'. Counts builds the same viewer with
// type 'I', so the property's type is what tells it to collect rows or to count them.
c4_View c4_View::GroupBy(const c4_View& keys, const c4_Property& subview) const {
  return Make<c4_GroupByViewer>(*this, keys, c4_Property('V', subview.Name()));
}

c4_View c4_View::Counts(const c4_View& keys, const c4_Property& count) const {
  return Make<c4_GroupByViewer>(*this, keys, c4_Property('I', count.Name()));
}

c4_View c4_View::JoinProp(const c4_Property& subview, bool outer) const {
  return Make<c4_JoinPropViewer>(*this, subview, outer);
}

c4_View c4_View::Join(const c4_View& keys, const c4_View& view, bool outer) const {
  return Make<c4_JoinViewer>(*this, keys, view, outer);
}

c4_View c4_View::ReadOnly() const { return Make<c4_ReadOnlyViewer>(*this); }

c4_View c4_View::Hash(const c4_View& map, int numKeys) const {
  return Make<c4_HashViewer>(*this, map, numKeys);
}

c4_View c4_View::Blocked() const { return Make<c4_BlockedViewer>(*this); }

c4_View c4_View::Ordered(int numKeys) const { return Make<c4_OrderedViewer>(*this, numKeys); }

c4_View c4_View::Indexed(const c4_View& map, const c4_View& props, bool unique) const {
  return Make<c4_IndexedViewer>(*this, map, props, unique);
}

// Grouping by all of the view's own columns leaves one row for each distinct row: 1, 2, 2 becomes
// 1, 2. The count is needed only to form the groups and is projected away.
c4_View c4_View::Unique() const {
  c4_Property count = CountProperty();
  return Counts(Clone(), count).ProjectWithout(c4_View(count));
}

c4_View c4_View::Union(const c4_View& view) const { return Concat(view).Unique(); }

// A count of 2 in the concatenation stands for "in both views". This presumes that neither view
// holds duplicates, since a row found twice in one of them also counts 2.
c4_View c4_View::Intersect(const c4_View& view) const {
  return Occurring(*this, Concat(view), 2);
}

// Symmetric difference: a row counted once is in just one of the two views. {1, 2} and {2, 3} give
// {1, 3}.
c4_View c4_View::Different(const c4_View& view) const {
  return Occurring(*this, Concat(view), 1);
}

// Different leaves the rows found in one view only, and intersecting with this view discards those
// that came from the other. For {1, 2} minus {2, 3}, Different gives {1, 3} and the intersection
// leaves {1}.
c4_View c4_View::Minus(const c4_View& view) const { return Intersect(Different(view)); }

// --- Derived sequences ------------------------------------------------------

c4_View c4_View::Sort() const { return c4_View(new c4_SortSeq(*seq_, nullptr)); }

c4_View c4_View::SortOn(const c4_View& props) const {
  // The projection puts the key columns first; the sort holds it.
  return c4_View(new c4_SortSeq(*new c4_ProjectSeq(*seq_, *props.seq_, true, nullptr), nullptr));
}

// A property in descending need not be in props: the remaining columns are tie-breaking keys too,
// and one listed there sorts in reverse as well.
c4_View c4_View::SortOnReverse(const c4_View& props, const c4_View& descending) const {
  return c4_View(
      new c4_SortSeq(*new c4_ProjectSeq(*seq_, *props.seq_, true, nullptr), descending.seq_));
}

// An exact match is a range whose low and high bounds are the same row, so it depends on the
// filter including both ends.
c4_View c4_View::Select(const c4_RowRef& criterion) const {
  return c4_View(new c4_FilterSeq(*seq_, &criterion, &criterion));
}

c4_View c4_View::SelectRange(const c4_RowRef& low, const c4_RowRef& high) const {
  return c4_View(new c4_FilterSeq(*seq_, &low, &high));
}

c4_View c4_View::Project(const c4_View& props) const {
  return c4_View(new c4_ProjectSeq(*seq_, *props.seq_, false, nullptr));
}

// The view's own sequence serves as the list of columns to keep, and props names those to leave
// out.
c4_View c4_View::ProjectWithout(const c4_View& props) const {
  return c4_View(new c4_ProjectSeq(*seq_, *seq_, false, props.seq_));
}
