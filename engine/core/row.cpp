/*
 * Copies, assigns and joins rows by writing values through the target's sequence with SetAt or
 * Set, never by redirecting a cursor.
 */
#include "core/row.h"

#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/value_ref.h"
#include "core/view.h"

c4_RowRef c4_Cursor::operator*() const { return c4_RowRef(*this); }

c4_RowRef c4_Cursor::operator[](int offset) const { return c4_RowRef(*this + offset); }

c4_RowRef& c4_RowRef::operator=(const c4_RowRef& src) {
  if (src.cursor_ != cursor_) cursor_.seq->SetAt(cursor_.index, src.cursor_);
  return *this;
}

c4_Cursor c4_Row::Allocate() {
  c4_HandlerSeq* seq = new c4_HandlerSeq();
  // The row comes before any column: PropIndex fills an added column with one default per existing
  // row, giving Set an entry 0 to overwrite.
  seq->SetNumRows(1);
  seq->IncRef();
  return c4_Cursor(seq, 0);
}

c4_Row::c4_Row() : c4_RowRef(Allocate()) {}

c4_Row::c4_Row(const c4_Row& src) : c4_RowRef(Allocate()) {
  cursor_.seq->SetAt(0, src.cursor_);
}

c4_Row::c4_Row(const c4_RowRef& src) : c4_RowRef(Allocate()) {
  cursor_.seq->SetAt(0, src.Cursor());
}

c4_Row::~c4_Row() { cursor_.seq->DecRef(); }

c4_Row& c4_Row::operator=(const c4_Row& src) {
  // Only values change; cursor_ keeps the sequence from Allocate, whose single reference the
  // destructor gives back.
  c4_RowRef::operator=(src);
  return *this;
}

c4_Row& c4_Row::operator=(const c4_RowRef& src) {
  c4_RowRef::operator=(src);
  return *this;
}

c4_Row operator+(const c4_RowRef& a, const c4_RowRef& b) {
  c4_Row row(a);
  c4_Sequence& src = *b.Sequence();
  c4_Bytes value;
  for (int i = 0; i < src.NumHandlers(); ++i) {
    c4_Handler& h = src.HandlerAt(i);
    int r = src.MapIndex(b.Index(), &src.HandlerOwner(i));
    // An unmapped column is skipped, so a's value stays.
    if (r < 0) continue;
    h.GetBytes(r, value, true);
    // On a shared property b wins: {x=1} + {x=2, y=3} gives {x=2, y=3}.
    row.Sequence()->Set(0, h.Property(), value);
  }
  return row;
}
