// c4_FormatIO: the formats' part in commits and in reading the older
// layout, next to the saver and the datafile reader whose conventions they
// follow.  It works on the formats' columns directly (it is their friend).
#include "persist/format_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/field.h"
#include "core/format_bytes.h"
#include "core/format_numeric.h"
#include "core/format_view.h"
#include "core/format_visitor.h"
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

class c4_FormatIO::Saving final : public c4_FormatVisitor {
 public:
  explicit Saving(c4_Saver& saver) : saver_(saver) {}
  void Numeric(c4_FormatX& format) override { c4_FormatIO::Save(format, saver_); }
  void Bytes(c4_FormatB& format) override { c4_FormatIO::Save(format, saver_); }
  void Nested(c4_FormatV& format) override { c4_FormatIO::Save(format, saver_); }

 private:
  c4_Saver& saver_;
};

class c4_FormatIO::LoadingOld final : public c4_FormatVisitor {
 public:
  LoadingOld(char type, c4_Persist& persist) : type_(type), persist_(persist) {}
  void Numeric(c4_FormatX& format) override { c4_FormatIO::LoadOld(format, persist_); }
  void Bytes(c4_FormatB& format) override { c4_FormatIO::LoadOld(format, type_, persist_); }
  void Nested(c4_FormatV& format) override { c4_FormatIO::LoadOld(format, persist_); }

 private:
  char type_;
  c4_Persist& persist_;
};

void c4_FormatIO::Save(c4_Handler& handler, c4_Saver& saver) {
  Saving saving(saver);
  handler.Accept(saving);
}

void c4_FormatIO::LoadOld(c4_Handler& handler, char type, c4_Persist& persist) {
  LoadingOld loading(type, persist);
  handler.Accept(loading);
}

// --- Numeric formats --------------------------------------------------------

void c4_FormatIO::Save(c4_FormatX& f, c4_Saver& saver) {
  f.Column().FixSize(true);
  saver.WriteColumn(f.Column());
}

void c4_FormatIO::LoadOld(c4_FormatX& f, c4_Persist& persist) {
  persist.ReadOldLocation(f.Column());
  f.Column().SetRowCount(f.Owner().NumRows());
}

// --- Byte and string formats ------------------------------------------------

void c4_FormatIO::Save(c4_FormatB& f, c4_Saver& saver) {
  int rows = f.Owner().NumRows();
  bool anyMemo = AnyMemoBelow(f, rows);

  // A table whose only reason for a rewrite is that it has memos keeps the
  // places of sizes and catalogue when they come out the same, so that a
  // commit of an unchanged storage writes nothing.
  bool memoOnly = !f.changed_ && !saver.FullScan() && anyMemo;
  bool rebuild = f.changed_ || saver.FullScan() || anyMemo;
  if (rebuild && !saver.Preflight()) {
    // The planning pass settled the rebuild already.
    RewriteMemoColumns(f, saver, rows);
    memoOnly = false;
    rebuild = false;
  }
  Place oldSizes, oldMemos;
  if (memoOnly) {
    oldSizes.Take(f.sizes_);
    oldMemos.Take(f.memos_);
  }

  if (rebuild) {
    // Rebuild sizes and catalogue; memo decisions are taken afresh.
    ResetSizes(f, rows);
    DecideMemos(f, saver, rows);
  }

  if (memoOnly) {
    if (f.data_.Size() != 0) f.sizes_.FixSize(true);
    if (oldSizes.Same(f.sizes_) && oldMemos.Same(f.memos_)) {
      oldSizes.Restore(f.sizes_);
      f.sizes_.SetRowCount(rows);
      oldMemos.Restore(f.memos_);
    }
  }

  saver.WriteColumn(f.data_);
  if (f.data_.Size() != 0) {
    f.sizes_.FixSize(true);
    saver.WriteColumn(f.sizes_);
  }
  saver.WriteColumn(f.memos_);

  if (f.changed_ && !saver.FullScan())
    f.changed_ =
        (f.sizes_.Size() > 0 && f.sizes_.IsDirty()) || (f.memos_.Size() > 0 && f.memos_.IsDirty());
}

