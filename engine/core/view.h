// c4_View: the handle through which everything outside the engine core works
// with tables.
//
// A view holds one reference on a c4_Sequence: copying shares the sequence,
// assignment re-points it, destruction drops the reference.  Two views are
// the same table when they hold the same sequence (Sequence()).
//
// Direct operations forward to the sequence; searches compare by the rules of
// each property's type (handler.h: strings without regard to case, floats by
// value).  The operations that build derived and computed views over a view
// (sort, select, project, the custom viewers, the set operations) are free
// functions of the views layer (views/view_ops.h).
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

 private:
  c4_Sequence* seq_;  // holds one reference; never null
};
