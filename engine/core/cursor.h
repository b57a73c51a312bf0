// c4_Cursor: the address of one row, a sequence plus a row index.
//
// A cursor is a plain value: it holds no reference on its sequence, so the
// caller keeps the sequence alive for as long as the cursor is used.  Row
// indexes are not checked; callers keep them within 0..NumRows.
#pragma once

class c4_Sequence;
class c4_RowRef;

class c4_Cursor {
 public:
  c4_Cursor() = default;
  c4_Cursor(c4_Sequence* sequence, int rowIndex) : seq(sequence), index(rowIndex) {}

  // The row this cursor addresses (defined in row.h).
  c4_RowRef operator*() const;
  c4_RowRef operator[](int offset) const;

  c4_Cursor& operator++() { ++index; return *this; }
  c4_Cursor& operator--() { --index; return *this; }
  c4_Cursor& operator+=(int n) { index += n; return *this; }
  c4_Cursor& operator-=(int n) { index -= n; return *this; }
  c4_Cursor operator+(int n) const { return c4_Cursor(seq, index + n); }
  c4_Cursor operator-(int n) const { return c4_Cursor(seq, index - n); }

  friend bool operator==(const c4_Cursor& a, const c4_Cursor& b) {
    return a.seq == b.seq && a.index == b.index;
  }
  friend bool operator!=(const c4_Cursor& a, const c4_Cursor& b) { return !(a == b); }

  c4_Sequence* seq = nullptr;  // not owned; null only for a default cursor
  int index = 0;               // row within seq
};
