// How the value formats take part in persistence: Save hands a format's
// columns to the commit's c4_Saver, LoadOld sets a format up from a
// datafile of the older layout through the persist's old-format reader.
//
// These are members of the classes in core/format_*.h; they live here, next
// to the saver and the datafile reader whose conventions they follow.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/field.h"
#include "core/format_bytes.h"
#include "core/format_numeric.h"
#include "core/format_view.h"
#include "core/handler_seq.h"
#include "persist/persist.h"
#include "persist/saver.h"

namespace {

// A column's place and contents, to give it back its place when a rewrite
// produced the very same bytes.
struct Place {
  int32_t position = 0, size = 0;
  c4_Bytes bytes;

  void Take(c4_Column& column) {
    position = column.Position();
    size = column.Size();
    if (position != 0 && !column.IsDirty())
      column.ReadRange(0, size, bytes, true);
    else
      position = 0;  // nothing on file to go back to
  }
  bool Same(c4_Column& column) const {
    if (position == 0 || column.Size() != size)
      return false;
    c4_Bytes now;
    column.ReadRange(0, size, now, true);
    return now == bytes;
  }
  void Restore(c4_Column& column) const { column.SetPlace(position, size); }
};

}  // namespace

// --- Numeric formats --------------------------------------------------------

void c4_FormatX::Save(c4_Saver& saver) {
  column_.FixSize(true);
  saver.WriteColumn(column_);
}

void c4_FormatX::LoadOld(char, c4_Persist& persist) {
  persist.ReadOldLocation(column_);
  column_.SetRowCount(Owner().NumRows());
}

// --- Byte and string formats ------------------------------------------------

void c4_FormatB::Save(c4_Saver& saver) {
  int rows = Owner().NumRows();
  bool anyMemo = AnyMemoBelow(rows);

  // A table whose only reason for a rewrite is that it has memos keeps the
  // places of sizes and catalogue when they come out the same, so that a
  // commit of an unchanged storage writes nothing.
  bool memoOnly = !changed_ && !saver.FullScan() && anyMemo;
  bool rebuild = changed_ || saver.FullScan() || anyMemo;
  if (rebuild && !saver.Preflight()) {
    // The planning pass settled the rebuild already.
    RewriteMemoColumns(saver, rows);
    memoOnly = false;
    rebuild = false;
  }
  Place oldSizes, oldMemos;
  if (memoOnly) {
    oldSizes.Take(sizes_);
    oldMemos.Take(memos_);
  }

  if (rebuild) {
    // Rebuild sizes and catalogue; memo decisions are taken afresh.
    ResetSizes(rows);
    DecideMemos(saver, rows);
  }

  if (memoOnly) {
    if (data_.Size() != 0)
      sizes_.FixSize(true);
    if (oldSizes.Same(sizes_) && oldMemos.Same(memos_)) {
      oldSizes.Restore(sizes_);
      sizes_.SetRowCount(rows);
      oldMemos.Restore(memos_);
    }
  }

  saver.WriteColumn(data_);
  if (data_.Size() != 0) {
    sizes_.FixSize(true);
    saver.WriteColumn(sizes_);
  }
  saver.WriteColumn(memos_);

  if (changed_ && !saver.FullScan())
    changed_ = (sizes_.Size() > 0 && sizes_.IsDirty()) || (memos_.Size() > 0 && memos_.IsDirty());
}

// memoCols_ reaches no further than the last memo row.
bool c4_FormatB::AnyMemoBelow(int rows) const {
  bool anyMemo = false;
  for (size_t i = 0; i < memoCols_.size() && static_cast<int>(i) < rows && !anyMemo; ++i)
    anyMemo = memoCols_[i] != nullptr;
  return anyMemo;
}

// Sizes, catalogue and memo decisions were settled by the planning pass and
// nothing changed since: only the memo columns take part again, in the same
// order (their places are in the catalogue already).
void c4_FormatB::RewriteMemoColumns(c4_Saver& saver, int rows) {
  c4_Column* previous = saver.SetWalkColumn(nullptr);
  for (int i = 0; i < rows && i < static_cast<int>(memoCols_.size()); ++i)
    if (memoCols_[i])
      saver.WriteColumn(*memoCols_[i]);
  saver.SetWalkColumn(previous);
}

// Empties sizes and catalogue for a rebuild. The offsets stop drawing on the
// old sizes first.
void c4_FormatB::ResetSizes(int rows) {
  offsets_.Grow(rows + 1);
  offsets_.Flatten();
  if (static_cast<int>(memoCols_.size()) < rows)
    memoCols_.resize(rows);
  memos_.SetPlace(0, 0);
  sizes_.SetPlace(0, 0);
  sizes_.SetWidth(0);
  sizes_.SetRowCount(rows);
  // The largest size goes in first, so that the column takes its final
  // width at once instead of being widened (and re-encoded) step by step.
  int widest = -1;
  int32_t most = 0;
  for (int i = 0; i < rows; ++i) {
    int32_t n = memoCols_[i] ? memoCols_[i]->Size() : InlineSize(i);
    if (n > most && !IsMemoSize(n, rows)) {
      most = n;
      widest = i;
    }
  }
  if (widest >= 0)
    sizes_.SetInt(widest, most);
}

