#include "persist/datafile.h"

#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/column.h"
#include "core/field.h"
#include "core/handler.h"
#include "core/memo_catalogue.h"
#include "core/varint.h"
#include "persist/persist.h"
#include "persist/strategy.h"

c4_Marker c4_Marker::Header(int32_t length, bool swapBytes, bool extension) {
  c4_Marker m;
  m.bytes[kKindByte] = swapBytes ? kSwapped : kNative;
  m.bytes[kOrderByte] = m.bytes[kKindByte] ^ kOrderXor;
  m.bytes[kFlavourByte] = extension ? kExtensionFlavour : kHeaderFlavour;
  m.bytes[kFormatByte] = 0;
  c4_PutBigEndian32(m.bytes + kOffsetByte, static_cast<uint32_t>(length));
  return m;
}

c4_Marker c4_Marker::Skip(int32_t offset) {
  c4_Marker m;
  c4_PutBigEndian32(m.bytes, static_cast<uint32_t>(kTailKind) << 24);
  c4_PutBigEndian32(m.bytes + kOffsetByte, static_cast<uint32_t>(offset));
  return m;
}

c4_Marker c4_Marker::Commit(int32_t rootSize, int32_t rootPos) {
  c4_Marker m;
  // The first word reads 0x80000000 plus the root size.
  c4_PutBigEndian32(m.bytes, (static_cast<uint32_t>(kTailKind) << 24) |
                                 (static_cast<uint32_t>(rootSize) & kMaxCount));
  c4_PutBigEndian32(m.bytes + kOffsetByte, static_cast<uint32_t>(rootPos));
  return m;
}

int32_t c4_Marker::Count() const {
  return static_cast<int32_t>(c4_GetBigEndian24(bytes + kCountByte));
}

int32_t c4_Marker::Offset() const {
  return static_cast<int32_t>(c4_GetBigEndian32(bytes + kOffsetByte));
}

int32_t c4_Marker::OldRootPos() const {
  return static_cast<int32_t>(c4_GetLittleEndian32(bytes + kOffsetByte));
}

bool c4_Marker::IsSkip() const {
  uint8_t k = bytes[kKindByte];
  bool kind = (k & kLooseSkipMask) == kLooseSkipKind || (k == kTailKind && Count() == 0);
  return kind && Offset() > 0;
}

bool c4_Marker::IsCommit() const {
  return bytes[kKindByte] == kTailKind && Count() > 0 && Offset() > 0;
}

bool c4_Marker::IsHeaderLike() const {
  uint8_t k = bytes[kKindByte];
  return (k == kNative || k == kSwapped) && (k ^ bytes[kOrderByte]) == kOrderXor &&
         bytes[kFlavourByte] == kHeaderFlavour;
}

bool c4_Marker::FitsTail(int64_t length) const {
  uint8_t format = bytes[kFormatByte];
  if (format == kOldFormat) return true;
  if (format != 0) return false;
  int64_t stated = Offset();
  constexpr int64_t kSmallest = kSize + kTailSize;  // header and tail, no data
  return stated == length || (stated >= kSmallest && stated <= length - kSmallest);
}

// --- c4_DatafileTraces --------------------------------------------------------

c4_Damage c4_DatafileTraces::Find(c4_Strategy& strategy, int32_t size) {
  auto read = [&](int64_t at, c4_Marker& m) {
    return at >= 0 && at + c4_Marker::kSize <= size &&
           strategy.ReadAt(static_cast<int32_t>(at - strategy.baseOffset), m.bytes,
                           c4_Marker::kSize) == c4_Marker::kSize;
  };
  // Appended data ends in skip markers; a damaged chain could be long, but
  // real files carry one or two.
  constexpr int kMaxSkips = 64;
  int64_t end = size;  // end of what the skip markers have not stepped over
  c4_Marker m;
  for (int i = 0; i < kMaxSkips && read(end - c4_Marker::kSize, m); ++i) {
    int64_t at = end - c4_Marker::kSize;
    if (m.IsSkip()) {
      end = at - m.Offset();
      continue;
    }
    if (m.IsCommit() && static_cast<int64_t>(m.Offset()) + m.Count() <= at - c4_Marker::kSize)
      return c4_Damage::kTail;
    c4_Marker skip, head;
    if (read(at - c4_Marker::kSize, skip) && skip.IsSkip() &&
        read(at - c4_Marker::kSize - skip.Offset(), head) && head.IsHeaderLike())
      return c4_Damage::kTail;
    break;
  }
  c4_Marker first;
  if (end != 0 && read(0, first) && first.IsHeader() && first.bytes[c4_Marker::kFormatByte] == 0)
    return c4_Damage::kCut;
  return c4_Damage::kNone;
}

// --- c4_TreeCheck ------------------------------------------------------------

namespace {

class TreeChecker {
 public:
  TreeChecker(c4_Persist& persist, int32_t extent, bool markUsed)
      : persist_(persist),
        extent_(extent),
        markUsed_(markUsed),
        budget_(c4_TreeCheck::kBaseRowBudget + c4_TreeCheck::kRowsPerByte * extent) {}

