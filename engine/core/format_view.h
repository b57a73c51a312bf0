// c4_FormatV: nested tables (V).
//
// Each row may hold a nested c4_HandlerSeq whose structure is the V field's
// subfields.  The nested tables of all rows are serialised one after the
// other into one data column:
//
//   per row:  varint 0, varint 0                       no (or empty) table
//             varint 0, varint rows > 0, the nested table's handlers'
//             serialised forms in property order
//
// Nothing is read from the data column until a nested table is needed; then
// all rows are set up at once.  The subview array holds one reference on each
// nested table; a released table is detached from its parent and storage, so
// whoever still holds it keeps a free table.
//
// The value of a row is 8 bytes holding a c4_Sequence* (the nested table).
// Setting a value copies the given table (deeply); setting the row's own
// table does nothing.
#pragma once

#include <vector>

#include "core/column.h"
#include "core/handler.h"

class c4_HandlerSeq;
class c4_Sequence;

class c4_FormatV : public c4_FormatHandler {
 public:
  c4_FormatV(const c4_Property& prop, c4_HandlerSeq& owner);
  ~c4_FormatV() override;

  bool Load(int rows, const uint8_t** cursor, const uint8_t* end) override;
  void SwapBytes() override;
  void Accept(c4_FormatVisitor& visitor) override;
  // The nested table's row count, 0 without one.
  int ItemSize(int row) override;
  // Creates the nested table when missing; 8 bytes holding its address.
  const void* Get(int row, int& length) override;
  void Set(int row, const c4_Bytes& value) override;
  // Inserts rows without nested tables; the value is not looked at.
  void Insert(int row, const c4_Bytes& value, int count) override;
  void Remove(int row, int count) override;
  // Moves the nested table with its row.
  void Move(int from, int to) override;
  void DropMapping() override;
  bool HasSubview(int row) override;

  // The row's nested table, created empty when missing.
  c4_HandlerSeq& At(int row);
  // The row's nested table, or null (no creation).
  c4_HandlerSeq* Peek(int row);
  // Number of rows the subview array has entries for (those Peek answers).
  int SlotCount() const { return static_cast<int>(subviews_.size()); }
  // Makes sure every nested table stored in the data column is in memory.
  void Materialise() { SetupAll(); }
  // Exchanges row's nested table with other's otherRow (parents follow).
  void Exchange(int row, c4_FormatV& other, int otherRow);

  c4_Column& Data() { return data_; }

 private:
  // Commits write the data column, and datafiles of the older layout set
  // the nested tables up, through the persistence layer
  // (persist/format_io.h).
  friend class c4_FormatIO;

  void SetupAll();                 // reads the data column once
  c4_HandlerSeq* MakeNested();     // a new empty nested table, one reference held
  void Release(int row);           // drops the row's nested table
  static void ReleaseTable(c4_HandlerSeq* table);
  void Invalidate();               // the data column must be rebuilt at commit
  // After an exchange: the row's table gets this handler's owner as parent
  // and the matching structure.
  void Adopt(int row);
  // Copies source deeply into a new nested table.
  c4_HandlerSeq* CopyOf(c4_Sequence& source);

  c4_Column data_;                       // serialised nested tables
  std::vector<c4_Sequence*> subviews_;   // per row, a c4_HandlerSeq or null
  bool setUp_ = false;
};
