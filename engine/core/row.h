// c4_RowRef and c4_Row: rows addressed through a cursor, and free-standing
// rows.
//
// A c4_RowRef is a cursor seen as a row: assigning to it copies all values of
// the source row into the addressed row (adding missing columns).  It holds
// no reference, like the cursor.
//
// A c4_Row is a row of its own: it owns a private one-row c4_HandlerSeq
// without persistence, so setting a property on it adds that column.  Rows
// are what views take as keys, criteria and values to insert.
#pragma once

#include "core/cursor.h"
#include "core/value_ref.h"

class c4_Property;
class c4_View;

class c4_RowRef {
 public:
  explicit c4_RowRef(c4_Cursor cursor) : cursor_(cursor) {}
  c4_RowRef(const c4_RowRef&) = default;
  // Copies every value of src into this row (skipped when both address the
  // same row).
  c4_RowRef& operator=(const c4_RowRef& src);

  c4_Cursor operator&() const { return cursor_; }
  c4_Cursor Cursor() const { return cursor_; }
  c4_Sequence* Sequence() const { return cursor_.seq; }
  int Index() const { return cursor_.index; }

  // The value of a property in this row.
  c4_ValueRef operator[](const c4_Property& prop) const { return c4_ValueRef(cursor_, prop); }

 protected:
  c4_Cursor cursor_;
};

class c4_Row : public c4_RowRef {
 public:
  c4_Row();  // a row without columns
  c4_Row(const c4_Row& src);
  explicit c4_Row(const c4_RowRef& src);
  ~c4_Row();
  c4_Row& operator=(const c4_Row& src);
  c4_Row& operator=(const c4_RowRef& src);

  // Concatenation: a copy of a with every value of b set into it (b's
  // columns are added).
  friend c4_Row operator+(const c4_RowRef& a, const c4_RowRef& b);

 private:
  static c4_Cursor Allocate();
};
