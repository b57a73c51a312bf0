/*
 * Keeps one nested table per row and reads them out of one serialised column on first need. Load
 * only records where the column lies and sizes the row array; SetupAll then builds the tables of
 * all rows in one pass, and nearly every row operation calls it first. From then on the array in
 * memory is what counts: operations that shift or exchange rows empty the column's place, so they
 * must run SetupAll before that. Tables enter the array holding one reference and leave it through
 * Release, except when they move to another slot.
 */
#include "core/format_view.h"

#include <cstring>
#include <utility>

#include "core/field.h"
#include "core/format_visitor.h"
#include "core/handler_seq.h"
#include "core/varint.h"

c4_FormatV::c4_FormatV(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatHandler(prop, owner), data_(owner.Persist()) {}

c4_FormatV::~c4_FormatV() {
  for (size_t r = 0; r < subviews_.size(); ++r) Release(static_cast<int>(r));
}

void c4_FormatV::Accept(c4_FormatVisitor& visitor) { visitor.Nested(*this); }

bool c4_FormatV::Load(int rows, const uint8_t** cursor, const uint8_t* end) {
  if (setUp_) {
    for (size_t r = 0; r < subviews_.size(); ++r) Release(static_cast<int>(r));
    setUp_ = false;
  }
  if (rows < 0) rows = 0;
  bool ok = !cursor || data_.ReadPlace(*cursor, end);
  // Every row takes at least two bytes of the data column (0, 0 for a row
  // without nested table): a larger row count is damage, refused before
  // the per-row array is made.
  if (cursor && ok && int64_t{rows} * 2 > data_.Size()) ok = false;
  // For example, 1000 rows need at least 2000 bytes, so a column of 1500 is refused. A refused
  // load leaves no rows and an empty column, so SetupAll finds nothing to read.
  if (!ok) {
    data_.SetPlace(0, 0);
    rows = 0;
  }
  subviews_.assign(rows, nullptr);
  return ok;
}

void c4_FormatV::SetupAll() {
  if (setUp_) return;
  // Set before reading, so a column found damaged part way is not read again over the tables
  // already built.
  setUp_ = true;
  int32_t size = data_.Size();
  if (size == 0) return;
  c4_Bytes buf;
  const uint8_t* p = data_.ReadRange(0, size, buf);
  const uint8_t* end = p + size;
  for (size_t r = 0; r < subviews_.size(); ++r) {
    const uint8_t* entry = p;
    int32_t skipped = 0, rows = 0;
    // A truncated column leaves the remaining rows without nested tables.
    if (!c4_ReadVarint(p, end, skipped) || !c4_ReadVarint(p, end, rows)) break;
    if (rows <= 0) continue;
    c4_HandlerSeq* t = MakeNested();
    // LoadStructure reads the two varints itself, so go back to the start of the entry. For
    // varints 0 and 3, the 3 is only peeked at here to see that a table is needed.
    p = entry;
    if (!t->LoadStructure(&p, end, false)) {
      ReleaseTable(t);
      break;
    }
    subviews_[r] = t;
  }
}

c4_HandlerSeq* c4_FormatV::MakeNested() {
  c4_HandlerSeq* t = new c4_HandlerSeq(Owner(), *this);
  t->IncRef();  // the subview array's reference
  return t;
}

void c4_FormatV::ReleaseTable(c4_HandlerSeq* t) {
  t->DetachFromParent();
  // Drops every stored column (and with them all that was read from the
  // mapping).  The columns left are in-memory ones, whose bytes a
  // DropMapping would throw away: a held table keeps them.
  t->DetachFromStorage(true);
  t->DecRef();
}

void c4_FormatV::Release(int row) {
  c4_Sequence*& entry = subviews_[row];
  if (!entry) return;
  c4_HandlerSeq* t = static_cast<c4_HandlerSeq*>(entry);
  entry = nullptr;
  ReleaseTable(t);
}

void c4_FormatV::Invalidate() { data_.SetPlace(0, 0); }

c4_HandlerSeq& c4_FormatV::At(int row) {
  SetupAll();
  if (!subviews_[row]) subviews_[row] = MakeNested();
  return *static_cast<c4_HandlerSeq*>(subviews_[row]);
}

// Does not read the data column: before SetupAll the answer is null even for a row with a stored
// table.
c4_HandlerSeq* c4_FormatV::Peek(int row) {
  if (row < 0 || static_cast<size_t>(row) >= subviews_.size()) return nullptr;
  return static_cast<c4_HandlerSeq*>(subviews_[row]);
}

int c4_FormatV::ItemSize(int row) {
  SetupAll();
  c4_HandlerSeq* t = Peek(row);
  return t ? t->NumRows() : 0;
}

const void* c4_FormatV::Get(int row, int& length) {
  At(row);
  length = static_cast<int>(sizeof(c4_Sequence*));
  // The address lies inside the subview array, so inserting or removing rows makes it invalid.
  return &subviews_[row];
}

c4_HandlerSeq* c4_FormatV::CopyOf(c4_Sequence& source) {
  c4_HandlerSeq* t = MakeNested();
  int rows = source.NumRows();
  t->Resize(rows);
  c4_Bytes value;
  int n = source.NumHandlers();
  for (int i = 0; i < n; ++i) {
    const c4_Property& prop = source.HandlerAt(i).Property();
    c4_Handler& target = t->HandlerAt(t->PropIndex(prop, true));
    // A table pointer must not be stored as plain bytes, nor plain bytes be taken for a pointer;
    // such a column gets default values.
    bool differ = (target.Type() == 'V') != (source.HandlerAt(i).Type() == 'V');
    for (int r = 0; r < rows; ++r) {
      if (differ || !source.Get(r, prop.Id(), value) || value.Size() == 0)
        target.DefaultValue(value);
      target.Set(r, value);  // a nested table deeper down is copied in turn
    }
  }
  return t;
}

void c4_FormatV::Set(int row, const c4_Bytes& value) {
  SetupAll();
  c4_Sequence* source = nullptr;
  // A value too short to hold a pointer counts as null and drops the row's table.
  if (value.Size() >= static_cast<int>(sizeof source))
    std::memcpy(&source, value.Contents(), sizeof source);
  if (source == subviews_[row]) return;
  // Copy before releasing: the source may live inside the table it replaces.
  c4_HandlerSeq* copy = source ? CopyOf(*source) : nullptr;
  Release(row);
  subviews_[row] = copy;
}

void c4_FormatV::Insert(int row, const c4_Bytes&, int count) {
  if (count <= 0) return;
  SetupAll();
  subviews_.insert(subviews_.begin() + row, count, nullptr);
  Invalidate();
}

void c4_FormatV::Remove(int row, int count) {
  if (count <= 0) return;
  SetupAll();
  // The array holds bare pointers, so erasing alone would leak their references.
  for (int r = row; r < row + count; ++r) Release(r);
  subviews_.erase(subviews_.begin() + row, subviews_.begin() + row + count);
  Invalidate();
}

void c4_FormatV::Move(int from, int to) {
  if (from == to) return;
  SetupAll();
  c4_Sequence* t = subviews_[from];
  subviews_.erase(subviews_.begin() + from);
  // Erasing shifts later rows down by one. Moving 0 to 3 in a b c d leaves b c d, and inserting at
  // 2 gives b c a d: a lands before d.
  subviews_.insert(subviews_.begin() + (to > from ? to - 1 : to), t);
  Invalidate();
}

bool c4_FormatV::HasSubview(int row) {
  SetupAll();
  return Peek(row) != nullptr;
}

void c4_FormatV::SwapBytes() {
  SetupAll();
  for (size_t r = 0; r < subviews_.size(); ++r) {
    c4_HandlerSeq& t = At(static_cast<int>(r));
    for (int i = 0; i < t.NumHandlers(); ++i) t.HandlerAt(i).SwapBytes();
  }
}

void c4_FormatV::DropMapping() {
  if (setUp_) {
    for (size_t r = 0; r < subviews_.size(); ++r) {
      c4_HandlerSeq* t = Peek(static_cast<int>(r));
      if (!t) continue;
      for (int i = 0; i < t->NumHandlers(); ++i) t->HandlerAt(i).DropMapping();
      // Empty tables that only the array refers to are dropped; At makes them anew when asked.
      if (t->RefCount() == 1 && t->NumRows() == 0) Release(static_cast<int>(r));
    }
  }
  data_.DropSegments();
}

void c4_FormatV::Exchange(int row, c4_FormatV& other, int otherRow) {
  SetupAll();
  other.SetupAll();
  std::swap(subviews_[row], other.subviews_[otherRow]);
  // The swapped tables still point at the other owner and its field tree, which may go away first.
  Adopt(row);
  other.Adopt(otherRow);
  Invalidate();
  other.Invalidate();
}

void c4_FormatV::Adopt(int row) {
  c4_HandlerSeq* t = Peek(row);
  if (!t) return;
  c4_HandlerSeq& owner = Owner();
  t->parent_ = &owner;
  const c4_Field* sub = nullptr;
  for (int i = 0; i < owner.NumHandlers(); ++i) {
    if (&owner.HandlerAt(i) == this) {
      sub = owner.SubfieldFor(i);
      break;
    }
  }
  if (sub) {
    t->Restructure(*sub, false);
  } else {
    // With remove set, the table keeps no pointer to this temporary field, which is freed at the
    // end of the block.
    std::unique_ptr<c4_Field> empty = c4_Field::ParseStructure("");
    t->Restructure(*empty, true);
  }
}
