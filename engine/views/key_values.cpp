// c4_KeyValues.
#include "views/key_values.h"

#include "core/handler.h"
#include "core/property.h"
#include "core/sequence.h"
#include "views/viewer_access.h"

namespace {

// An owned copy of the bytes (the source may be reused by the next read).
c4_Bytes Copy(const c4_Bytes& b) { return c4_Bytes(b.Contents(), b.Size(), true); }

// PropIndex with true adds the property to the temporary row, which gives it a handler to ask.
c4_Bytes DefaultOf(const c4_Property& prop) {
  // A handler knows each type's default; a detached one is made for that.
  c4_Row row;
  c4_Bytes def;
  c4_Sequence& seq = *row.Sequence();
  seq.HandlerAt(seq.PropIndex(prop, true)).DefaultValue(def);
  // Copied while the row still exists, since def may point into memory of its handler.
  return Copy(def);
}

}  // namespace

// Every key property must be present somewhere in the key row, but the values come from its first
// k columns by position, each of the same kind as the parent's column there. After false the lists
// may be partly filled, so the object must not be used as a key.
bool c4_KeyValues::FromKeyRow(c4_Cursor key, const c4_View& parent, int k) {
  values_.clear();
  types_.clear();
  c4_Sequence& ks = *key.seq;
  if (k > parent.NumProperties() || k > ks.NumHandlers()) return false;
  for (int i = 0; i < k; ++i)
    if (ks.PropIndex(parent.NthProperty(i).Id()) < 0) return false;
  c4_Bytes value;
  for (int i = 0; i < k; ++i) {
    c4_Handler& h = ks.HandlerAt(i);
    if (!c4_SameValueKind(h.Type(), parent.NthProperty(i).Type())) return false;
    if (!ks.Get(key.index, h.PropId(), value)) h.DefaultValue(value);
    values_.push_back(Copy(value));
    types_.push_back(h.Type());
  }
  return true;
}

// Yields one value per key column even when the source lacks the property, holds another kind or
// cannot be read: the default stands in.
void c4_KeyValues::FromSourceRow(c4_Cursor source, const c4_View& parent, int k) {
  values_.clear();
  types_.clear();
  c4_Sequence& ss = *source.seq;
  c4_Bytes value;
  for (int i = 0; i < k && i < parent.NumProperties(); ++i) {
    c4_Property prop = parent.NthProperty(i);
    int col = ss.PropIndex(prop.Id());
    if (col >= 0 && c4_SameValueKind(ss.HandlerAt(col).Type(), prop.Type()) &&
        ss.Get(source.index, prop.Id(), value))
      values_.push_back(Copy(value));
    else
      values_.push_back(DefaultOf(prop));
    types_.push_back(prop.Type());
  }
}

void c4_KeyValues::FromParentRow(const c4_View& parent, int row, int k) {
  values_.clear();
  types_.clear();
  c4_Bytes value;
  for (int i = 0; i < k && i < parent.NumProperties(); ++i) {
    c4_Property prop = parent.NthProperty(i);
    if (c4_ReadColumn(parent, row, i, prop.Type(), value))
      values_.push_back(Copy(value));
    else
      values_.push_back(DefaultOf(prop));
    types_.push_back(prop.Type());
  }
}

// A row out of range is simply no match, so callers can pass the result of LowerBound unchecked.
bool c4_KeyValues::Matches(const c4_View& parent, int row) const {
  if (row < 0 || row >= parent.GetSize()) return false;
  c4_Bytes value;
  for (int i = 0; i < Size(); ++i) {
    if (!c4_ReadColumn(parent, row, i, types_[i], value)) return false;
    if (c4_Handler::CompareValues(types_[i], values_[i], value) != 0) return false;
  }
  return true;
}

// Negative when the row sorts before the key, positive when after. An unreadable column counts as
// before, which sends LowerBound past that row.
int c4_KeyValues::CompareRow(const c4_View& parent, int row) const {
  c4_Bytes value;
  for (int i = 0; i < Size(); ++i) {
    char type = parent.NthProperty(i).Type();
    if (!c4_ReadColumn(parent, row, i, type, value)) return -1;
    int c = c4_Handler::CompareValues(type, value, values_[i]);
    if (c != 0) return c;
  }
  return 0;
}

// Rows up to lo sort before the key and rows from hi on do not; the starting bounds -1 and the row
// count are never read. This needs the parent sorted on the key columns. Keys 10, 20, 20, 30
// searched for 20 probe rows 1 and 0 and return 1, the first of the equals.
int c4_KeyValues::LowerBound(const c4_View& parent) const {
  int lo = -1;
  int hi = parent.GetSize();
  while (hi != lo + 1) {
    int mid = lo + (hi - lo) / 2;
    if (CompareRow(parent, mid) < 0)
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

int32_t c4_KeyValues::Hash() const {
  uint32_t h = 0;
  for (int i = 0; i < Size(); ++i) {
    const c4_Bytes& v = values_[i];
    int n = v.Size();
    // An empty value adds nothing to the hash, and skipping it keeps p[0] below from reading past
    // its end.
    if (n == 0) continue;
    const uint8_t* p = v.Contents();
    uint32_t x = static_cast<uint32_t>(p[0]) << 7;
    // Long values are hashed by their first and last 100 bytes only.
    int head = n > 200 ? 100 : n;
    for (int j = 0; j < head; ++j) x = (x * 1000003u) ^ p[j];
    if (n > 200)
      for (int j = n - 100; j < n; ++j) x = (x * 1000003u) ^ p[j];
    x ^= static_cast<uint32_t>(n);
    h ^= x ^ static_cast<uint32_t>(i);
  }
  // Zero is reserved for empty slots in the hash table. Deleted slots also carry -1, but their row
  // number is negative, so a row hashing to -1 stays distinct.
  return h == 0 ? -1 : static_cast<int32_t>(h);
}
