// c4_HashViewer.
#include "views/hash_viewer.h"

#include <cstdint>
#include <cstring>

#include "core/row.h"
#include "core/sequence.h"
#include "core/value_ref.h"
#include "views/blocked_viewer.h"
#include "views/custom_viewer.h"
#include "views/key_values.h"
#include "views/viewer_access.h"

namespace {

// Probing polynomial per table size 4 << i: 2^(i+2) plus a small odd
// number, so that the doubled increment cycles through all non-zero values
// below the table size.
const int32_t kPolynomials[] = {
    7,       11,       19,       37,       67,       131,       285,       529,
    1033,    2053,     4179,     8219,     16427,    32771,     65581,     131081,
    262183,  524327,   1048585,  2097157,  4194307,  8388641,   16777243,  33554441,
    67108935, 134217767, 268435465, 536870917, 1073741907,
};
constexpr int kMaxSlots = 1 << 30;

}  // namespace

int32_t c4_HashViewer::Polynomial(int slots) {
  int i = 0;
  for (int c = 4; c <= kMaxSlots; c <<= 1, ++i) {
    if (c == slots) return kPolynomials[i];
    if (c == kMaxSlots) break;
  }
  return 0;
}

c4_HashViewer::c4_HashViewer(const c4_View& parent, const c4_View& map, int numKeys)
    : c4_ParentViewer(parent), map_(map), numKeys_(numKeys < 0 ? 0 : numKeys), hashProp_('I', "_H"),
      rowProp_('I', "_R") {
  if (map_.GetSize() == 0) map_.SetSize(1);
  int32_t poly = HashOf(map_.GetSize() - 1);
  // A stored map is reused only when it is a complete table for this size.
  if (poly == 0 || parent_.GetSize() >= map_.GetSize() || !MapFits()) Resize(parent_.GetSize());
}

bool c4_HashViewer::MapFits() const {
  int c = Slots();
  return c >= 4 && Polynomial(c) != 0 && HashOf(c) == Polynomial(c);
}

void c4_HashViewer::CheckMap() {
  // The map is an ordinary view: whoever else holds it may have changed it.
  if (!MapFits()) Resize(parent_.GetSize());
}

int c4_HashViewer::Slots() const { return map_.GetSize() - 1; }

namespace {

// The map's integers, read and written without the property copies (and
// registry locking) of value references: probing reads them in bulk.
int32_t GetInt(const c4_View& map, int row, const c4_Property& prop) {
  c4_Bytes value;
  int32_t v = 0;
  if (map.Sequence()->Get(row, prop.Id(), value) && value.Size() > 0)
    std::memcpy(&v, value.Contents(), value.Size() < 4 ? value.Size() : 4);
  return v;
}

void SetInt(const c4_View& map, int row, const c4_Property& prop, int32_t v) {
  map.Sequence()->Set(row, prop, c4_Bytes(&v, sizeof v));
}

}  // namespace

int32_t c4_HashViewer::HashOf(int slot) const { return GetInt(map_, slot, hashProp_); }

int32_t c4_HashViewer::RowOf(int slot) const {
  int32_t r = GetInt(map_, slot, rowProp_);
  // The last map row holds the deleted count, which is no row number.
  if (removed_ != 0 && !parentPending_ && slot < Slots()) r = Renumbered(r);
  return r;
}

int32_t c4_HashViewer::Renumbered(int32_t r) const {
  if (r < removedAt_) return r;
  return r - removed_ > removedAt_ ? r - removed_ : removedAt_;
}

void c4_HashViewer::SetSlot(int slot, int32_t hash, int32_t row) {
  SetInt(map_, slot, rowProp_, row);
  SetInt(map_, slot, hashProp_, hash);
}

int32_t c4_HashViewer::Deleted() const {
  return Slots() >= 0 ? GetInt(map_, Slots(), rowProp_) : 0;
}

void c4_HashViewer::SetDeleted(int32_t n) {
  if (Slots() >= 0) SetInt(map_, Slots(), rowProp_, n);
}