  bool Root(const uint8_t* p, const uint8_t* end) {
    int32_t skipped = 0, n = 0, rows = 0;
    if (!c4_ReadVarint(p, end, skipped) || !c4_ReadVarint(p, end, n) || n < 0 || n > end - p)
      return false;
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    if (!c4_ReadVarint(p, end, rows))
      return false;
    if (rows <= 0) return p == end;
    // A structure deeper than the parser descends would lose columns.
    if (!c4_Field::WithinDepth(text.c_str()))
      return false;
    // The root's rows count like a nested table's, whatever its columns.
    if (!Spend(rows))
      return false;
    std::unique_ptr<c4_Field> field = c4_Field::ParseStructure(text.c_str());
    return Body(*field, rows, p, end, 0) && p == end;
  }

 private:
  // A column place: size, and position when the size is not 0.
  bool Place(const uint8_t*& p, const uint8_t* end, int32_t& pos, int32_t& size) {
    pos = 0;
    if (!c4_ReadVarint(p, end, size) || size < 0)
      return false;
    if (size == 0)
      return true;
    if (!c4_ReadVarint(p, end, pos))
      return false;
    if (pos > 0) {
      // Nothing is ever placed inside the header.
      if (pos < c4_Marker::kSize || static_cast<int64_t>(pos) + size > extent_) return false;
      if (markUsed_)
        persist_.MarkUsed(pos, size);
      return true;
    }
    // An aside entry: the column is its base bytes amended by the entry.
    return pos < 0 && ~pos < persist_.AsideEntries() &&
           size <= static_cast<int64_t>(extent_) + persist_.AsideBytes(~pos);
  }

  bool Place(const uint8_t*& p, const uint8_t* end) {
    int32_t pos, size;
    return Place(p, end, pos, size);
  }

  bool Spend(int64_t rows) {
    cells_ += rows;
    return cells_ <= budget_;
  }

  // The handlers' places of a table of `rows` rows with structure `field`.
  bool Body(const c4_Field& field, int32_t rows, const uint8_t*& p, const uint8_t* end, int depth) {
    for (int i = 0; i < field.SubfieldCount(); ++i) {
      const c4_Field& sub = field.Subfield(i);
      char type = HandlerType(sub.Type() == 'M' ? 'B' : sub.Type());
      int32_t pos, size;
      switch (type) {
        case 'V':
          if (!Place(p, end, pos, size) || !Spend(rows) ||
              !Nested(sub, rows, pos, size, depth + 1))
            return false;
          break;
        case 'B':
        case 'S':
          if (!Place(p, end, pos, size) || (size != 0 && !Place(p, end)) ||
              !Place(p, end, pos, size) || !Spend(rows) || !Catalogue(pos, size, rows))
            return false;
          break;
        default:
          if (!Place(p, end))
            return false;
      }
    }
    return true;
  }

  // The nested tables of a subview column: per row 0, row count, places.
  bool Nested(const c4_Field& field, int32_t rows, int32_t pos, int32_t size, int depth) {
    if (size == 0)
      return true;
    if (depth > c4_Field::kMaxDepth)
      return false;
    c4_Column column(&persist_);
    column.SetPlace(pos, size);
    c4_Bytes buffer;
    const uint8_t* p = column.ReadRange(0, size, buffer);
    const uint8_t* end = p + size;
    for (int32_t r = 0; r < rows; ++r) {
      int32_t skipped = 0, n = 0;
      if (!c4_ReadVarint(p, end, skipped) || !c4_ReadVarint(p, end, n))
        return false;
      // A nested table costs far more than a row: charged as many rows
      // as the fewest bytes that describe one could fund, and its rows
      // once more whatever its columns (copying it allocates per row).
      if (n > 0 && (!Spend(c4_TreeCheck::kRowsPerNestedTable + n) || !Body(field, n, p, end, depth)))
        return false;
    }
    return p == end;
  }

  // A memo catalogue: per memo row a gap, then the memo column's place.
  bool Catalogue(int32_t pos, int32_t size, int32_t rows) {
    if (size == 0)
      return true;
    c4_Column column(&persist_);
    column.SetPlace(pos, size);
    c4_Bytes buffer;
    const uint8_t* p = column.ReadRange(0, size, buffer);
    c4_MemoCatalogue catalogue(p, p + size, rows);
    int row;
    while (!catalogue.AtEnd()) {
      if (!catalogue.Next(row) || !Place(catalogue.Cursor(), catalogue.End()))
        return false;
    }
    return true;
  }

  c4_Persist& persist_;
  int32_t extent_;   // places must end at or before this position
  bool markUsed_;    // report every place to the persist
  int64_t budget_;   // most rows summed over byte, string and subview columns
  int64_t cells_ = 0;
};

}  // namespace

bool c4_TreeCheck::Root(c4_Persist& persist, const uint8_t* walk, int32_t size, int32_t extent,
                        bool markUsed) {
  if (!walk || size <= 0)
    return false;
  TreeChecker checker(persist, extent, markUsed);
  return checker.Root(walk, walk + size);
}
