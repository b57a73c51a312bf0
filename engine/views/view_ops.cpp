// The operations that build derived and computed views: sorting, selecting
// and projecting through derived sequences, and the rest each wrapping one
// custom viewer in a custom sequence.  The set operations are composed here
// from Concat, Counts, Select and ProjectWithout.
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
#include "views/view_ops.h"

namespace {

// Builds the viewer in place from the forwarded arguments and hands its ownership to the custom
// sequence behind the returned view, so each operation below only names its viewer type and passes
// its arguments on.
template <typename Viewer, typename... Args>
c4_View Make(Args&&... args) {
  return c4_ViewOfViewer(std::make_unique<Viewer>(std::forward<Args>(args)...));
}

// The temporary row count of the set operations.
c4_Property CountProperty() { return c4_Property('I', "#N#"); }

// Rows of this view's properties occurring exactly `times` times in c.
c4_View Occurring(const c4_View& self, const c4_View& c, int times) {
  // Grouping c by self's columns gives one row per distinct row with its number of occurrences. If
  // c holds 7, 7, 9, then times 2 leaves 7 and times 1 leaves 9.
  c4_Property count = CountProperty();
  c4_View n = c4_Counts(c, self.Clone(), count);
  c4_Row criterion;
  // The count is the criterion's only property, so the selection ignores the key columns.
  c4_ValueRef(&criterion, count).SetInt(times);
  return c4_ProjectWithout(c4_Select(n, criterion), c4_View(count));
}

}  // namespace

// With first 1 and limit 10, step 3 shows parent rows 1, 4, 7 and step -3 shows 7, 4, 1.
c4_View c4_Slice(const c4_View& view, int first, int limit, int step) {
  return Make<c4_SliceViewer>(view, first, limit, step);
}

c4_View c4_Product(const c4_View& view, const c4_View& other) {
  return Make<c4_ProductViewer>(view, other);
}

c4_View c4_Pair(const c4_View& view, const c4_View& other) {
  return Make<c4_PairViewer>(view, other);
}

c4_View c4_Concat(const c4_View& view, const c4_View& other) {
  return Make<c4_ConcatViewer>(view, other);
}

c4_View c4_Rename(const c4_View& view, const c4_Property& oldProp, const c4_Property& newProp) {
  return Make<c4_RenameViewer>(view, oldProp, newProp);
}

c4_View c4_GroupBy(const c4_View& view, const c4_View& keys, const c4_Property& subview) {
  return Make<c4_GroupByViewer>(view, keys, c4_Property('V', subview.Name()));
}

c4_View c4_Counts(const c4_View& view, const c4_View& keys, const c4_Property& count) {
  return Make<c4_GroupByViewer>(view, keys, c4_Property('I', count.Name()));
}

c4_View c4_JoinProp(const c4_View& view, const c4_Property& subview, bool outer) {
  return Make<c4_JoinPropViewer>(view, subview, outer);
}

c4_View c4_Join(const c4_View& view, const c4_View& keys, const c4_View& other, bool outer) {
  return Make<c4_JoinViewer>(view, keys, other, outer);
}

c4_View c4_ReadOnly(const c4_View& view) { return Make<c4_ReadOnlyViewer>(view); }

c4_View c4_Hash(const c4_View& view, const c4_View& map, int numKeys) {
  return Make<c4_HashViewer>(view, map, numKeys);
}

c4_View c4_Blocked(const c4_View& view) { return Make<c4_BlockedViewer>(view); }

c4_View c4_Ordered(const c4_View& view, int numKeys) {
  return Make<c4_OrderedViewer>(view, numKeys);
}

c4_View c4_Indexed(const c4_View& view, const c4_View& map, const c4_View& props, bool unique) {
  return Make<c4_IndexedViewer>(view, map, props, unique);
}

c4_View c4_Unique(const c4_View& view) {
  c4_Property count = CountProperty();
  // Grouping on all of view's own columns folds equal rows into one; the count is needed only to
  // form the groups and is dropped again.
  return c4_ProjectWithout(c4_Counts(view, view.Clone(), count), c4_View(count));
}

c4_View c4_Union(const c4_View& view, const c4_View& other) {
  // Rows 1, 2 and 2, 3 concatenate to 1, 2, 2, 3, which folds to 1, 2, 3.
  return c4_Unique(c4_Concat(view, other));
}

c4_View c4_Intersect(const c4_View& view, const c4_View& other) {
  // A row present once in each view is counted twice in the concatenation. A repeat inside one
  // view counts the same way, so both inputs need distinct rows.
  return Occurring(view, c4_Concat(view, other), 2);
}

c4_View c4_Different(const c4_View& view, const c4_View& other) {
  return Occurring(view, c4_Concat(view, other), 1);
}

c4_View c4_Minus(const c4_View& view, const c4_View& other) {
  // For view 1, 2, 3 and other 2, 4 the difference is 1, 3, 4, and intersecting that with view
  // leaves 1, 3. This relies on distinct rows in both views.
  return c4_Intersect(view, c4_Different(view, other));
}

// --- Derived sequences ------------------------------------------------------

c4_View c4_Sort(const c4_View& view) { return c4_View(new c4_SortSeq(*view.Sequence(), nullptr)); }

// c4_SortSeq compares all columns from left to right, so the order of the projection's columns is
// the key order. Sorting columns A, B, C on C compares C first.
c4_View c4_SortOn(const c4_View& view, const c4_View& props) {
  // The projection puts the key columns first; the sort holds it.
  return c4_View(new c4_SortSeq(
      *new c4_ProjectSeq(*view.Sequence(), *props.Sequence(), true, nullptr), nullptr));
}

c4_View c4_SortOnReverse(const c4_View& view, const c4_View& props, const c4_View& descending) {
  // Descending columns are matched by property id over the whole projection, so one that is
  // missing from props still reverses its tie-break. The sort copies the ids when it is built, so
  // later changes to descending have no effect.
  return c4_View(
      new c4_SortSeq(*new c4_ProjectSeq(*view.Sequence(), *props.Sequence(), true, nullptr),
                     descending.Sequence()));
}

c4_View c4_Select(const c4_View& view, const c4_RowRef& criterion) {
  // One row as both inclusive bounds turns the range test into equality.
  return c4_View(new c4_FilterSeq(*view.Sequence(), &criterion, &criterion));
}

c4_View c4_SelectRange(const c4_View& view, const c4_RowRef& low, const c4_RowRef& high) {
  return c4_View(new c4_FilterSeq(*view.Sequence(), &low, &high));
}

c4_View c4_Project(const c4_View& view, const c4_View& props) {
  return c4_View(new c4_ProjectSeq(*view.Sequence(), *props.Sequence(), false, nullptr));
}

c4_View c4_ProjectWithout(const c4_View& view, const c4_View& props) {
  // The view serves as its own column list, which keeps every column in place except those the
  // last argument excludes.
  return c4_View(new c4_ProjectSeq(*view.Sequence(), *view.Sequence(), false, props.Sequence()));
}
