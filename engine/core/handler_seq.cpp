#include "core/handler_seq.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/backing.h"
#include "core/bytes.h"
#include "core/col_of_ints.h"
#include "core/field.h"
#include "core/format_view.h"
#include "core/handler.h"
#include "core/property.h"
#include "core/varint.h"

namespace {

// The property a structure field describes: 'M' is another spelling of 'B'.
c4_Property PropertyOf(const c4_Field& field) {
  char type = field.Type() == 'M' ? 'B' : field.Type();
  return c4_Property(type, field.Name());
}

}  // namespace

c4_HandlerSeq::c4_HandlerSeq(c4_Backing* persist) : persist_(persist) {}

c4_HandlerSeq::c4_HandlerSeq(c4_HandlerSeq& owner, const c4_Handler& handler)
    : persist_(owner.persist_), parent_(&owner) {
  for (int i = 0; i < owner.NumHandlers(); ++i) {
    if (&owner.HandlerAt(i) == &handler) {
      field_ = owner.SubfieldFor(i);
      break;
    }
  }
  SetupHandlers();
}

c4_HandlerSeq::~c4_HandlerSeq() {
  if (IsRoot() && persist_) persist_->RunAutoCommit();  // the storage's last chance to commit
  // A root frees the persistence object it still has; one it forgot (after
  // a rollback replaced it) belongs to its successor.
  std::unique_ptr<c4_Backing> owned(IsRoot() ? persist_ : nullptr);
  DetachFromParent();
  DetachFromStorage(true);
  handlers_.clear();  // releases nested tables while the field tree lives
}

int c4_HandlerSeq::AddHandler(std::unique_ptr<c4_Handler> handler) {
  handlers_.push_back(std::move(handler));
  return static_cast<int>(handlers_.size()) - 1;
}

std::unique_ptr<c4_Handler> c4_HandlerSeq::CreateHandler(const c4_Property& prop) {
  return MakeHandler(prop, *this);
}

// Inline here, its only user: the fast path is part of every value read.
inline int c4_HandlerSeq::ColumnOf(int propId) {
  size_t c = static_cast<size_t>(lastColumn_);
  // Checked against the handlers themselves, so that no change of the
  // columns can leave a stale answer behind.
  if (c < handlers_.size() && handlers_[c]->PropId() == propId) return lastColumn_;
  return ColumnOfSlow(propId);
}

int c4_HandlerSeq::ColumnOfSlow(int propId) {
  int col = CachedIndex(propId);
  size_t c = static_cast<size_t>(col);
  if (!(c < handlers_.size() && handlers_[c]->PropId() == propId)) col = PropIndex(propId);
  if (col >= 0) lastColumn_ = col;
  return col;
}

bool c4_HandlerSeq::Get(int row, int propId, c4_Bytes& out) {
  int col = ColumnOf(propId);
  if (col < 0) return false;
  int length = 0;
  const void* p = handlers_[col]->Get(row, length);
  out.Refer(p, length);
  return true;
}

bool c4_HandlerSeq::GetFixed(int row, int propId, void* out, int size) {
  int col = ColumnOf(propId);
  if (col < 0) return false;
  c4_Handler& h = *handlers_[col];
  // A numeric column is read without the virtual Get (what it would do),
  // straight from its entries where they are the values.
  if (c4_ColOfInts* ints = h.IntColumn()) {
    const uint8_t* p = ints->ValueAddress(row);
    CopyFixed(p ? p : ints->GetItem(row), ints->ValueSize(), out, size);
    return true;
  }
  int length = 0;
  const void* p = h.Get(row, length);
  CopyFixed(p, length, out, size);
  return true;
}

const char* c4_HandlerSeq::Description() {
  if (!field_) return nullptr;
  std::string text = field_->DescribeSubfields();
  c4_Bytes& buf = Buffer();
  uint8_t* p = buf.SetBuffer(static_cast<int>(text.size()) + 1);
  std::memcpy(p, text.c_str(), text.size() + 1);
  return reinterpret_cast<const char*>(buf.Contents());
}

int c4_HandlerSeq::NumFields() const { return field_ ? field_->SubfieldCount() : 0; }

const c4_Field* c4_HandlerSeq::SubfieldFor(int column) const {
  return column < NumFields() ? &field_->Subfield(column) : nullptr;
}

c4_FormatV* c4_HandlerSeq::NestedHandler(int column) {
  return dynamic_cast<c4_FormatV*>(handlers_[column].get());
}

void c4_HandlerSeq::SetupHandlers() {
  int n = NumFields();
  for (int i = 0; i < n; ++i) AddHandler(CreateHandler(PropertyOf(field_->Subfield(i))));
}

void c4_HandlerSeq::MakeRoot() {
  SetNumRows(1);
  Restructure(c4_Field::ParseStructure(""));
  parent_ = this;
}

void c4_HandlerSeq::Restructure(std::unique_ptr<c4_Field> root) {
  RestructureImpl(*root, false, true);
  fieldTree_ = std::move(root);  // frees the previous tree: nothing points there now
}

void c4_HandlerSeq::Restructure(const c4_Field& field, bool remove) {
  RestructureImpl(field, remove, true);
}