// memoCols_ reaches no further than the last memo row.
bool c4_FormatIO::AnyMemoBelow(const c4_FormatB& f, int rows) {
  bool anyMemo = false;
  for (size_t i = 0; i < f.memoCols_.size() && static_cast<int>(i) < rows && !anyMemo; ++i)
    anyMemo = f.memoCols_[i] != nullptr;
  return anyMemo;
}

// Sizes, catalogue and memo decisions were settled by the planning pass and
// nothing changed since: only the memo columns take part again, in the same
// order (their places are in the catalogue already).
void c4_FormatIO::RewriteMemoColumns(c4_FormatB& f, c4_Saver& saver, int rows) {
  c4_Column* previous = saver.SetWalkColumn(nullptr);
  for (int i = 0; i < rows && i < static_cast<int>(f.memoCols_.size()); ++i)
    if (f.memoCols_[i]) saver.WriteColumn(*f.memoCols_[i]);
  saver.SetWalkColumn(previous);
}

// Empties sizes and catalogue for a rebuild. The offsets stop drawing on the
// old sizes first.
void c4_FormatIO::ResetSizes(c4_FormatB& f, int rows) {
  f.offsets_.Grow(rows + 1);
  f.offsets_.Flatten();
  if (static_cast<int>(f.memoCols_.size()) < rows) f.memoCols_.resize(rows);
  f.memos_.SetPlace(0, 0);
  f.sizes_.SetPlace(0, 0);
  f.sizes_.SetWidth(0);
  f.sizes_.SetRowCount(rows);
  // The largest size goes in first, so that the column takes its final
  // width at once instead of being widened (and re-encoded) step by step.
  int widest = -1;
  int32_t most = 0;
  for (int i = 0; i < rows; ++i) {
    int32_t n = f.memoCols_[i] ? f.memoCols_[i]->Size() : f.InlineSize(i);
    if (n > most && !c4_FormatB::IsMemoSize(n, rows)) {
      most = n;
      widest = i;
    }
  }
  if (widest >= 0) f.sizes_.SetInt(widest, most);
}

// Replaces the inline bytes of the row (memo columns not looked at).
void c4_FormatIO::SetInline(c4_FormatB& f, int row, const uint8_t* bytes, int32_t n) {
  int32_t at = f.Offset(row);
  int32_t d = n - (f.Offset(row + 1) - at);
  if (d > 0) f.data_.InsertBytes(at, d);
  if (d < 0) f.data_.DeleteBytes(at, -d);
  if (n > 0) f.data_.WriteRange(at, bytes, n);
  f.offsets_.Add(row + 1, d);
}

// Takes each row's memo decision afresh: a large value goes to (or stays in)
// a memo column, listed in the catalogue and written out; any other value
// is held inline with its size.
void c4_FormatIO::DecideMemos(c4_FormatB& f, c4_Saver& saver, int rows) {
  c4_Column* previous = saver.SetWalkColumn(&f.memos_);
  int skip = 0;
  for (int i = 0; i < rows; ++i) {
    ++skip;
    bool memo = f.memoCols_[i] != nullptr;
    int32_t n = memo ? f.memoCols_[i]->Size() : f.InlineSize(i);
    bool big = c4_FormatB::IsMemoSize(n, rows);
    if (big && !memo) {
      f.ItemColumn(i, true);
      memo = true;
    }
    if (big) {
      saver.PutValue(skip - 1);
      skip = 0;
      saver.WriteColumn(*f.memoCols_[i]);
      SetInline(f, i, nullptr, 0);
    } else if (memo) {
      if (n > 0) {
        f.sizes_.SetInt(i, n);
        c4_Bytes bytes;
        f.memoCols_[i]->ReadRange(0, n, bytes, true);
        f.memoCols_[i].reset();
        SetInline(f, i, bytes.Contents(), n);
      } else {
        f.memoCols_[i].reset();
      }
    } else {
      f.sizes_.SetInt(i, n);
    }
  }
  saver.SetWalkColumn(previous);
  while (!f.memoCols_.empty() && !f.memoCols_.back())
    f.memoCols_.pop_back();  // keep it no longer than the last memo row
}

