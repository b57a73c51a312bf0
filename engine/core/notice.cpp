/*
 * Carries one change to the origin's dependents in two passes, one before and one after it. The
 * first pass collects their forwarded notices in list order, so the second can finish them with a
 * single forward index.
 */
#include "core/notice.h"

#include "core/sequence.h"

c4_ChangeNotice::c4_ChangeNotice(c4_Sequence& originSeq, const c4_ChangeNotice& like)
    : origin(&originSeq),
      kind(like.kind),
      row(like.row),
      propId(like.propId),
      count(like.count),
      cursor(like.cursor),
      bytes(like.bytes) {}

c4_ChangeNotice::~c4_ChangeNotice() = default;

void c4_ChangeNotice::Start() {
  // Index loop: a dependent may (legitimately) attach further dependents
  // while answering, which can reallocate the list.
  const std::vector<c4_Sequence*>& deps = origin->Dependents();
  for (size_t i = 0; i < deps.size(); ++i) {
    c4_Sequence* dep = deps[i];
    std::unique_ptr<c4_ChangeNotice> own = dep->BeforeChange(*this);
    // A null answer adds no entry, so chain_ can be shorter than the dependents list.
    if (own) chain_.emplace_back(dep, std::move(own));
  }
}

void c4_ChangeNotice::Finish() {
  const std::vector<c4_Sequence*>& deps = origin->Dependents();
  for (size_t i = 0; i < deps.size(); ++i) {
    c4_Sequence* dep = deps[i];
    dep->AfterChange(*this);
    // If only B and C of dependents A, B, C returned notices, next_ stays 0 past A, then matches
    // B.
    if (next_ < chain_.size() && chain_[next_].first == dep) {
      chain_[next_].second->Finish();
      chain_[next_].second.reset();
      ++next_;
    }
  }
}

c4_NoticeScope::c4_NoticeScope(c4_Sequence& seq, c4_ChangeNotice::Kind kind, int row, int count,
                               c4_Cursor cursor, int propId, const c4_Bytes* bytes) {
  if (!seq.HasDependents()) return;
  notice_ = std::make_unique<c4_ChangeNotice>(seq, kind);
  notice_->row = row;
  notice_->count = count;
  notice_->cursor = cursor;
  notice_->propId = propId;
  notice_->bytes = bytes;
  // Start hands the notice to the dependents, so its fields are filled in first.
  notice_->Start();
}

c4_NoticeScope::~c4_NoticeScope() {
  if (notice_) notice_->Finish();
}