int c4_HashViewer::Probe(int32_t hash, const c4_KeyValues& key) {
  // A map that is no table (one that refused the rows of a rebuild: a
  // read-only or derived view) has no slots to probe.
  if (!MapFits()) return -1;
  uint32_t mask = static_cast<uint32_t>(Slots() - 1);
  uint32_t h = static_cast<uint32_t>(hash);
  int i = static_cast<int>(~h & mask);
  int32_t r = RowOf(i);
  int32_t sh = HashOf(i);
  if (r < 0 && sh == 0) return i;
  if (r >= 0 && sh == hash && key.Matches(parent_, r)) return i;
  int free = r < 0 && sh < 0 ? i : -1;
  uint32_t poly = static_cast<uint32_t>(HashOf(Slots()));
  uint32_t incr = (h ^ static_cast<uint32_t>(hash >> 3)) & mask;
  if (incr == 0) incr = mask;
  // A sound table always has empty slots, which end the probe long before
  // this bound; a damaged stored map may not, and must not hang us.
  long limit = 4L * (mask + 1) + 16;
  for (long step = 0; step < limit; ++step) {
    i = static_cast<int>((static_cast<uint32_t>(i) + incr) & mask);
    r = RowOf(i);
    sh = HashOf(i);
    if (r < 0 && sh == 0) return free != -1 ? free : i;
    if (r >= 0 && sh == hash && key.Matches(parent_, r)) return i;
    if (free == -1 && r < 0 && sh < 0) free = i;
    incr <<= 1;
    if (incr > mask) incr ^= poly;
  }
  // Exhausted: settle it by looking at every slot.
  int empty = -1;
  for (int s = 0; s <= static_cast<int>(mask); ++s) {
    r = RowOf(s);
    sh = HashOf(s);
    if (r >= 0 && sh == hash && key.Matches(parent_, r)) return s;
    if (empty < 0 && r < 0 && sh == 0) empty = s;
  }
  return free != -1 ? free : empty;
}

int c4_HashViewer::Find(const c4_KeyValues& key) {
  int s = Probe(key.Hash(), key);
  if (s < 0) return -1;
  int r = RowOf(s);
  return r >= 0 && key.Matches(parent_, r) ? r : -1;
}

void c4_HashViewer::EnterRow(int row) {
  c4_KeyValues key;
  key.FromParentRow(parent_, row, numKeys_);
  int32_t h = key.Hash();
  int s = Probe(h, key);
  if (s < 0) {
    // No free slot at all (a damaged map): rebuild it, which enters this
    // row along with all others.
    if (!rebuilding_) Resize(2 * parent_.GetSize());
    return;
  }
  if (RowOf(s) < 0 && HashOf(s) < 0) SetDeleted(Deleted() - 1);
  SetSlot(s, h, row);
}

void c4_HashViewer::ForgetRow(int row) {
  c4_KeyValues key;
  key.FromParentRow(parent_, row, numKeys_);
  int s = Probe(key.Hash(), key);
  // Only the slot naming this row is freed: a probe ending on an empty or
  // deleted slot (or on another row with an equal key) has nothing to free.
  if (s < 0 || RowOf(s) != row) return;
  SetSlot(s, -1, -1);
  SetDeleted(Deleted() + 1);
}

bool c4_HashViewer::Resize(int n) {
  long c = 4;
  while (c <= n) c <<= 1;
  if (c > kMaxSlots) return false;
  int slots = static_cast<int>(c);
  rebuilding_ = true;
  map_.RemoveAt(0, map_.GetSize());
  c4_Row empty;
  c4_ValueRef(&empty, rowProp_).SetInt(-1);
  map_.InsertAt(0, empty, slots + 1);
  SetInt(map_, slots, hashProp_, Polynomial(slots));
  SetInt(map_, slots, rowProp_, 0);
  int rows = parent_.GetSize();
  for (int r = 0; r < rows; ++r) EnterRow(r);
  rebuilding_ = false;
  return true;
}