void c4_FormatIO::LoadOld(c4_FormatB& f, char type, c4_Persist& persist) {
  int rows = f.Owner().NumRows();
  if (rows < 0)
    rows = 0;
  if (persist.OldFormatDamaged())
    return;
  if (type == 'M')
    LoadOldMemos(f, rows, persist);
  else if (type == 'B')
    LoadOldBytes(f, rows, persist);
  else
    LoadOldStrings(f, rows, persist);  // 'S' and any other letter
}

// Two integer columns, sizes then positions; every value is a memo.
void c4_FormatIO::LoadOldMemos(c4_FormatB& f, int rows, c4_Persist& persist) {
  c4_ColOfInts sizes(f.Owner().Persist(), 4), positions(f.Owner().Persist(), 4);
  persist.ReadOldLocation(sizes);
  sizes.SetRowCount(rows);
  persist.ReadOldLocation(positions);
  positions.SetRowCount(rows);
  f.SetupOffsets(rows);
  for (int i = 0; i < rows; ++i) {
    int32_t n = sizes.GetInt(i), p = positions.GetInt(i);
    if (n <= 0 || !persist.PlaceFits(p, n))
      continue;
    if (static_cast<int>(f.memoCols_.size()) <= i) f.memoCols_.resize(i + 1);
    f.memoCols_[i] = std::make_unique<c4_Column>(f.Owner().Persist());
    f.memoCols_[i]->SetPlace(p, n);
  }
}

// The data column, then the sizes.
void c4_FormatIO::LoadOldBytes(c4_FormatB& f, int rows, c4_Persist& persist) {
  persist.ReadOldLocation(f.data_);
  persist.ReadOldLocation(f.sizes_);
  if (rows > 0 && OldColumnsSwapped(f, rows)) {
    int32_t dp = f.data_.Position(), ds = f.data_.Size();
    f.data_.SetPlace(f.sizes_.Position(), f.sizes_.Size());
    f.sizes_.SetPlace(dp, ds);
  }
  f.SetupOffsets(rows);
}

// Older writers put the two columns the other way round; the sizes are the
// column that gives a valid width and adds up to the data.
bool c4_FormatIO::OldColumnsSwapped(c4_FormatB& f, int rows) {
  if (!c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFromSize(rows, f.sizes_.Size()))) return true;
  if (!c4_ColOfInts::IsValidWidth(c4_ColOfInts::WidthFromSize(rows, f.data_.Size()))) return false;
  f.sizes_.SetRowCount(rows);
  int64_t total = 0;
  bool negative = false;
  for (int i = 0; i < rows; ++i) {
    int32_t n = f.sizes_.GetInt(i);
    negative = negative || n < 0;
    total += n;
  }
  return negative || total != f.data_.Size();
}

