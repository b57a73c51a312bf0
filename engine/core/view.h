// c4_View: the handle through which everything outside the engine core works
// with tables.
//
// A view holds one reference on a c4_Sequence: copying shares the sequence,
// assignment re-points it, destruction drops the reference.  Two views are
// the same table when they hold the same sequence (Sequence()).
//
// Direct operations forward to the sequence; searches compare by the rules of
// each property's type (handler.h: strings without regard to case, floats by
// value).  Query operations return a new view on a derived sequence over this
// one (filter, sort, project); derived views attach themselves as dependents
// of the table and so follow its later changes.
//
// Row indexes given to GetItem, SetItem, SetAt, RemoveAt and InsertAt must lie
// within the view: callers check.  Properties a view lacks read as their
// type's default value.  One thread at a time.
#pragma once

#include "core/cursor.h"
#include "core/row.h"
#include "core/sequence.h"

class c4_Bytes;
class c4_Property;

class c4_View {
 public:
  // A new empty in-memory table: no persistence, no structure, no columns.
  c4_View();
  // The given sequence; a new empty in-memory table when seq is null.
  explicit c4_View(c4_Sequence* seq);
  // A new empty in-memory table with one column.
  explicit c4_View(const c4_Property& prop);
  c4_View(const c4_View& src);
  c4_View& operator=(const c4_View& src);
  ~c4_View();

  c4_Sequence* Sequence() const { return seq_; }

  // The most rows a view may hold: a column of 8 bytes per row (L, D)
  // then still fits the 32-bit byte count of a column.  Callers keep row
  // counts within it.
  static constexpr int kMaxRows = 0x7fffffff / 8;

  // --- Rows ---
  int GetSize() const;
  // Appends empty rows or removes rows from the end.
  void SetSize(int n);
  c4_RowRef GetAt(int index) const { return c4_RowRef(c4_Cursor(seq_, index)); }
  c4_RowRef operator[](int index) const { return GetAt(index); }
  // Inserts a copy of row at the end; returns its index.
  int Add(const c4_RowRef& row);
  void InsertAt(int index, const c4_RowRef& row, int count = 1);
  // Inserts copies of all rows of view (nested tables are copied).
  void InsertAt(int index, const c4_View& view);
  void RemoveAt(int index, int count = 1);
  // Replaces all values of a row (adding missing columns).
  void SetAt(int index, const c4_RowRef& row);

  // --- Values by column index ---
  // False when the column is not there (index out of range).
  bool GetItem(int row, int column, c4_Bytes& out) const;
  void SetItem(int row, int column, const c4_Bytes& value) const;

  // --- Columns ---
  int NumProperties() const;
  // REQUIRES: 0 <= i < NumProperties().
  c4_Property NthProperty(int i) const;
  // The column index of prop, created with default values when missing.
  int AddProperty(const c4_Property& prop);
  // First column whose name equals name case-insensitively, else -1.
  int FindPropIndexByName(const char* name) const;
  // Column index of a property id, else -1.
  int FindProperty(int propId) const;
  // Structure description (stored tables only), else null.
  const char* Description() const;

  // A new empty in-memory view with the same properties in the same order.
  c4_View Clone() const;
  // A deep copy: Clone, then all rows inserted (nested tables copied).
  c4_View Duplicate() const;

  // --- Comparing and searching ---
  // Row by row over the common rows (this view's columns); at equal common
  // rows the view with more rows is greater.  0 for the same sequence.
  int Compare(const c4_View& other) const;
  // The row's index in this view, or -1 when it does not come from this
  // view's table.
  int GetIndexOf(const c4_RowRef& row) const;
  // 0 when rows matching key may exist in the (narrowed) range, -1 when none.
  int RestrictSearch(const c4_RowRef& key, int& first, int& count) const;
  // First row at or after start whose values equal every value of key, or -1.
  int Find(const c4_RowRef& key, int start = 0) const;
  // Binary search of a view sorted on the compared columns: the first row
  // not less than key (GetSize when every row is less).
  int Search(const c4_RowRef& key) const;
  // Binary search by key's columns: the number of rows equal to key, and in
  // *pos (when given) the first of them (or where it would be).
  int Locate(const c4_RowRef& key, int* pos = nullptr) const;