// Replaces the inline bytes of the row (memo columns not looked at).
void c4_FormatB::SetInline(int row, const uint8_t* bytes, int32_t n) {
  int32_t at = Offset(row);
  int32_t d = n - (Offset(row + 1) - at);
  if (d > 0)
    data_.InsertBytes(at, d);
  if (d < 0)
    data_.DeleteBytes(at, -d);
  if (n > 0)
    data_.WriteRange(at, bytes, n);
  offsets_.Add(row + 1, d);
}

// Takes each row's memo decision afresh: a large value goes to (or stays in)
// a memo column, listed in the catalogue and written out; any other value
// is held inline with its size.
void c4_FormatB::DecideMemos(c4_Saver& saver, int rows) {
  c4_Column* previous = saver.SetWalkColumn(&memos_);
  int skip = 0;
  for (int i = 0; i < rows; ++i) {
    ++skip;
    bool memo = memoCols_[i] != nullptr;
    int32_t n = memo ? memoCols_[i]->Size() : InlineSize(i);
    bool big = IsMemoSize(n, rows);
    if (big && !memo) {
      ItemColumn(i, true);
      memo = true;
    }
    if (big) {
      saver.PutValue(skip - 1);
      skip = 0;
      saver.WriteColumn(*memoCols_[i]);
      SetInline(i, nullptr, 0);
    } else if (memo) {
      if (n > 0) {
        sizes_.SetInt(i, n);
        c4_Bytes bytes;
        memoCols_[i]->ReadRange(0, n, bytes, true);
        memoCols_[i].reset();
        SetInline(i, bytes.Contents(), n);
      } else {
        memoCols_[i].reset();
      }
    } else {
      sizes_.SetInt(i, n);
    }
  }
  saver.SetWalkColumn(previous);
  while (!memoCols_.empty() && !memoCols_.back())
    memoCols_.pop_back();  // keep it no longer than the last memo row
}

void c4_FormatB::LoadOld(char type, c4_Persist& persist) {
  int rows = Owner().NumRows();
  if (rows < 0)
    rows = 0;
  if (persist.OldFormatDamaged())
    return;
  if (type == 'M')
    LoadOldMemos(rows, persist);
  else if (type == 'B')
    LoadOldBytes(rows, persist);
  else
    LoadOldStrings(rows, persist);  // 'S' and any other letter
}

// Two integer columns, sizes then positions; every value is a memo.
void c4_FormatB::LoadOldMemos(int rows, c4_Persist& persist) {
  c4_ColOfInts sizes(Owner().Persist(), 4), positions(Owner().Persist(), 4);
  persist.ReadOldLocation(sizes);
  sizes.SetRowCount(rows);
  persist.ReadOldLocation(positions);
  positions.SetRowCount(rows);
  SetupOffsets(rows);
  for (int i = 0; i < rows; ++i) {
    int32_t n = sizes.GetInt(i), p = positions.GetInt(i);
    if (n <= 0 || !persist.PlaceFits(p, n))
      continue;
    if (static_cast<int>(memoCols_.size()) <= i)
      memoCols_.resize(i + 1);
    memoCols_[i] = std::make_unique<c4_Column>(Owner().Persist());
    memoCols_[i]->SetPlace(p, n);
  }
}

// The data column, then the sizes.
void c4_FormatB::LoadOldBytes(int rows, c4_Persist& persist) {
  persist.ReadOldLocation(data_);
  persist.ReadOldLocation(sizes_);
  if (rows > 0 && OldColumnsSwapped(rows)) {
    int32_t dp = data_.Position(), ds = data_.Size();
    data_.SetPlace(sizes_.Position(), sizes_.Size());
    sizes_.SetPlace(dp, ds);
  }
  SetupOffsets(rows);
}

// Older writers put the two columns the other way round; the sizes are the
// column that gives a valid width and adds up to the data.
bool c4_FormatB::OldColumnsSwapped(int rows) {
  if (!c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFromSize(rows, sizes_.Size())))
    return true;
  if (!c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFromSize(rows, data_.Size())))
    return false;
  sizes_.SetRowCount(rows);
  int64_t total = 0;
  bool negative = false;
  for (int i = 0; i < rows; ++i) {
    int32_t n = sizes_.GetInt(i);
    negative = negative || n < 0;
    total += n;
  }
  return negative || total != data_.Size();
}