// Zero-terminated strings back to back. Only the rows that the data reaches
// have strings: the others (a damaged layout may claim millions) keep size 0
// without being visited.
void c4_FormatIO::LoadOldStrings(c4_FormatB& f, int rows, c4_Persist& persist) {
  persist.ReadOldLocation(f.data_);
  std::vector<int32_t> sizes;
  int32_t size = f.data_.Size();
  c4_Bytes buf;
  const uint8_t* p = size > 0 ? f.data_.ReadRange(0, size, buf) : nullptr;
  int32_t at = 0;
  while (static_cast<int>(sizes.size()) < rows && at < size) {
    const void* z = std::memchr(p + at, 0, size - at);
    int32_t next = z ? static_cast<int32_t>(static_cast<const uint8_t*>(z) - p) + 1 : size;
    sizes.push_back(next - at);
    at = next;
  }
  if (at < size) {
    f.data_.DeleteBytes(at, size - at);  // strings beyond the rows
  } else if (size > 0 && p[size - 1] != 0) {
    f.data_.InsertBytes(size, 1, true);  // terminate the last string
    ++sizes.back();
  }
  // The empty string is held as no bytes: its zero byte goes, in one pass
  // over the data rather than one deletion per row.
  int strings = static_cast<int>(sizes.size());
  if (std::find(sizes.begin(), sizes.end(), 1) != sizes.end()) {
    c4_Bytes all;
    const uint8_t* q = f.data_.ReadRange(0, f.data_.Size(), all);
    std::vector<uint8_t> kept;
    kept.reserve(static_cast<size_t>(f.data_.Size()));
    int32_t from = 0;
    for (int32_t& n : sizes) {
      if (n > 1) kept.insert(kept.end(), q + from, q + from + n);
      from += n;
      if (n == 1) n = 0;
    }
    f.data_.SetPlace(0, 0);
    if (!kept.empty()) {
      f.data_.InsertBytes(0, static_cast<int32_t>(kept.size()));
      f.data_.WriteRange(0, c4_Bytes(kept.data(), static_cast<int>(kept.size())));
    }
    f.changed_ = true;
  }
  f.sizes_.SetPlace(0, 0);
  f.sizes_.SetWidth(0);
  f.sizes_.SetRowCount(rows);
  // The widest first: the column widens once, not once per width on the way.
  auto widest = std::max_element(sizes.begin(), sizes.end());
  if (widest != sizes.end()) f.sizes_.SetInt(static_cast<int>(widest - sizes.begin()), *widest);
  for (int i = 0; i < strings; ++i) f.sizes_.SetInt(i, sizes[i]);
  f.sizes_.FixSize(true);
  f.SetupOffsets(rows);
}

// --- Nested tables ----------------------------------------------------------

void c4_FormatIO::Save(c4_FormatV& f, c4_Saver& saver) {
  f.SetupAll();
  c4_Column fresh(nullptr);
  c4_Column* previous = saver.SetWalkColumn(&fresh);
  for (size_t r = 0; r < f.subviews_.size(); ++r) {
    if (c4_HandlerSeq* t = static_cast<c4_HandlerSeq*>(f.subviews_[r])) {
      saver.WriteTable(*t, false);
      if (t->RefCount() == 1 && t->NumRows() == 0) f.Release(static_cast<int>(r));
    } else {
      saver.PutValue(0);
      saver.PutValue(0);
    }
  }
  saver.SetWalkColumn(previous);

  int32_t n = fresh.Size();
  c4_Bytes now, before;
  fresh.ReadRange(0, n, now);
  bool differ = n != f.data_.Size();
  if (!differ && n > 0) {
    f.data_.ReadRange(0, n, before);
    differ = now != before;
  }
  if (differ) {
    f.data_.SetPlace(0, 0);
    if (n > 0) {
      f.data_.InsertBytes(0, n);
      f.data_.WriteRange(0, now);
    }
  }
  saver.WriteColumn(f.data_);
}

void c4_FormatIO::LoadOld(c4_FormatV& f, c4_Persist& persist) {
  for (size_t r = 0; r < f.subviews_.size(); ++r) f.Release(static_cast<int>(r));
  int rows = f.Owner().NumRows();
  f.subviews_.assign(rows > 0 ? rows : 0, nullptr);
  f.setUp_ = true;  // the tables come from the old layout, not from the data column
  f.data_.SetPlace(0, 0);
  // Once the layout is found damaged the load fails: the remaining rows
  // (a damaged layout may claim millions) are not worth visiting.
  for (int r = 0; r < rows && !persist.OldFormatDamaged(); ++r) {
    int32_t n = persist.ReadOldValue();
    if (n <= 0 || !persist.SpendOldRows(n))
      continue;
    c4_HandlerSeq* t = f.MakeNested();
    t->SetNumRows(n);
    for (int i = 0; i < t->NumFields(); ++i)
      LoadOld(t->HandlerAt(i), c4_Persist::OldFormatType(*t, i), persist);
    f.subviews_[r] = t;
  }
}
