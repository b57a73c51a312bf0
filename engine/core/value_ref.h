// c4_ValueRef: one value, addressed by a cursor and a property.
//
// Typed reads and writes go through the row's sequence (Get / Set with the
// property).  A read of a property the sequence lacks gives the type's
// default; a write creates the column.  Reads never run past the stored
// bytes: a value shorter than the requested type reads as zero-padded, and a
// nested table is only read from a V column.
//
// Access and Modify work on part of a byte value; they are what memo
// channels stream through.  Like cursors, value references hold no reference
// on their sequence.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/cursor.h"
#include "core/property.h"
#include "core/sequence.h"

class c4_View;

class c4_ValueRef {
 public:
  c4_ValueRef(c4_Cursor cursor, const c4_Property& prop) : cursor_(cursor), property_(prop) {}
  c4_ValueRef(const c4_ValueRef&) = default;
  // Copies the value's bytes from src.
  c4_ValueRef& operator=(const c4_ValueRef& src);

  const c4_Property& Property() const { return property_; }
  c4_Cursor Cursor() const { return cursor_; }

  // Raw bytes (refer to the column; valid until the next read of it).
  // False (and out emptied) when the sequence lacks the property.
  bool GetData(c4_Bytes& out) const;
  void SetData(const c4_Bytes& value) const;

  // Inline: the per-value read path of scans.
  int32_t GetInt() const { return GetNumber<int32_t>(); }
  int64_t GetLong() const { return GetNumber<int64_t>(); }
  double GetFloat() const { return GetNumber<float>(); }  // F value widened
  double GetDouble() const { return GetNumber<double>(); }
  // Never null; valid until the next read of the column or of the
  // sequence's scratch buffer.
  const char* GetString() const;
  // A view on the nested table; a view on a new empty table when absent.
  c4_View GetView() const;

  void SetInt(int32_t v) const;
  void SetLong(int64_t v) const;
  void SetFloat(double v) const;  // narrowed to 4 bytes
  void SetDouble(double v) const;
  void SetString(const char* s) const;
  void SetView(const c4_View& v) const;  // copies the table

  // Part of a byte value: the bytes at [offset, offset + length), length 0
  // or past the end meaning "to the end".  Empty when the property is absent
  // or nothing lies there.  With noCopy, the first contiguous run at offset
  // (possibly shorter than asked) is returned by reference.
  c4_Bytes Access(int offset, int length = 0, bool noCopy = false) const;
  // Writes bytes at offset, first inserting (growth > 0) or deleting
  // (growth < 0) bytes; the value grows as needed to hold the bytes (new
  // bytes are zero).  False when the sequence lacks the property.
  bool Modify(const c4_Bytes& bytes, int offset, int growth = 0) const;

  // Equal when the bytes are equal; a side lacking the property counts as
  // zero bytes of the other side's length.
  friend bool operator==(const c4_ValueRef& a, const c4_ValueRef& b);
  friend bool operator!=(const c4_ValueRef& a, const c4_ValueRef& b) { return !(a == b); }

 private:
  // The value's first sizeof(T) bytes, zero-padded; 0 when absent.
  template <typename T>
  T GetNumber() const {
    T x{};
    cursor_.seq->GetFixed(cursor_.index, property_.Id(), &x, sizeof x);
    return x;
  }
  int HandlerColumn() const;  // column index in the sequence, or -1
  // The handler's row for this value, or -1 when it cannot be mapped.
  int HandlerRow(int column) const;

  c4_Cursor cursor_;
  c4_Property property_;
};
