// c4_Handler: the per-property column accessor of a table.
//
// A stored table (c4_HandlerSeq) keeps one handler per property.  The handler
// owns the columns that hold that property's values for all rows and
// translates between rows and column bytes.  Values travel as raw bytes whose
// meaning the type letter fixes:
//
//   I  4 bytes, signed 32-bit integer, native order   default: 4 zero bytes
//   L  8 bytes, signed 64-bit integer                 default: 8 zero bytes
//   F  4 bytes, IEEE single                           default: 0.0
//   D  8 bytes, IEEE double                           default: 0.0
//   S  the characters and one terminating zero byte   default: 1 zero byte
//   B  the bytes                                      default: no bytes
//   V  8 bytes holding a c4_Sequence* (nested table)  default: null
//
// Handlers report nothing: row indexes are the caller's to keep in range.
// Handlers never read beyond the end of a value given to them: a numeric
// value shorter than its type's width reads as if padded with zero bytes.
//
// c4_FormatHandler is the base of the handlers of stored tables; it knows the
// table that owns it.  The formats themselves live in format_numeric.h,
// format_bytes.h and format_view.h; MakeHandler (below) picks one by type.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/property.h"

class c4_ColOfInts;
class c4_Column;
class c4_FormatVisitor;
class c4_HandlerSeq;

class c4_Handler {
 public:
  explicit c4_Handler(const c4_Property& prop) : property_(prop) {}
  c4_Handler(const c4_Handler&) = delete;
  c4_Handler& operator=(const c4_Handler&) = delete;
  virtual ~c4_Handler();

  // Reads this handler's column places from a serialised structure at
  // *cursor (advancing it, never beyond end) and sets the row count; with a
  // null cursor, sets up empty columns for `rows` rows.  Returns false when
  // the serialised form is truncated or malformed (the columns are then
  // empty).  Default: nothing, true.
  virtual bool Load(int rows, const uint8_t** cursor, const uint8_t* end);
  // Reverses the byte order of stored multi-byte entries.  Default: nothing.
  virtual void SwapBytes();
  // Calls visitor's member for this handler's value format
  // (format_visitor.h).  Default: none, the handler is no format.
  virtual void Accept(c4_FormatVisitor& visitor);

  // Size of row's value in bytes.  Numeric formats answer by column width
  // (0, -1, -2, -4 for sub-byte widths); see the formats.
  virtual int ItemSize(int row) = 0;
  // Address of row's value bytes and their number; valid until the next Get
  // on this handler (numeric formats return their column's item buffer).
  virtual const void* Get(int row, int& length) = 0;
  virtual void Set(int row, const c4_Bytes& value) = 0;
  // Inserts count rows holding value.
  virtual void Insert(int row, const c4_Bytes& value, int count) = 0;
  virtual void Remove(int row, int count) = 0;
  // Moves row `from` before the row that was at `to`.  Default: copy the
  // value, Remove it, Insert the copy.  (Virtual so that nested tables can
  // move as a whole instead of being recreated empty.)
  virtual void Move(int from, int to);
  // The column holding row's bytes, or null.  Default: null.
  virtual c4_Column* ItemColumn(int row, bool create);
  // Whether the handler's columns belong to a storage.  Default: false.
  virtual bool IsStored() const;
  // Releases everything read from the file mapping.  Default: nothing.
  virtual void DropMapping();
  // Whether row holds a nested table in memory.  Default: false.
  virtual bool HasSubview(int row);
  // Appends to rows, in ascending order, the rows of [first, limit) whose
  // value passes TextEquals(text, length, value).  Default: Get per row.
  virtual void FindText(const uint8_t* text, int length, int first, int limit,
                        std::vector<int32_t>& rows);

  // The packed column of a numeric format, whose Get is the column's
  // GetItem; null for every other handler.  Lets the per-value read path
  // skip the virtual Get.
  c4_ColOfInts* IntColumn() const { return intColumn_; }

  const c4_Property& Property() const { return property_; }
  int PropId() const { return property_.Id(); }
  char Type() const { return property_.Type(); }

  // Makes buf refer (without copying) to a shared zero area of the type's
  // default size: 8 bytes for D, L, V; 4 for F, I; 1 for S; 0 otherwise.
  void DefaultValue(c4_Bytes& buf) const;
  // Get, then make buf refer to the result; with copySmall, values of up to
  // 8 bytes are copied (so they survive the next Get or a change).
  void GetBytes(int row, c4_Bytes& buf, bool copySmall = false);
  // Sign of (row's value - value) by the rule of this handler's type letter.
  int Compare(int row, const c4_Bytes& value);

  // Compares two values by the rule of a type letter: the one place that
  // defines value order (case-insensitive strings, NaN, byte strings).
  static int CompareValues(char type, const c4_Bytes& a, const c4_Bytes& b);
  // Whether CompareValues(type, a, b) is 0, answered sooner for texts and
  // byte strings (by their lengths first).
  static bool ValuesEqual(char type, const c4_Bytes& a, const c4_Bytes& b);
  // A 64-bit key of value whose unsigned order agrees with CompareValues
  // wherever two keys differ: the value itself for I and L (exact: equal
  // keys mean equal values), the first 8 bytes for B and of the text for S
  // (letters folded, zeros after the end; equal keys decide nothing).
  // False for the other types, which have no such key.
  static bool OrderKey(char type, const void* value, int size, uint64_t& key, bool& exact);
  // Whether the n bytes at value, read as a text (up to their first zero
  // byte or their end), equal the length bytes at text, which hold no zero
  // byte, by the rule for S: ValuesEqual('S', ...) for such a text.
  static bool TextEquals(const uint8_t* text, int length, const uint8_t* value, int n);

 protected:
  // Whether a Get on this handler may overwrite the bytes value refers to
  // (they lie in a buffer that Get reuses).  Default: true, as a handler
  // cannot tell where a value it did not produce lives.
  virtual bool Overwrites(const c4_Bytes& value) const;
  // For numeric formats only: column must be what Get reads through.
  void SetIntColumn(c4_ColOfInts* column) { intColumn_ = column; }

 private:
  c4_Property property_;
  c4_ColOfInts* intColumn_ = nullptr;
};

// Base of the handlers of stored tables (and of rows): adds the owner.
class c4_FormatHandler : public c4_Handler {
 public:
  c4_FormatHandler(const c4_Property& prop, c4_HandlerSeq& owner)
      : c4_Handler(prop), owner_(owner) {}
  ~c4_FormatHandler() override;

  // True when the owning table has a persistence object.
  bool IsStored() const override;

  c4_HandlerSeq& Owner() const { return owner_; }

 private:
  c4_HandlerSeq& owner_;
};

// The handler factory: B c4_FormatB, D c4_FormatD, F c4_FormatF,
// I c4_FormatX, L c4_FormatL, S c4_FormatS, V c4_FormatV; any other letter
// gets a c4_FormatX serving a new I property of the same name.
std::unique_ptr<c4_Handler> MakeHandler(const c4_Property& prop, c4_HandlerSeq& owner);

// The type letter of the handler MakeHandler makes for a property of type t.
char HandlerType(char t);
