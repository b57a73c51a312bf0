#include "core/sequence.h"

#include <algorithm>

#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"

namespace {

bool IsView(char type) { return type == 'V'; }

// A value typed for one kind of column cannot be read as the other kind: a
// nested-table address is no byte string and vice versa.
bool KindsDiffer(char a, char b) { return IsView(a) != IsView(b); }

}  // namespace

c4_Sequence::c4_Sequence() = default;

c4_Sequence::~c4_Sequence() = default;

void c4_Sequence::DecRef() {
  if (--refCount_ <= 0) delete this;
}

int c4_Sequence::CompareColumn(int i, int row, c4_Cursor cursor, c4_Bytes& other) {
  c4_Handler& h = HandlerAt(i);
  cursor.seq->GetFor(cursor.index, h, other);
  int r = MapIndex(row, &HandlerOwner(i));
  if (r >= 0) return h.Compare(r, other);
  c4_Bytes mine;
  h.DefaultValue(mine);
  return c4_Handler::CompareValues(h.Type(), mine, other);
}

int c4_Sequence::Compare(int row, c4_Cursor cursor) {
  c4_Bytes other;
  int n = NumHandlers();
  for (int i = 0; i < n; ++i) {
    int c = CompareColumn(i, row, cursor, other);
    if (c != 0) return c;
  }
  return 0;
}

bool c4_Sequence::NarrowSearch(c4_Cursor, int&, int&) { return true; }

bool c4_Sequence::IsStoredTable() const { return false; }

int c4_Sequence::NumOrderedKeys() { return 0; }

int c4_Sequence::PlaceOfKey(c4_Cursor, int& found) {
  found = 0;
  return -1;
}

int c4_Sequence::MapIndex(int row, const c4_Sequence* table) {
  return table == this ? row : -1;
}

void c4_Sequence::InsertAt(int row, c4_Cursor cursor, int count) {
  if (count <= 0) return;
  c4_NoticeScope scope(*this, c4_ChangeNotice::kInsertAt, row, count, cursor);
  c4_Sequence& src = *cursor.seq;

  // Every source column must exist here before the row count changes, so
  // that a new column gets default values for the existing rows only.  The
  // source's property ids are read once, so that matching each column
  // below costs no lookups in the source (rows have a few columns: small
  // sets live on the stack).
  int nsrc = src.NumHandlers();
  constexpr int kStackIds = 16;
  int stackIds[kStackIds];
  std::vector<int> heapIds;
  int* ids = stackIds;
  if (nsrc > kStackIds) {
    heapIds.resize(nsrc);
    ids = heapIds.data();
  }
  for (int i = 0; i < nsrc; ++i) ids[i] = src.HandlerAt(i).PropId();
  // Rows added one by one usually bring no new column: only a source
  // column this table lacks needs the (costlier) lookup that adds it.
  int n = NumHandlers();
  int have[kStackIds];
  bool complete = n <= kStackIds;
  for (int col = 0; complete && col < n; ++col) have[col] = HandlerAt(col).PropId();
  for (int i = 0; complete && i < nsrc; ++i)
    complete = std::find(have, have + n, ids[i]) != have + n;
  if (!complete)
    for (int i = 0; i < nsrc; ++i) PropIndex(src.HandlerAt(i).Property(), true);

  SetNumRows(NumRows() + count);
  c4_Bytes value;
  n = NumHandlers();
  int col = 0;
  try {
    for (; col < n; ++col) {
      c4_Handler& h = HandlerAt(col);
      // The source's last column of this id, as its PropIndex would find.
      int si = nsrc - 1;
      while (si >= 0 && ids[si] != h.PropId()) --si;
      if (si >= 0 && !KindsDiffer(h.Type(), src.HandlerAt(si).Type())) {
        GetSourceValue(cursor, si, value);
      } else {
        value.Refer(nullptr, 0);
      }
      if (IsView(h.Type())) {
        // Rows start without nested tables; each then gets its own copy.
        h.Insert(row, c4_Bytes(), count);
        if (value.Size() > 0)
          for (int k = 0; k < count; ++k) h.Set(row + k, value);
      } else {
        if (value.Size() == 0) h.DefaultValue(value);
        h.Insert(row, value, count);
      }
    }
  } catch (...) {
    // A column that cannot take the rows (no memory, or past its 32-bit
    // size) leaves the table as it was: the columns done so far give their
    // new rows back and the count returns, so every column keeps one entry
    // per row.
    for (int k = 0; k < col; ++k) HandlerAt(k).Remove(row, count);
    SetNumRows(NumRows() - count);
    throw;
  }
}

void c4_Sequence::RemoveAt(int row, int count) {
  if (count <= 0) return;
  c4_NoticeScope scope(*this, c4_ChangeNotice::kRemoveAt, row, count);
  SetNumRows(NumRows() - count);
  int n = NumHandlers();
  for (int i = 0; i < n; ++i) HandlerAt(i).Remove(row, count);
}

void c4_Sequence::Move(int from, int to) {
  c4_NoticeScope scope(*this, c4_ChangeNotice::kMove, from, to);
  int n = NumHandlers();
  for (int i = 0; i < n; ++i) HandlerAt(i).Move(from, to);
}

const char* c4_Sequence::Description() { return nullptr; }

int c4_Sequence::ItemSize(int row, int propId) {
  int col = PropIndex(propId);
  return col < 0 ? -1 : HandlerAt(col).ItemSize(row);
}

bool c4_Sequence::Get(int row, int propId, c4_Bytes& out) {
  int col = PropIndex(propId);
  if (col < 0) return false;
  HandlerAt(col).GetBytes(row, out);
  return true;
}

