#include "core/format_bytes.h"

#include <algorithm>
#include <cstring>

#include "core/format_visitor.h"
#include "core/handler_seq.h"
#include "core/memo_catalogue.h"
#include "core/varint.h"

namespace {

// Memo thresholds: a value above kMemoAbsolute bytes is always a memo; one
// above kMemoMinimum bytes is a memo when it exceeds kMemoBudget / (rows + 1).
constexpr int kMemoAbsolute = 10000;
constexpr int kMemoMinimum = 100;
constexpr int kMemoBudget = 1000000;

// What an empty value reads as: no bytes for B, the terminator alone for S.
const uint8_t kEmptyText[1] = {0};

}  // namespace

c4_FormatB::c4_FormatB(const c4_Property& prop, c4_HandlerSeq& owner)
    : c4_FormatHandler(prop, owner),
      data_(owner.Persist()),
      sizes_(owner.Persist(), 4),
      memos_(owner.Persist()) {}

c4_FormatB::~c4_FormatB() = default;

void c4_FormatB::Accept(c4_FormatVisitor& visitor) { visitor.Bytes(*this); }

bool c4_FormatB::IsMemoSize(int n, int rows) {
  return n > kMemoAbsolute || (n > kMemoMinimum && n > kMemoBudget / (rows + 1));
}

bool c4_FormatB::Load(int rows, const uint8_t** cursor, const uint8_t* end) {
  if (rows < 0) rows = 0;
  bool ok = true;
  if (cursor) {
    ok = data_.ReadPlace(*cursor, end);
    if (ok && data_.Size() != 0) ok = sizes_.ReadPlace(*cursor, end);
    if (ok) ok = memos_.ReadPlace(*cursor, end);
    // Inline bytes need a size entry of at least one bit per row: a larger
    // row count is damage, and would cost memory per row for nothing.
    if (ok && data_.Size() != 0 && int64_t{rows} > int64_t{sizes_.Size()} * 8) ok = false;
    if (!ok) {
      data_.SetPlace(0, 0);
      sizes_.SetPlace(0, 0);
      memos_.SetPlace(0, 0);
    }
  }
  // Without inline bytes every row reads as empty through the clamped
  // offsets, so nothing per row is allocated up front: a table of many
  // empty values (or a damaged row count) costs no memory here.
  SetupOffsets(rows, data_.Size() != 0);
  LoadCatalogue(rows);
  return ok;
}

void c4_FormatB::SetupOffsets(int rows, bool perRow) {
  sizes_.SetRowCount(rows);
  memoCols_.clear();
  if (perRow)
    offsets_.Load(rows + 1, sizes_, data_.Size());
  else
    offsets_.Reset();
}

void c4_FormatB::LoadCatalogue(int rows) {
  int32_t size = memos_.Size();
  if (size == 0) return;
  c4_Bytes buf;
  const uint8_t* p = memos_.ReadRange(0, size, buf);
  c4_MemoCatalogue catalogue(p, p + size, rows);
  int row;
  while (catalogue.Next(row)) {
    auto column = std::make_unique<c4_Column>(Owner().Persist());
    if (!column->ReadPlace(catalogue.Cursor(), catalogue.End())) break;
    if (memoCols_.size() <= static_cast<size_t>(row)) memoCols_.resize(row + 1);
    memoCols_[row] = std::move(column);
  }
}

bool c4_FormatB::HasMemo(int row) const {
  return static_cast<size_t>(row) < memoCols_.size() && memoCols_[row];
}

int c4_FormatB::ItemSize(int row) {
  return HasMemo(row) ? memoCols_[row]->Size() : InlineSize(row);
}

const void* c4_FormatB::Get(int row, int& length) {
  bool memo = HasMemo(row);
  c4_Column* column = memo ? memoCols_[row].get() : &data_;
  int32_t offset = memo ? 0 : Offset(row);
  length = memo ? column->Size() : Offset(row + 1) - offset;
  if (length <= 0) {
    length = 0;
    return kEmptyText;
  }
  // Contiguous bytes are returned in place without touching the scratch
  // buffer, so that a copy made there for another value stays valid.
  if (column->AvailAt(offset) >= length) return column->ReadPointer(offset);
  return column->ReadRange(offset, length, Owner().Buffer());
}

void c4_FormatB::FindText(const uint8_t* text, int length, int first, int limit,
                          std::vector<int32_t>& rows) {
  // The current contiguous run of data_: [runStart, runEnd) at run.
  const uint8_t* run = nullptr;
  int32_t runStart = 0, runEnd = 0;
  int32_t size = data_.Size();
  c4_Bytes copy;
  int32_t next = first < limit ? Offset(first) : 0;
  for (int row = first; row < limit; ++row) {
    int32_t offset = next;
    next = Offset(row + 1);
    if (HasMemo(row)) {
      int n = 0;
      const void* p = Get(row, n);
      if (TextEquals(text, length, static_cast<const uint8_t*>(p), n)) rows.push_back(row);
      continue;
    }
    int32_t n = next - offset;
    // An empty value (S reads it as the terminator alone) equals only the
    // empty text; a shorter one never equals.
    if (n <= 0) {
      if (length == 0) rows.push_back(row);
      continue;
    }
    if (n < length) continue;
    // TextEquals looks at no byte past the one after the text.
    int32_t need = n < length + 1 ? n : length + 1;
    const uint8_t* q;
    if (offset >= runStart && offset + need <= runEnd) {
      q = run + (offset - runStart);
    } else if (offset >= 0 && offset + need <= size && data_.AvailAt(offset) >= need) {
      run = data_.ReadPointer(offset);
      runStart = offset;
      runEnd = offset + data_.AvailAt(offset);
      q = run;
    } else {
      q = data_.ReadRange(offset, need, copy);
    }
    if (TextEquals(text, length, q, n)) rows.push_back(row);
  }
}

