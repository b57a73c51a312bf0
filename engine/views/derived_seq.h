// c4_DerivedSeq: the base of sequences computed from one underlying
// sequence (filter, sort, project).
//
// A derived sequence copies no data: it reads every value through its
// underlying sequence `seq`.  Construction attaches it as a dependent of
// `seq` (which also holds a reference on `seq` for the derived sequence's
// whole life), so that changes made to `seq` reach it as change notices
// (core/notice.h); destruction detaches it again.
//
// This base forwards rows, columns and handlers to `seq` unchanged and hands
// every change notice on to its own dependents, with itself as origin.
// Subclasses keep row or column maps and override what they map.
//
// Like every sequence it is reference counted and used by one thread at a
// time.
#pragma once

#include <memory>

#include "core/sequence.h"

class c4_DerivedSeq : public c4_Sequence {
 public:
  // Attaches to seq (taking a reference on it).
  explicit c4_DerivedSeq(c4_Sequence& seq);
  // Detaches from seq (dropping the reference, which may delete seq).
  ~c4_DerivedSeq() override;

  // row when table is this sequence, else seq's mapping of row.
  int MapIndex(int row, const c4_Sequence* table) override;
  int NumRows() override;
  int NumHandlers() override;
  c4_Handler& HandlerAt(int column) override;
  c4_HandlerSeq& HandlerOwner(int column) override;
  int AddHandler(std::unique_ptr<c4_Handler> handler) override;
  std::unique_ptr<c4_Handler> CreateHandler(const c4_Property& prop) override;
  // Null without dependents; otherwise a copy of the notice with this
  // sequence as origin, already started on this sequence's dependents.
  std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& notice) override;
  void SetNumRows(int n) override;

  // The underlying sequence.
  c4_Sequence& Underlying() const { return seq_; }

 protected:
  c4_Sequence& seq_;  // attached: holds one reference while this lives
};