// Zero-terminated strings back to back. Only the rows that the data reaches
// have strings: the others (a damaged layout may claim millions) keep size 0
// without being visited.
void c4_FormatB::LoadOldStrings(int rows, c4_Persist& persist) {
  persist.ReadOldLocation(data_);
  std::vector<int32_t> sizes;
  int32_t size = data_.Size();
  c4_Bytes buf;
  const uint8_t* p = size > 0 ? data_.ReadRange(0, size, buf) : nullptr;
  int32_t at = 0;
  while (static_cast<int>(sizes.size()) < rows && at < size) {
    const void* z = std::memchr(p + at, 0, size - at);
    int32_t next = z ? static_cast<int32_t>(static_cast<const uint8_t*>(z) - p) + 1 : size;
    sizes.push_back(next - at);
    at = next;
  }
  if (at < size) {
    data_.DeleteBytes(at, size - at);  // strings beyond the rows
  } else if (size > 0 && p[size - 1] != 0) {
    data_.InsertBytes(size, 1, true);  // terminate the last string
    ++sizes.back();
  }
  // The empty string is held as no bytes: its zero byte goes, in one pass
  // over the data rather than one deletion per row.
  int strings = static_cast<int>(sizes.size());
  if (std::find(sizes.begin(), sizes.end(), 1) != sizes.end()) {
    c4_Bytes all;
    const uint8_t* q = data_.ReadRange(0, data_.Size(), all);
    std::vector<uint8_t> kept;
    kept.reserve(static_cast<size_t>(data_.Size()));
    int32_t from = 0;
    for (int32_t& n : sizes) {
      if (n > 1) kept.insert(kept.end(), q + from, q + from + n);
      from += n;
      if (n == 1) n = 0;
    }
    data_.SetPlace(0, 0);
    if (!kept.empty()) {
      data_.InsertBytes(0, static_cast<int32_t>(kept.size()));
      data_.WriteRange(0, c4_Bytes(kept.data(), static_cast<int>(kept.size())));
    }
    changed_ = true;
  }
  sizes_.SetPlace(0, 0);
  sizes_.SetWidth(0);
  sizes_.SetRowCount(rows);
  // The widest first: the column widens once, not once per width on the way.
  auto widest = std::max_element(sizes.begin(), sizes.end());
  if (widest != sizes.end()) sizes_.SetInt(static_cast<int>(widest - sizes.begin()), *widest);
  for (int i = 0; i < strings; ++i)
    sizes_.SetInt(i, sizes[i]);
  sizes_.FixSize(true);
  SetupOffsets(rows);
}

// --- Nested tables ----------------------------------------------------------

void c4_FormatV::Save(c4_Saver& saver) {
  SetupAll();
  c4_Column fresh(nullptr);
  c4_Column* previous = saver.SetWalkColumn(&fresh);
  for (size_t r = 0; r < subviews_.size(); ++r) {
    if (c4_HandlerSeq* t = static_cast<c4_HandlerSeq*>(subviews_[r])) {
      saver.WriteTable(*t, false);
      if (t->RefCount() == 1 && t->NumRows() == 0)
        Release(static_cast<int>(r));
    } else {
      saver.PutValue(0);
      saver.PutValue(0);
    }
  }
  saver.SetWalkColumn(previous);

  int32_t n = fresh.Size();
  c4_Bytes now, before;
  fresh.ReadRange(0, n, now);
  bool differ = n != data_.Size();
  if (!differ && n > 0) {
    data_.ReadRange(0, n, before);
    differ = now != before;
  }
  if (differ) {
    data_.SetPlace(0, 0);
    if (n > 0) {
      data_.InsertBytes(0, n);
      data_.WriteRange(0, now);
    }
  }
  saver.WriteColumn(data_);
}

void c4_FormatV::LoadOld(char, c4_Persist& persist) {
  for (size_t r = 0; r < subviews_.size(); ++r)
    Release(static_cast<int>(r));
  int rows = Owner().NumRows();
  subviews_.assign(rows > 0 ? rows : 0, nullptr);
  setUp_ = true;  // the tables come from the old layout, not from the data column
  data_.SetPlace(0, 0);
  // Once the layout is found damaged the load fails: the remaining rows
  // (a damaged layout may claim millions) are not worth visiting.
  for (int r = 0; r < rows && !persist.OldFormatDamaged(); ++r) {
    int32_t n = persist.ReadOldValue();
    if (n <= 0 || !persist.SpendOldRows(n))
      continue;
    c4_HandlerSeq* t = MakeNested();
    t->SetNumRows(n);
    for (int i = 0; i < t->NumFields(); ++i)
      t->HandlerAt(i).LoadOld(c4_Persist::OldFormatType(*t, i), persist);
    subviews_[r] = t;
  }
}
