#include "core/value_ref.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/column.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/sequence.h"
#include "core/view.h"

namespace {

// Byte values (B and S columns) are the ones partial access works on
// through a column of their own; any other column holds packed entries of
// all rows, which must not be handed out as one value's bytes.
bool HasByteColumn(const c4_Handler& h) { return h.Type() == 'B' || h.Type() == 'S'; }

}  // namespace

int c4_ValueRef::HandlerColumn() const { return cursor_.seq->PropIndex(property_.Id()); }

int c4_ValueRef::HandlerRow(int column) const {
  c4_Sequence& seq = *cursor_.seq;
  return seq.MapIndex(cursor_.index, &seq.HandlerOwner(column));
}

c4_ValueRef& c4_ValueRef::operator=(const c4_ValueRef& src) {
  c4_Bytes value;
  src.GetData(value);
  c4_Bytes copy(value.Contents(), value.Size(), true);
  SetData(copy);
  return *this;
}

bool c4_ValueRef::GetData(c4_Bytes& out) const {
  if (cursor_.seq->Get(cursor_.index, property_.Id(), out)) return true;
  out = c4_Bytes();
  return false;
}

void c4_ValueRef::SetData(const c4_Bytes& value) const {
  cursor_.seq->Set(cursor_.index, property_, value);
}

const char* c4_ValueRef::GetString() const {
  c4_Bytes value;
  if (!GetData(value) || value.Size() == 0) return "";
  const uint8_t* p = value.Contents();
  int n = value.Size();
  if (p[n - 1] == 0) return reinterpret_cast<const char*>(p);
  // Bytes that are not a terminated text (another type's column): hand out
  // a terminated copy rather than let the reader run past them.
  c4_Bytes fixed;
  uint8_t* q = fixed.SetBuffer(n + 1);
  std::memcpy(q, p, n);
  q[n] = 0;
  c4_Bytes& scratch = cursor_.seq->Buffer();
  scratch.Swap(fixed);
  return reinterpret_cast<const char*>(scratch.Contents());
}

c4_View c4_ValueRef::GetView() const {
  int col = HandlerColumn();
  // Only a V column holds table addresses; anything else reads as absent.
  if (col < 0 || cursor_.seq->HandlerAt(col).Type() != 'V') return c4_View();
  c4_Bytes value;
  c4_Sequence* seq = nullptr;
  if (GetData(value) && value.Size() >= static_cast<int>(sizeof seq))
    std::memcpy(&seq, value.Contents(), sizeof seq);
  return c4_View(seq);
}

void c4_ValueRef::SetInt(int32_t v) const { SetData(c4_Bytes(&v, sizeof v)); }
void c4_ValueRef::SetLong(int64_t v) const { SetData(c4_Bytes(&v, sizeof v)); }

void c4_ValueRef::SetFloat(double v) const {
  float f = static_cast<float>(v);
  SetData(c4_Bytes(&f, sizeof f));
}

void c4_ValueRef::SetDouble(double v) const { SetData(c4_Bytes(&v, sizeof v)); }

void c4_ValueRef::SetString(const char* s) const {
  if (!s) s = "";
  SetData(c4_Bytes(s, static_cast<int>(std::strlen(s)) + 1));
}

void c4_ValueRef::SetView(const c4_View& v) const {
  c4_Sequence* seq = v.Sequence();
  // Typed as a view whatever this reference's type: the address must only
  // ever reach a V column.
  cursor_.seq->Set(cursor_.index, c4_Property('V', property_.Name()),
                   c4_Bytes(&seq, sizeof seq));
}

c4_Bytes c4_ValueRef::Access(int offset, int length, bool noCopy) const {
  int col = HandlerColumn();
  if (col < 0 || offset < 0) return c4_Bytes();
  c4_Handler& h = cursor_.seq->HandlerAt(col);
  int row = HandlerRow(col);
  if (row < 0) return c4_Bytes();

  c4_Bytes whole;
  int n;
  if (HasByteColumn(h)) {
    n = h.ItemSize(row);
  } else {
    h.GetBytes(row, whole);
    n = whole.Size();
  }
  if (length <= 0 || offset + static_cast<int64_t>(length) > n) length = n - offset;
  if (length < 1) return c4_Bytes();

  c4_Column* column = HasByteColumn(h) ? h.ItemColumn(row, true) : nullptr;
  if (!column) {
    if (!HasByteColumn(h)) return c4_Bytes(whole.Contents() + offset, length, true);
    h.GetBytes(row, whole);
    return c4_Bytes(whole.Contents() + offset, length, true);
  }
  if (noCopy) {
    int avail = column->AvailAt(offset);
    return c4_Bytes(column->ReadPointer(offset), std::min(avail, length), false);
  }
  c4_Bytes result;
  column->ReadRange(offset, length, result, true);
  return result;
}

bool c4_ValueRef::Modify(const c4_Bytes& bytes, int offset, int growth) const {
  int col = HandlerColumn();
  if (col < 0 || offset < 0) return false;
  c4_Handler& h = cursor_.seq->HandlerAt(col);
  // A nested-table value is an address, not bytes to edit.
  if (h.Type() == 'V') return false;
  int row = HandlerRow(col);
  if (row < 0) return false;

  c4_Bytes given(bytes.Contents(), bytes.Size(), true);  // may lie in the column
  int n = given.Size();
  int end = offset + n;
  c4_Column* column = HasByteColumn(h) ? h.ItemColumn(row, true) : nullptr;

  if (column) {
    int size = column->Size();
    growth = std::max(growth, end - size);
    if (growth < 0) {
      column->DeleteBytes(end, std::min(-growth, size - end));
    } else if (growth > 0) {
      if (end > size)
        column->InsertBytes(size, growth, true);
      else if (growth <= n)
        column->InsertBytes(end - growth, growth, true);
      else
        column->InsertBytes(offset, growth, true);
    }
    if (n > 0) column->WriteRange(offset, given);
    return true;
  }

  // No column of its own: rebuild the value by the same steps.
  c4_Bytes old;
  h.GetBytes(row, old);
  std::vector<uint8_t> value(old.Contents(), old.Contents() + old.Size());
  int size = static_cast<int>(value.size());
  growth = std::max(growth, end - size);
  if (growth < 0) {
    value.erase(value.begin() + end, value.begin() + end + std::min(-growth, size - end));
  } else if (growth > 0) {
    int at = end > size ? size : (growth <= n ? end - growth : offset);
    value.insert(value.begin() + at, growth, 0);
  }
  if (n > 0) std::memcpy(value.data() + offset, given.Contents(), n);
  SetData(c4_Bytes(value.data(), static_cast<int>(value.size())));
  return true;
}

bool operator==(const c4_ValueRef& a, const c4_ValueRef& b) {
  c4_Bytes va, vb;
  bool ha = a.GetData(va);
  // Keep a's bytes: reading b may reuse the buffer they lie in.
  c4_Bytes first(va.Contents(), va.Size(), true);
  bool hb = b.GetData(vb);
  if (!ha && !hb) return true;
  int n = ha ? first.Size() : vb.Size();
  if ((ha ? first.Size() : n) != (hb ? vb.Size() : n)) return false;
  static const uint8_t kNone[1] = {0};
  for (int i = 0; i < n; ++i) {
    uint8_t x = ha ? first.Contents()[i] : kNone[0];
    uint8_t y = hb ? vb.Contents()[i] : kNone[0];
    if (x != y) return false;
  }
  return true;
}
