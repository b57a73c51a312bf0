// The byte-string formats: c4_FormatB (B, and M in descriptions) and
// c4_FormatS (zero-terminated strings).
//
// The values of all rows are held back to back in one data column, with a
// packed column of their sizes.  A value that is large relative to its table
// is kept in a column of its own (a memo), listed in the memo catalogue:
//
//   serialised form:  data place, sizes place (only when data is not empty),
//                     catalogue place
//   catalogue:        per memo row in increasing order: varint gap g, then
//                     the memo column's place; the entry's row is the
//                     previous entry's row + 1 + g (the first one's is g)
//
// A string is held as its characters plus one terminating zero byte; the
// empty string is held as no bytes and read back as the terminator alone.
#pragma once

#include <memory>
#include <vector>

#include "core/col_of_ints.h"
#include "core/column.h"
#include "core/handler.h"
#include "core/value_offsets.h"

class c4_FormatB : public c4_FormatHandler {
 public:
  c4_FormatB(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatB() override;

  // Whether a value of n bytes in a table of `rows` rows is kept in a memo
  // column of its own at commit: above 10000 bytes, or above 100 bytes when
  // it also exceeds 1000000 / (rows + 1).
  static bool IsMemoSize(int n, int rows);

  bool Load(int rows, const uint8_t** cursor, const uint8_t* end) override;
  int ItemSize(int row) override;
  void Accept(c4_FormatVisitor& visitor) override;
  // A pointer into the column when the bytes are contiguous, else a copy in
  // the owning table's scratch buffer (valid until its next use).
  const void* Get(int row, int& length) override;
  void Set(int row, const c4_Bytes& value) override;
  void Insert(int row, const c4_Bytes& value, int count) override;
  void Remove(int row, int count) override;
  // The row's memo column; else, without create, the data column; with
  // create, a new memo column holding the row's current bytes (its inline
  // bytes stay until the next commit).
  c4_Column* ItemColumn(int row, bool create) override;
  void DropMapping() override;
  // Reads inline values straight from the data column, run by run, instead
  // of a Get per row.  Serves S as well: TextEquals on the held bytes gives
  // what it gives on the value S's Get hands out.
  void FindText(const uint8_t* text, int length, int first, int limit,
                std::vector<int32_t>& rows) override;

  // Whether Set / Insert / Remove ran since the last full rewrite.
  bool Changed() const { return changed_; }
  bool HasMemo(int row) const;

 protected:
  // Get may hand out a copy in the owning table's scratch buffer.
  bool Overwrites(const c4_Bytes& value) const override;
  // The bytes actually held for a value (c4_FormatS drops a lone terminator
  // and completes an unterminated string).
  virtual void HeldForm(const c4_Bytes& value, c4_Bytes& held) const;
  // Where row's inline bytes start; an index past the end reads the last
  // entry.
  int Offset(int index) { return offsets_.At(index); }
  int InlineSize(int row) { return Offset(row + 1) - Offset(row); }

  // Takes offsets_ from the sizes column (lazily, as rows are read),
  // capped at the data column so that damaged sizes never address bytes
  // outside it, and empties memoCols_.  Without perRow the offsets stay
  // minimal (every row then reads as an empty inline value; they grow when
  // rows change).
  void SetupOffsets(int rows, bool perRow = true);
  // Reads the memo catalogue into memo columns; stops at the first entry
  // that is truncated or names a row outside the table.
  void LoadCatalogue(int rows);

  c4_Column data_;                                  // inline values in row order
  c4_ColOfInts sizes_;                              // inline size per row
  c4_Column memos_;                                 // memo catalogue
  c4_ValueOffsets offsets_;                         // rows + 1 entries
  // Per row up to the last one that has a memo column (null for none):
  // rows beyond the end have none.
  std::vector<std::unique_ptr<c4_Column>> memoCols_;
  bool changed_ = false;

 private:
  // Commits write these columns, and datafiles of the older layout set them
  // up, through the persistence layer (persist/format_io.h).
  friend class c4_FormatIO;
};

class c4_FormatS : public c4_FormatB {
 public:
  c4_FormatS(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatS() override;

  // The string length without its terminator.
  int ItemSize(int row) override;
  // Always at least the terminator.
  const void* Get(int row, int& length) override;

 protected:
  void HeldForm(const c4_Bytes& value, c4_Bytes& held) const override;
};