void c4_HashViewer::ShiftRows(int from, int delta) {
  int c = Slots();
  for (int s = 0; s < c; ++s) {
    int32_t r = RowOf(s);
    if (r >= from) SetInt(map_, s, rowProp_, r + delta);
  }
}

void c4_HashViewer::ApplyPendingRemovals() {
  if (removed_ == 0) return;
  if (parentPending_) parent_.RemoveAt(removedAt_, removed_);
  int c = Slots();
  for (int s = 0; s < c; ++s) {
    int32_t stored = GetInt(map_, s, rowProp_);
    int32_t r = Renumbered(stored);
    if (r != stored) SetInt(map_, s, rowProp_, r);
  }
  removed_ = 0;
}

int c4_HashViewer::Lookup(c4_Cursor key, int& count) {
  CheckMap();
  c4_KeyValues values;
  if (!MapFits() || !values.FromKeyRow(key, parent_, numKeys_)) return -1;
  int r = Find(values);
  if (r >= 0) {
    count = 1;
    return r;
  }
  count = 0;
  return 0;
}

bool c4_HashViewer::SetItem(int row, int column, const c4_Bytes& value) {
  CheckMap();
  if (row < 0 || row >= parent_.GetSize()) return false;
  bool isKey = column < numKeys_;
  if (isKey) {
    if (Holds(row, column, value)) return true;
    ForgetRow(row);
  }
  bool written = Write(row, column, value);
  if (!isKey) return written;
  c4_KeyValues key;
  key.FromParentRow(parent_, row, numKeys_);
  int other = Find(key);
  if (other >= 0 && other != row) {
    RemoveRows(other, 1);
    if (other < row) --row;
  }
  EnterRow(row);
  return written;
}

bool c4_HashViewer::InsertRows(int pos, c4_Cursor value, int) {
  CheckMap();
  // The key as the parent row will hold it (by property, not by position).
  c4_KeyValues key;
  key.FromSourceRow(value, parent_, numKeys_);
  c4_Row row(*value);  // the source may be a row of the parent itself
  int existing = Find(key);
  if (existing >= 0) {
    // The map is left alone: the row was found under the source key's
    // hash, which is the hash its slot holds, and the overwrite gives the
    // row exactly those key bytes.  Its slot stays where it is.
    parent_.SetAt(existing, row);
    return true;
  }
  int size = parent_.GetSize();
  if (pos < 0 || pos > size) pos = size;
  if (pos < size) ShiftRows(pos, 1);
  parent_.InsertAt(pos, row, 1);
  EnterRow(pos);
  long used = parent_.GetSize();
  long deleted = Deleted();
  if (3 * (used + deleted) >= 2L * Slots()) return Resize(static_cast<int>(2 * used));
  return true;
}

bool c4_HashViewer::RemoveRows(int pos, int count) {
  CheckMap();
  if (count <= 0 || pos < 0 || pos + count > parent_.GetSize()) return false;
  // Row by row: shrink when less than a third is used, forget the row,
  // move the later rows down one and remove it (both pending, see
  // removed_).  The parent loses the rows in one go: the same rows, without
  // shifting its columns once per row.  A blocked view is the exception:
  // its block layout depends on how the rows go, so it sees each removal.
  auto* custom = dynamic_cast<c4_CustomSeq*>(parent_.Sequence());
  parentPending_ = !(custom && dynamic_cast<c4_BlockedViewer*>(&custom->Viewer()));
  removedAt_ = pos;
  removed_ = 0;
  for (int k = 0; k < count; ++k) {
    int size = parent_.GetSize() - (parentPending_ ? removed_ : 0);
    if (3L * size < Slots()) {
      ApplyPendingRemovals();
      if (!Resize(size)) return false;
    }
    ForgetRow(parentPending_ ? pos + removed_ : pos);
    ++removed_;
    if (!parentPending_) parent_.RemoveAt(pos, 1);
  }
  ApplyPendingRemovals();
  return true;
}
