// c4_FilterSeq: the rows of a sequence whose values lie between a low and a
// high criterion row.
//
// The filter keeps two int32 maps over its underlying sequence `seq`:
// `rowMap_` lists, in ascending order, the rows of seq that are in the
// filter; `revMap_` gives for each row of seq its place in the filter, or
// -1.  Every value is read through rowMap_; nothing is copied.
//
// A row matches when, for every property of the low row, the low value is
// not above the row's value, and for every property of the high row, the
// high value is not below it (both inclusive, compared by the rules of each
// property's type, core/handler.h).  A property the row's table lacks
// counts as its type's default value.  Select passes one row as both low
// and high: the rows equal to it in every property it has.
//
// The filter follows later changes of seq through change notices and tells
// its own dependents what happened in filter row numbers.  It is read-only:
// inserting, removing, moving or setting through it does nothing.
//
// Reads of rows beyond the map answer as if the value were absent: a view
// built on a sorted view is not notified of changes (c4_SortSeq) and may ask
// for rows that are gone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/row.h"
#include "views/derived_seq.h"

class c4_FilterSeq : public c4_DerivedSeq {
 public:
  // Every row of seq, in order, and no criteria (the base of c4_SortSeq).
  explicit c4_FilterSeq(c4_Sequence& seq);
  // The rows of seq between the criterion rows low and high (copied here).
  c4_FilterSeq(c4_Sequence& seq, c4_Cursor low, c4_Cursor high);
  ~c4_FilterSeq() override;

  // --- Reading through the row map ---
  int Compare(int row, c4_Cursor cursor) override;
  int MapIndex(int row, const c4_Sequence* table) override;
  int NumRows() override;
  int ItemSize(int row, int propId) override;
  bool Get(int row, int propId, c4_Bytes& out) override;

  // --- Writes are refused: change the underlying view instead ---
  void InsertAt(int row, c4_Cursor cursor, int count = 1) override;
  void RemoveAt(int row, int count = 1) override;
  void Move(int from, int to) override;
  void SetAt(int row, c4_Cursor cursor) override;
  void Set(int row, const c4_Property& prop, const c4_Bytes& value) override;
  void SetNumRows(int n) override;
  virtual void SetSize(int n);

  // --- Change notification (maintenance of the maps) ---
  // Null without dependents; else a notice in filter row numbers, started on
  // this filter's dependents (kind kNone when the filter does not change).
  std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& notice) override;
  // Brings the maps up to date with seq after the change.
  void AfterChange(const c4_ChangeNotice& notice) override;

  // Whether the cursor's row lies between the criteria.
  bool Matches(c4_Cursor row);
  // Whether a single value of the property would pass the criteria on that
  // property (the property's other criteria are not looked at).
  bool MatchesValue(int propId, const c4_Bytes& value);
  // The filter position at which row `row` of seq is or would be: the first
  // entry of rowMap_ not less than row.
  int PositionOf(int row) const;

 protected:
  // Resizes revMap_ to seq's row count and fills it from rowMap_.
  void RebuildReverseMap();
  // The row's place in the filter, or -1 (also for rows beyond revMap_).
  int FilterIndex(int row) const;
  // Whether row is a valid index into rowMap_.
  bool InMap(int row) const { return row >= 0 && row < static_cast<int>(rowMap_.size()); }

  // Map updates shared with the sort: shifting entries for rows inserted
  // into, removed from and moved within seq.
  void ShiftForInsert(int row, int count);
  void DropRemoved(int row, int count);
  // Renumbers the entries for seq's Move(from, to); the moved row's entry
  // gets its new number but stays where it was in rowMap_.  Returns the
  // moved row's new number.
  int RenumberForMove(int from, int to);

  std::vector<int32_t> rowMap_;  // filter row -> row of seq, ascending
  std::vector<int32_t> revMap_;  // row of seq -> filter row, or -1

 private:
  enum : uint8_t { kInLow = 0x01, kInHigh = 0x02 };

  // One criterion of a pass over seq, resolved once: the criterion value
  // and where seq keeps the property.
  struct Test {
    enum Kind : uint8_t { kLow, kHigh, kEqual } kind;  // kEqual: low = high
    char type;       // the criterion handler's type letter
    int propId;
    bool absent;     // seq lacks the property (or holds the other kind)
    c4_Handler* handler = nullptr;  // seq's handler, read directly when set
    c4_Bytes value;  // the criterion value (an own copy)
    c4_Bytes given;  // absent: the default compared with instead
    int textLength;  // kEqual on S: length of value's text
  };
  // The criteria as tests over seq; equal low and high criteria on one
  // property become one equality test.
  std::vector<Test> MakeTests();
  // Whether seq's row passes every test (Matches for rows of seq).
  bool Passes(std::vector<Test>& tests, int row);

  // Whether the property id is a criterion property (rowIds_ has a bit).
  bool IsCriterion(int propId) const;
  // The value to compare with `like`: value itself, or like's default when
  // seq holds the property as the other kind of value (nested table vs.
  // plain bytes), which could not be compared safely.
  void ValueFor(const c4_Handler& like, int propId, const c4_Bytes& value, c4_Bytes& out);
  // Membership of seq's row `row` after a kSet of propId to value, judged
  // before the change.  When the row would enter, enterRow_ holds its new
  // values (the cursor of the insertion notice for the dependents).
  bool WouldMatchAfterSet(int row, int propId, const c4_Bytes& value, int filterRow);

  c4_Row lowRow_;               // copy of the low criterion row
  c4_Row highRow_;              // copy of the high criterion row
  std::vector<uint8_t> rowIds_; // property id -> kInLow | kInHigh
  // The values of a row entering the filter through a single value change:
  // such a notice has no cursor, so the insertion notice for the dependents
  // points here.  Kept until the next change (the notice's lifetime).
  c4_Row enterRow_;
};
