// c4_ProjectSeq: a subset or reordering of the columns of a sequence.
//
// The projection keeps `colMap_`, the column index in its underlying
// sequence `seq` of each visible column, in order; rows are seq's rows with
// the same numbers.  Project shows the requested properties that seq has,
// in the requested order; ProjectWithout shows all of seq's columns but the
// given ones; SortOn builds a reordering projection (the requested ones
// first, then all others in seq's order) to sort on.
//
// A projection asking for neither reordering nor omission is frozen: its
// column set is exactly colMap_, and a column that later appears in seq
// joins it only when it was added through this projection.  The others
// also show the columns that later appear in seq, at the end.  Columns are
// remembered by property id as well, so the map follows seq when its
// columns move or go.
//
// Writes go through to seq: values are set in seq, rows are inserted,
// removed and moved in seq as a whole (all of its columns), so seq and
// everything that depends on it see the change.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "views/derived_seq.h"

class c4_ProjectSeq : public c4_DerivedSeq {
 public:
  // The columns of `in` that seq has, in in's order, leaving out those that
  // `omit` (may be null) has; with reorder, followed by every column of seq
  // that `in` lacks, in seq's order.
  c4_ProjectSeq(c4_Sequence& seq, c4_Sequence& in, bool reorder, c4_Sequence* omit);
  ~c4_ProjectSeq() override;

  int NumHandlers() override;
  c4_Handler& HandlerAt(int column) override;
  c4_HandlerSeq& HandlerOwner(int column) override;
  // Adds the handler to seq; a frozen projection shows it from then on.
  // Returns its column index here.
  int AddHandler(std::unique_ptr<c4_Handler> handler) override;

  // -1 / false for a property this projection does not show.
  int ItemSize(int row, int propId) override;
  bool Get(int row, int propId, c4_Bytes& out) override;
  // Sets the value in seq; a column this adds to seq is shown here when the
  // projection is frozen.
  void Set(int row, const c4_Property& prop, const c4_Bytes& value) override;

  // Row operations of seq itself (same row numbers): every column of seq
  // changes, not only the visible ones, so seq stays one consistent table.
  void InsertAt(int row, c4_Cursor cursor, int count = 1) override;
  void RemoveAt(int row, int count = 1) override;
  void Move(int from, int to) override;
  void SetAt(int row, c4_Cursor cursor) override;
  // Resizes seq as a whole (a projection showing no columns would otherwise
  // change seq's row count without touching its columns).
  void SetNumRows(int n) override;

 private:
  // Brings colMap_ up to date when seq's columns changed since it was
  // built (columns added, dropped by a storage, or moved by a restructure):
  // the shown columns are found again by property id; those seq no longer
  // has drop out; a projection that is not frozen shows seq's new columns
  // at the end.  Index maps that outlived such a change would address the
  // wrong columns or none at all.
  void Sync();
  // Whether colMap_ still matches seq (cheap: count, and one entry).
  bool InSync(int column);
  // Shows the columns a frozen projection made seq add (from index `from`).
  void AdoptNewColumns(int from);

  std::vector<int32_t> colMap_;  // visible column -> column of seq
  std::vector<int> colIds_;      // visible column -> its property id
  std::vector<int> omitIds_;     // ids left out as omitted (not frozen only)
  bool frozen_;                  // neither reordering nor omission asked for
  int omitCount_ = 0;            // requested columns left out as omitted
  int seenColumns_ = 0;          // seq's column count when colMap_ was built
};