  // Moves count rows at from (count < 0: to the end) to dest at pos (pos < 0:
  // its end); values and nested tables change places.  False when either
  // view is not a stored table.
  bool RelocateRows(int from, int count, c4_View& dest, int pos);

  // --- Derived views (they read through this view and follow its changes) ---
  // All columns ascending.
  c4_View Sort() const;
  // On the columns of props, in their order; the remaining columns break ties.
  c4_View SortOn(const c4_View& props) const;
  // As SortOn; the columns of descending sort in reverse.
  c4_View SortOnReverse(const c4_View& props, const c4_View& descending) const;
  // Rows equal to criterion in every property the criterion has.
  c4_View Select(const c4_RowRef& criterion) const;
  // Rows between low and high (inclusive) in the properties each has.
  c4_View SelectRange(const c4_RowRef& low, const c4_RowRef& high) const;
  // The columns of props that this view has, in props' order.
  c4_View Project(const c4_View& props) const;
  // All columns except those of props.
  c4_View ProjectWithout(const c4_View& props) const;

  // --- Computed views (custom viewers, views/*_viewer.h) ---
  // They read through this view; those that allow changes pass them on.
  // Defined in views/view_ops.cpp.
  // Rows first, first + |step|, ... below limit (limit < 0: this view's
  // size, followed as it grows); a negative step runs backwards.  Writable;
  // rows can be inserted and removed only with step 1.  A step of 0 is
  // taken as 1.
  c4_View Slice(int first, int limit = -1, int step = 1) const;
  // Every row combined with every row of view (read-only).
  c4_View Product(const c4_View& view) const;
  // The rows whose numbers column 0 of map holds, in map's order.
  c4_View RemapWith(const c4_View& map) const;
  // Row r of this view beside row r of view; changes reach both.
  c4_View Pair(const c4_View& view) const;
  // This view's rows, then view's (this view's columns only).
  c4_View Concat(const c4_View& view) const;
  // The column of oldProp shown as newProp.
  c4_View Rename(const c4_Property& oldProp, const c4_Property& newProp) const;
  // One row per distinct key (keys' properties), in key order, with the
  // group's rows (without the keys) in a V property named as subview.
  c4_View GroupBy(const c4_View& keys, const c4_Property& subview) const;
  // As GroupBy, with the group's row count in an I property named as count.
  c4_View Counts(const c4_View& keys, const c4_Property& count) const;
  // One row per row of the subviews under subview (flattened); with outer,
  // rows with an empty subview appear once.
  c4_View JoinProp(const c4_Property& subview, bool outer = false) const;
  // Rows joined with view's rows of equal keys (keys' properties), in key
  // order; with outer, rows without a match appear once.
  c4_View Join(const c4_View& keys, const c4_View& view, bool outer = false) const;

  // --- Index views (views/*_viewer.h): this view's rows in its own order,
  // found by key ---
  // Refuses all changes; searches use this view's narrowing.
  c4_View ReadOnly() const;
  // Unique keys (the first numKeys columns) through the hash map view map.
  c4_View Hash(const c4_View& map, int numKeys = 1) const;
  // This view is a block table (a V property _B); the view of its rows.
  c4_View Blocked() const;
  // Kept in order of its first numKeys columns, with unique keys.
  c4_View Ordered(int numKeys = 1) const;
  // Kept in order of props (its leading columns); map lists the rows in
  // that order.
  c4_View Indexed(const c4_View& map, const c4_View& props, bool unique = false) const;

  // --- Set operations (rows compared by this view's properties) ---
  // One row per distinct row, in key order.
  c4_View Unique() const;
  // Distinct rows of both views.
  c4_View Union(const c4_View& view) const;
  // Rows occurring exactly twice in Concat(view): for views without
  // duplicate rows, the rows in both.
  c4_View Intersect(const c4_View& view) const;
  // Rows occurring exactly once in Concat(view): the symmetric difference.
  c4_View Different(const c4_View& view) const;
  // This view's rows that do not occur in view.
  c4_View Minus(const c4_View& view) const;

 private:
  c4_Sequence* seq_;  // holds one reference; never null
};
