// The operations that build derived and computed views over a c4_View.
//
// Each returns a new view that reads through the given one and follows its
// later changes.  Derived views (sort, select, project) are derived
// sequences (views/sort_seq.h, filter_seq.h, project_seq.h); the others each
// wrap one custom viewer (views/*_viewer.h).  Nothing here changes the view
// it is given.  Like c4_View itself: one thread at a time.
//
// They live in views rather than as members of c4_View so that the core
// layer stands on its own: it neither declares nor needs anything above it.
#pragma once

#include "core/property.h"
#include "core/row.h"
#include "core/view.h"
#include "views/remap_viewer.h"  // c4_RemapWith: the rows a map names, in its order

// --- Derived views ---
// All columns ascending.
c4_View c4_Sort(const c4_View& view);
// On the columns of props, in their order; the remaining columns break ties.
c4_View c4_SortOn(const c4_View& view, const c4_View& props);
// As c4_SortOn; the columns of descending sort in reverse.
c4_View c4_SortOnReverse(const c4_View& view, const c4_View& props, const c4_View& descending);
// Rows equal to criterion in every property the criterion has.
c4_View c4_Select(const c4_View& view, const c4_RowRef& criterion);
// Rows between low and high (inclusive) in the properties each has.
c4_View c4_SelectRange(const c4_View& view, const c4_RowRef& low, const c4_RowRef& high);
// The columns of props that view has, in props' order.
c4_View c4_Project(const c4_View& view, const c4_View& props);
// All columns except those of props.
c4_View c4_ProjectWithout(const c4_View& view, const c4_View& props);

// --- Computed views (those that allow changes pass them on) ---
// Rows first, first + |step|, ... below limit (limit < 0: view's size,
// followed as it grows); a negative step runs backwards.  Writable; rows
// can be inserted and removed only with step 1.  A step of 0 is taken as 1.
c4_View c4_Slice(const c4_View& view, int first, int limit = -1, int step = 1);
// Every row of view combined with every row of other (read-only).
c4_View c4_Product(const c4_View& view, const c4_View& other);
// Row r of view beside row r of other; changes reach both.
c4_View c4_Pair(const c4_View& view, const c4_View& other);
// view's rows, then other's (view's columns only).
c4_View c4_Concat(const c4_View& view, const c4_View& other);
// The column of oldProp shown as newProp.
c4_View c4_Rename(const c4_View& view, const c4_Property& oldProp, const c4_Property& newProp);
// One row per distinct key (keys' properties), in key order, with the
// group's rows (without the keys) in a V property named as subview.
c4_View c4_GroupBy(const c4_View& view, const c4_View& keys, const c4_Property& subview);
// As c4_GroupBy, with the group's row count in an I property named as count.
c4_View c4_Counts(const c4_View& view, const c4_View& keys, const c4_Property& count);
// One row per row of the subviews under subview (flattened); with outer,
// rows with an empty subview appear once.
c4_View c4_JoinProp(const c4_View& view, const c4_Property& subview, bool outer = false);
// view's rows joined with other's rows of equal keys (keys' properties), in
// key order; with outer, rows without a match appear once.
c4_View c4_Join(const c4_View& view, const c4_View& keys, const c4_View& other, bool outer = false);

// --- Index views: view's rows in its own order, found by key ---
// Refuses all changes; searches use view's narrowing.
c4_View c4_ReadOnly(const c4_View& view);
// Unique keys (the first numKeys columns) through the hash map view map.
c4_View c4_Hash(const c4_View& view, const c4_View& map, int numKeys = 1);
// view is a block table (a V property _B); the view of its rows.
c4_View c4_Blocked(const c4_View& view);
// Kept in order of its first numKeys columns, with unique keys.
c4_View c4_Ordered(const c4_View& view, int numKeys = 1);
// Kept in order of props (its leading columns); map lists the rows in that
// order.
c4_View c4_Indexed(const c4_View& view, const c4_View& map, const c4_View& props,
                   bool unique = false);

// --- Set operations (rows compared by view's properties) ---
// One row per distinct row, in key order.
c4_View c4_Unique(const c4_View& view);
// Distinct rows of both views.
c4_View c4_Union(const c4_View& view, const c4_View& other);
// Rows occurring exactly twice in c4_Concat(view, other): for views without
// duplicate rows, the rows in both.
c4_View c4_Intersect(const c4_View& view, const c4_View& other);
// Rows occurring exactly once in c4_Concat(view, other): the symmetric
// difference.
c4_View c4_Different(const c4_View& view, const c4_View& other);
// view's rows that do not occur in other.
c4_View c4_Minus(const c4_View& view, const c4_View& other);
