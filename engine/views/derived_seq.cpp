/*
 * Hands rows, columns and handler requests straight to the underlying sequence, so a subclass
 * overrides just what it maps. Attaching in the constructor and detaching in the destructor
 * bracket the period in which change notices can arrive.
 */
#include "views/derived_seq.h"

#include "core/handler.h"
#include "core/handler_seq.h"

c4_DerivedSeq::c4_DerivedSeq(c4_Sequence& seq) : seq_(seq) { seq_.Attach(this); }

c4_DerivedSeq::~c4_DerivedSeq() { seq_.Detach(this); }

int c4_DerivedSeq::MapIndex(int row, const c4_Sequence* table) {
  return table == this ? row : seq_.MapIndex(row, table);
}

int c4_DerivedSeq::NumRows() { return seq_.NumRows(); }

int c4_DerivedSeq::NumHandlers() { return seq_.NumHandlers(); }

c4_Handler& c4_DerivedSeq::HandlerAt(int column) { return seq_.HandlerAt(column); }

c4_HandlerSeq& c4_DerivedSeq::HandlerOwner(int column) { return seq_.HandlerOwner(column); }

int c4_DerivedSeq::AddHandler(std::unique_ptr<c4_Handler> handler) {
  return seq_.AddHandler(std::move(handler));
}

std::unique_ptr<c4_Handler> c4_DerivedSeq::CreateHandler(const c4_Property& prop) {
  return seq_.CreateHandler(prop);
}

std::unique_ptr<c4_ChangeNotice> c4_DerivedSeq::BeforeChange(const c4_ChangeNotice& notice) {
  // Without listeners the copy is skipped; otherwise the caller receives ownership of the started
  // notice.
  if (!HasDependents()) return nullptr;
  auto own = std::make_unique<c4_ChangeNotice>(*this, notice);
  own->Start();
  return own;
}

void c4_DerivedSeq::SetNumRows(int n) { seq_.SetNumRows(n); }