bool c4_Sequence::GetFixed(int row, int propId, void* out, int size) {
  c4_Bytes value;
  if (!Get(row, propId, value)) return false;
  CopyFixed(value.Contents(), value.Size(), out, size);
  return true;
}

void c4_Sequence::Set(int row, const c4_Property& prop, const c4_Bytes& value) {
  int col = PropIndex(prop, true);
  c4_Handler& h = HandlerAt(col);
  // Dependents are told the value as it will be stored.
  c4_Bytes stored;
  if (value.Size() == 0 || KindsDiffer(h.Type(), prop.Type()))
    h.DefaultValue(stored);
  else
    stored.Refer(value.Contents(), value.Size());
  c4_NoticeScope scope(*this, c4_ChangeNotice::kSet, row, 0, c4_Cursor(), prop.Id(), &stored);
  h.Set(row, stored);
}

std::unique_ptr<c4_ChangeNotice> c4_Sequence::BeforeChange(const c4_ChangeNotice&) {
  return nullptr;
}

void c4_Sequence::AfterChange(const c4_ChangeNotice&) {}

c4_Backing* c4_Sequence::Persist() { return nullptr; }

int c4_Sequence::PropIndex(int propId) {
  if (propId < 0) return -1;
  size_t id = static_cast<size_t>(propId);
  int n = NumHandlers();
  if (id < propCache_.size()) {
    int cached = propCache_[id];
    // A cache entry is trusted only while it still names that property, so
    // a handler dropped from the end cannot leave a dangling index behind.
    if (cached >= 0 && cached < n && HandlerAt(cached).PropId() == propId) return cached;
  }
  for (int i = n - 1; i >= 0; --i) {
    if (HandlerAt(i).PropId() == propId) {
      if (id >= propCache_.size()) propCache_.resize((id + 8) & ~size_t(7), -1);
      propCache_[id] = i;
      return i;
    }
  }
  return -1;
}

int c4_Sequence::PropIndex(const c4_Property& prop, bool create) {
  int i = PropIndex(prop.Id());
  if (i >= 0 || !create) return i;
  std::unique_ptr<c4_Handler> h = CreateHandler(prop);
  c4_Handler& added = *h;
  i = AddHandler(std::move(h));
  // The column belongs to the table that owns it, which for a derived
  // sequence has its own row count.
  int rows = HandlerOwner(i).NumRows();
  if (rows > 0) {
    c4_Bytes def;
    added.DefaultValue(def);
    added.Insert(0, def, rows);
  }
  return i;
}

void c4_Sequence::ClearCache() { propCache_.clear(); }

int c4_Sequence::CachedIndex(int propId) const {
  size_t id = static_cast<size_t>(propId);
  return propId >= 0 && id < propCache_.size() ? propCache_[id] : -1;
}

void c4_Sequence::SetAt(int row, c4_Cursor cursor) {
  c4_NoticeScope scope(*this, c4_ChangeNotice::kSetAt, row, 0, cursor);
  c4_Sequence& src = *cursor.seq;
  c4_Bytes value;
  int nsrc = src.NumHandlers();
  for (int i = 0; i < nsrc; ++i) {
    c4_Handler& sh = src.HandlerAt(i);
    c4_Handler& h = HandlerAt(PropIndex(sh.Property(), true));
    if (KindsDiffer(h.Type(), sh.Type()))
      value = c4_Bytes();
    else
      GetSourceValue(cursor, i, value);
    if (value.Size() == 0) h.DefaultValue(value);
    h.Set(row, value);
  }
  int n = NumHandlers();
  for (int col = 0; col < n; ++col) {
    c4_Handler& h = HandlerAt(col);
    if (src.PropIndex(h.PropId()) < 0) {
      h.DefaultValue(value);
      h.Set(row, value);
    }
  }
}

void c4_Sequence::Resize(int n) {
  if (n < 0) n = 0;
  int rows = NumRows();
  if (NumHandlers() == 0) {
    SetNumRows(n);
  } else if (n > rows) {
    c4_Row empty;
    InsertAt(rows, &empty, n - rows);
  } else if (n < rows) {
    RemoveAt(n, rows - n);
  }
}

void c4_Sequence::GetFor(int row, const c4_Handler& like, c4_Bytes& out) {
  int col = PropIndex(like.PropId());
  if (col >= 0 && !KindsDiffer(HandlerAt(col).Type(), like.Type()) &&
      Get(row, like.PropId(), out))
    return;
  like.DefaultValue(out);
}

void c4_Sequence::GetSourceValue(c4_Cursor source, int column, c4_Bytes& out) {
  c4_Sequence& src = *source.seq;
  c4_Handler& h = src.HandlerAt(column);
  int r = src.MapIndex(source.index, &src.HandlerOwner(column));
  if (r < 0)
    h.DefaultValue(out);
  else
    h.GetBytes(r, out, true);
}

void c4_Sequence::Attach(c4_Sequence* derived) {
  IncRef();
  dependents_.push_back(derived);
}

void c4_Sequence::Detach(c4_Sequence* derived) {
  auto it = std::find(dependents_.begin(), dependents_.end(), derived);
  if (it == dependents_.end()) return;
  *it = dependents_.back();
  dependents_.pop_back();
  if (dependents_.empty()) dependents_.shrink_to_fit();
  DecRef();  // may delete this: nothing may follow
}

c4_Bytes& c4_Sequence::Buffer() {
  if (!scratch_) scratch_ = std::make_unique<c4_Bytes>();
  return *scratch_;
}
