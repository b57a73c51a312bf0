// c4_SortSeq: the rows of a sequence in sorted order.
//
// A sort is a filter (c4_FilterSeq) that holds every row of its underlying
// sequence `seq`, with rowMap_ permuted into key order.  The keys are all
// columns of seq in column order: Sort passes the table itself, SortOn and
// SortOnReverse pass a reordering projection (c4_ProjectSeq) that puts the
// key properties first, so the remaining columns break ties.  Each column
// sorts ascending unless the `descending` sequence given at construction has
// its property.  Rows whose keys are all equal keep their order in seq.
//
// The initial sort is a merge sort with fixed cases for 2, 3 and 4 rows.
// Later changes of seq are followed by notices: inserted rows are placed
// before the rows equal to them, removed rows drop out, a changed row moves
// only when it is no longer between its neighbours.
//
// A sort hands no notices to its own dependents: views built on a sorted
// view do not follow its changes.  Like a filter it is read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "views/filter_seq.h"

class c4_SortSeq : public c4_FilterSeq {
 public:
  // Sorts the rows of seq; the columns whose properties `descending` has
  // (may be null: none) sort in reverse.
  c4_SortSeq(c4_Sequence& seq, c4_Sequence* descending);
  ~c4_SortSeq() override;

  // Compares the sorted view's row with the cursor's row, column by column
  // over this view's columns; the result is negated when the deciding
  // column sorts descending.
  int Compare(int row, c4_Cursor cursor) override;
  // Always null: dependents of a sorted view receive no notices.
  std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& notice) override;
  // Brings the row map up to date with seq after the change.
  void AfterChange(const c4_ChangeNotice& notice) override;

  // The first position whose row compares greater than or equal to row
  // `row` of table (NumRows() when none does).
  int InsertPosition(int row, c4_Sequence& table);

 private:
  // One key column while the initial sort runs.
  struct SortKey {
    c4_Handler* handler;    // the column's handler
    c4_HandlerSeq* owner;   // the table owning it (for MapIndex)
    c4_Bytes buffer;        // the value fetched for one comparison
  };

  // Whether seq's row a sorts before seq's row b.  Records in width_ the
  // highest key that has decided a comparison.
  bool Precedes(int a, int b);
  void OrderPair(int32_t& x, int32_t& y);
  void SortRows(int32_t* rows, int n);
  void MergeSortPart(int32_t* out, int n, int32_t* scratch);
  // Whether the column sorts descending.
  bool Descending(int column);

  // A row of seq that is no longer between its neighbours moves to its
  // place (kinds kSetAt and kSet).
  void Reposition(int row);

  // Fills keyOf_ for the first key column when its type has order keys.
  void MakeOrderKeys();

  std::vector<SortKey> keys_;     // only during the initial sort
  // Also only during the initial sort: per row of seq the first column's
  // order key (c4_Handler::OrderKey), which decides most comparisons
  // without fetching values; keyExact_ when equal keys mean equal values.
  std::vector<uint64_t> keyOf_;
  bool keyExact_ = false;
  std::vector<uint8_t> revFlags_; // column index -> 1 when descending
  std::vector<int> descIds_;      // property ids sorting descending
  // The highest key index that has decided a comparison; a value change in
  // a column beyond it cannot affect the order.  -1 before any comparison.
  int width_ = -1;
};