void c4_HandlerSeq::RestructureImpl(const c4_Field& field, bool remove, bool materialise) {
  // 1. Nested tables still in the data column must come into memory first:
  // they are read with the structure in force, which is about to change.
  if (materialise) {
    for (int c = 0; c < NumHandlers(); ++c)
      if (c4_FormatV* v = NestedHandler(c)) v->Materialise();
  }

  // 2. Put the named columns first, in the structure's order.
  int n = field.SubfieldCount();
  for (int i = 0; i < n; ++i) {
    c4_Property prop = PropertyOf(field.Subfield(i));
    int col = -1;
    for (int c = NumHandlers() - 1; c >= 0; --c) {
      if (handlers_[c]->PropId() == prop.Id()) {
        col = c;
        break;
      }
    }
    // A name that changes its type letter gets a new, empty column of the
    // new type: keeping the old column would make the saved description and
    // the saved column places disagree.
    if (col >= 0 && handlers_[col]->Type() != HandlerType(prop.Type())) {
      handlers_.erase(handlers_.begin() + col);
      col = -1;
    }
    if (col < 0) {
      std::unique_ptr<c4_Handler> h = CreateHandler(prop);
      h->Load(NumRows(), nullptr, nullptr);
      handlers_.insert(handlers_.begin() + i, std::move(h));
    } else if (col != i) {
      std::unique_ptr<c4_Handler> h = std::move(handlers_[col]);
      handlers_.erase(handlers_.begin() + col);
      handlers_.insert(handlers_.begin() + i, std::move(h));
    }
  }
  ClearCache();

  // 3. The new structure.
  field_ = remove ? nullptr : &field;

  // 4. Nested tables follow their column's subfield; those of columns
  // outside the structure lose theirs.
  std::unique_ptr<c4_Field> empty;
  for (int c = 0; c < NumHandlers(); ++c) {
    c4_FormatV* v = NestedHandler(c);
    if (!v) continue;
    const c4_Field* sub = SubfieldFor(c);
    if (!sub && !empty) empty = c4_Field::ParseStructure("");
    for (int r = 0, n = v->SlotCount(); r < n; ++r) {
      if (c4_HandlerSeq* t = v->Peek(r))
        t->RestructureImpl(sub ? *sub : *empty, sub == nullptr, materialise);
    }
  }
}

void c4_HandlerSeq::DetachFromParent() {
  // No materialising here: every caller drops the stored columns right
  // after (DetachFromStorage), and reading them in first would make
  // closing a storage read its whole datafile.
  if (field_) ForgetStructure();
  parent_ = nullptr;
}

// What restructuring to an empty structure with remove set does, without
// the empty field: it runs as tables are destroyed, where nothing may
// allocate. The columns stay in their order; this table and every loaded
// nested table keep no structure (the field tree may be going away).
void c4_HandlerSeq::ForgetStructure() {
  ClearCache();
  field_ = nullptr;
  for (int c = 0; c < NumHandlers(); ++c) {
    c4_FormatV* v = NestedHandler(c);
    if (!v) continue;
    for (int r = 0, n = v->SlotCount(); r < n; ++r)
      if (c4_HandlerSeq* t = v->Peek(r)) t->ForgetStructure();
  }
}

void c4_HandlerSeq::DetachFromStorage(bool full) {
  if (!persist_) return;
  for (int c = 0; c < NumHandlers(); ++c) {
    c4_FormatV* v = NestedHandler(c);
    if (!v) continue;
    // The partial form runs before a commit, which relies on every nested
    // table having been read (so that all their places are marked in use).
    if (!full) v->Materialise();
    for (int r = 0, n = v->SlotCount(); r < n; ++r)
      if (c4_HandlerSeq* t = v->Peek(r)) t->DetachFromStorage(full);
  }
  int keep = full ? 0 : NumFields();
  for (int i = NumHandlers() - 1; i >= keep; --i)
    if (handlers_[i]->IsStored()) handlers_.erase(handlers_.begin() + i);
  ClearCache();
  if (full) persist_ = nullptr;
}

bool c4_HandlerSeq::LoadStructure(const uint8_t** cursor, const uint8_t* end,
                                  bool withDescription) {
  const uint8_t*& p = *cursor;
  int32_t skipped = 0;
  if (!c4_ReadVarint(p, end, skipped)) return false;
  if (withDescription) {
    int32_t n = 0;
    if (!c4_ReadVarint(p, end, n) || n < 0 || n > end - p) return false;
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    // A structure deeper than the parser descends would lose columns.
    if (!c4_Field::WithinDepth(text.c_str())) return false;
    Restructure(c4_Field::ParseStructure(text.c_str()));
  }
  int32_t rows = 0;
  if (!c4_ReadVarint(p, end, rows) || rows < 0) return false;
  if (rows >= 1) {
    SetNumRows(rows);
    int n = NumFields();
    for (int i = 0; i < n; ++i) {
      if (!handlers_[i]->Load(rows, cursor, end)) {
        SetNumRows(0);  // damaged: keep no rows the columns cannot back
        return false;
      }
    }
  }
  return true;
}

void c4_HandlerSeq::ExchangeRows(int row, c4_HandlerSeq& other, int otherRow) {
  if (&other == this && row == otherRow) return;
  int n = NumHandlers();
  for (int i = 0; i < n; ++i) {
    c4_Handler& h = HandlerAt(i);
    int j = other.PropIndex(h.Property(), true);
    c4_Handler& oh = other.HandlerAt(j);
    c4_FormatV* v = NestedHandler(i);
    c4_FormatV* ov = other.NestedHandler(j);
    if (v || ov) {
      if (v && ov) v->Exchange(row, *ov, otherRow);
      continue;  // a nested table cannot change places with plain bytes
    }
    int length = 0;
    const void* p = h.Get(row, length);
    c4_Bytes mine(p, length, true);
    p = oh.Get(otherRow, length);
    c4_Bytes theirs(p, length, true);
    h.Set(row, theirs);
    oh.Set(otherRow, mine);
  }
}