bool c4_FormatB::Overwrites(const c4_Bytes& value) const {
  const c4_Bytes& scratch = Owner().Buffer();
  const uint8_t* p = value.Contents();
  return p && scratch.Contents() && p >= scratch.Contents() &&
         p < scratch.Contents() + scratch.Size();
}

void c4_FormatB::HeldForm(const c4_Bytes& value, c4_Bytes& held) const {
  held = c4_Bytes(value.Contents(), value.Size(), false);
}

void c4_FormatB::Set(int row, const c4_Bytes& value) {
  c4_Bytes held;
  HeldForm(value, held);
  // Always a private copy: the value may lie in the column being changed.
  c4_Bytes copy(held.Contents(), held.Size(), true);

  bool memo = HasMemo(row);
  c4_Column& target = memo ? *memoCols_[row] : data_;
  int32_t offset = memo ? 0 : Offset(row);
  int32_t old = memo ? target.Size() : InlineSize(row);
  int32_t n = copy.Size();
  int32_t d = n - old;
  if (d > 0) target.InsertBytes(offset, d);
  if (d < 0) target.DeleteBytes(offset, -d);
  if (d == 0 && n == 0) return;
  changed_ = true;
  if (n > 0) target.WriteRange(offset, copy);
  if (!memo && d != 0) {
    offsets_.Grow(row + 2);
    offsets_.Add(row + 1, d);
  }
}

void c4_FormatB::Insert(int row, const c4_Bytes& value, int count) {
  if (count <= 0) return;
  changed_ = true;
  c4_Bytes held;
  HeldForm(value, held);
  c4_Bytes copy(held.Contents(), held.Size(), true);

  offsets_.Grow(row + 1);
  // count empty memo entries at row, without a temporary per insert (rows
  // beyond the end of memoCols_ have none anyway).
  if (static_cast<size_t>(row) < memoCols_.size()) {
    memoCols_.resize(memoCols_.size() + count);
    std::move_backward(memoCols_.begin() + row, memoCols_.end() - count, memoCols_.end());
  }

  int32_t n = copy.Size();
  int32_t start = offsets_.At(row);
  int32_t total = n * count;
  if (total > 0) {
    data_.InsertBytes(start, total);
    for (int k = 0; k < count; ++k) data_.WriteRange(start + k * n, copy);
  }
  offsets_.InsertRun(row, count, n);
}

void c4_FormatB::Remove(int row, int count) {
  if (count <= 0) return;
  changed_ = true;
  size_t first = static_cast<size_t>(row);
  if (first < memoCols_.size()) {
    size_t last = first + count < memoCols_.size() ? first + count : memoCols_.size();
    memoCols_.erase(memoCols_.begin() + first, memoCols_.begin() + last);
  }
  int32_t a = Offset(row);
  int32_t b = Offset(row + count);
  if (b > a) data_.DeleteBytes(a, b - a);
  offsets_.EraseRun(row, count);
}

c4_Column* c4_FormatB::ItemColumn(int row, bool create) {
  if (HasMemo(row)) return memoCols_[row].get();
  if (!create) return &data_;
  auto column = std::make_unique<c4_Column>(Owner().Persist());
  int32_t n = InlineSize(row);
  if (n > 0) {
    if (data_.IsDirty() || data_.Position() <= 0) {
      c4_Bytes bytes;
      data_.ReadRange(Offset(row), n, bytes);
      column->InsertBytes(0, n);
      column->WriteRange(0, bytes);
    } else {
      // Unchanged bytes of the datafile: refer to them where they lie.
      column->SetPlace(data_.Position() + Offset(row), n);
    }
  }
  if (memoCols_.size() <= static_cast<size_t>(row)) memoCols_.resize(row + 1);
  memoCols_[row] = std::move(column);
  return memoCols_[row].get();
}

void c4_FormatB::DropMapping() {
  data_.DropSegments();
  sizes_.DropSegments();
  memos_.DropSegments();
  for (auto& column : memoCols_)
    if (column) column->DropSegments();
}

c4_FormatS::c4_FormatS(const c4_Property& prop, c4_HandlerSeq& owner) : c4_FormatB(prop, owner) {}

c4_FormatS::~c4_FormatS() = default;

int c4_FormatS::ItemSize(int row) {
  int n = c4_FormatB::ItemSize(row) - 1;
  return n < 0 ? 0 : n;
}

const void* c4_FormatS::Get(int row, int& length) {
  const uint8_t* p = static_cast<const uint8_t*>(c4_FormatB::Get(row, length));
  if (length == 0) {
    length = 1;
    return kEmptyText;
  }
  if (p[length - 1] == 0) return p;
  // A held value without terminator (damaged datafile): hand out a
  // terminated copy, so that no reader runs past the value.
  c4_Bytes fixed;
  uint8_t* q = fixed.SetBuffer(length + 1);
  std::memcpy(q, p, length);
  q[length] = 0;
  Owner().Buffer().Swap(fixed);
  length += 1;
  return Owner().Buffer().Contents();
}

void c4_FormatS::HeldForm(const c4_Bytes& value, c4_Bytes& held) const {
  int n = value.Size();
  const uint8_t* p = value.Contents();
  if (n == 0 || (n == 1 && p[0] == 0)) {
    held = c4_Bytes();  // the empty string is held as no bytes
  } else if (p[n - 1] != 0) {
    uint8_t* q = held.SetBuffer(n + 1);  // completes an unterminated string
    std::memcpy(q, p, n);
    q[n] = 0;
  } else {
    held = c4_Bytes(p, n, false);
  }
}
