/*
 * Selects the rows of an underlying sequence that pass inclusive bounds and keeps the selection as
 * two index maps, one the inverse of the other. The criteria constructor resolves the bounds into
 * tests and runs them over seq once; from then on the maps are adjusted from change notices. A
 * change comes in two steps. BeforeChange runs while seq and the maps still show the old state and
 * translates the notice into filter rows for the dependents. AfterChange runs once seq has
 * changed, updates rowMap_ and then derives revMap_ from it again.
 */
#include "views/filter_seq.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"

namespace {

bool IsView(char type) { return type == 'V'; }

// Builds the notice a filter hands to its own dependents.
std::unique_ptr<c4_ChangeNotice> MakeNotice(c4_Sequence& origin, c4_ChangeNotice::Kind kind,
                                            int row, int count = 0,
                                            c4_Cursor cursor = c4_Cursor()) {
  auto n = std::make_unique<c4_ChangeNotice>(origin, kind);
  n->row = row;
  n->count = count;
  n->cursor = cursor;
  return n;
}

}  // namespace

c4_FilterSeq::c4_FilterSeq(c4_Sequence& seq) : c4_DerivedSeq(seq) {
  int n = seq_.NumRows();
  rowMap_.resize(n);
  // rowIds_ stays empty here, so IsCriterion answers false for every property.
  for (int i = 0; i < n; ++i) rowMap_[i] = i;
  RebuildReverseMap();
}

c4_FilterSeq::c4_FilterSeq(c4_Sequence& seq, c4_Cursor low, c4_Cursor high)
    : c4_DerivedSeq(seq), lowRow_(*low), highRow_(*high) {
  c4_Sequence& lows = *lowRow_.Sequence();
  c4_Sequence& highs = *highRow_.Sequence();
  // Starting at -1 gives an empty rowIds_ when neither row has a property; with ids 3 and 7 it
  // gets 8 entries, of which two are set.
  int top = -1;
  for (int i = 0; i < lows.NumHandlers(); ++i) top = std::max(top, lows.HandlerAt(i).PropId());
  for (int i = 0; i < highs.NumHandlers(); ++i) top = std::max(top, highs.HandlerAt(i).PropId());
  rowIds_.assign(static_cast<size_t>(top + 1), 0);
  for (int i = 0; i < lows.NumHandlers(); ++i) rowIds_[lows.HandlerAt(i).PropId()] |= kInLow;
  for (int i = 0; i < highs.NumHandlers(); ++i) rowIds_[highs.HandlerAt(i).PropId()] |= kInHigh;

  std::vector<Test> tests = MakeTests();
  int n = seq_.NumRows();
  // A test has a handler only when seq is a stored table that holds the property, so other
  // sequences take the row-by-row loop below.
  auto text = std::find_if(tests.begin(), tests.end(), [](const Test& t) {
    return t.handler && t.kind == Test::kEqual && t.type == 'S';
  });
  if (text != tests.end()) {
    // Equal text, the common select: the handler finds the candidates in
    // one pass over its column; the other tests judge only those.
    std::vector<int32_t> found;
    text->handler->FindText(text->value.Contents(), text->textLength, 0, n, found);
    // Its rows are already in found, so the test need not run again; the erase invalidates `text`,
    // which must not be used after this.
    tests.erase(text);
    if (tests.empty()) {
      // PositionOf searches rowMap_ by halving, so the rows in found must be in ascending order.
      rowMap_.swap(found);
    } else {
      for (int32_t i : found)
        if (Passes(tests, i)) rowMap_.push_back(i);
    }
  } else {
    for (int i = 0; i < n; ++i)
      if (Passes(tests, i)) rowMap_.push_back(i);
  }
  RebuildReverseMap();
}

c4_FilterSeq::~c4_FilterSeq() = default;

// --- Reading ------------------------------------------------------------------

int c4_FilterSeq::Compare(int row, c4_Cursor cursor) {
  // A row that is gone sorts before everything, so that searches end.
  return InMap(row) ? seq_.Compare(rowMap_[row], cursor) : -1;
}

int c4_FilterSeq::MapIndex(int row, const c4_Sequence* table) {
  if (table == this) return row;
  return InMap(row) ? seq_.MapIndex(rowMap_[row], table) : -1;
}

int c4_FilterSeq::NumRows() { return static_cast<int>(rowMap_.size()); }

int c4_FilterSeq::ItemSize(int row, int propId) {
  return InMap(row) ? seq_.ItemSize(rowMap_[row], propId) : -1;
}

bool c4_FilterSeq::Get(int row, int propId, c4_Bytes& out) {
  return InMap(row) && seq_.Get(rowMap_[row], propId, out);
}

// --- Refused writes -------------------------------------------------------------

void c4_FilterSeq::InsertAt(int, c4_Cursor, int) {}
void c4_FilterSeq::RemoveAt(int, int) {}
void c4_FilterSeq::Move(int, int) {}
void c4_FilterSeq::SetAt(int, c4_Cursor) {}
void c4_FilterSeq::Set(int, const c4_Property&, const c4_Bytes&) {}
void c4_FilterSeq::SetNumRows(int) {}
void c4_FilterSeq::SetSize(int) {}

// --- Criteria ---------------------------------------------------------------------

bool c4_FilterSeq::IsCriterion(int propId) const {
  // rowIds_ ends at the highest criterion id, so larger ids are answered by the range check.
  return propId >= 0 && propId < static_cast<int>(rowIds_.size()) && rowIds_[propId] != 0;
}

// The row need not belong to seq: BeforeChange passes the cursor of a notice or of enterRow_. Each
// criterion handler holds its bound in its row 0, and the bound is the left side of the
// comparison: low 10 against value 7 gives a positive result and rejects the row.
bool c4_FilterSeq::Matches(c4_Cursor row) {
  c4_Sequence& table = *row.seq;
  c4_Bytes value;
  c4_Sequence& lows = *lowRow_.Sequence();
  for (int i = 0, n = lows.NumHandlers(); i < n; ++i) {
    c4_Handler& h = lows.HandlerAt(i);
    table.GetFor(row.index, h, value);
    if (h.Compare(0, value) > 0) return false;
  }
  c4_Sequence& highs = *highRow_.Sequence();
  for (int i = 0, n = highs.NumHandlers(); i < n; ++i) {
    c4_Handler& h = highs.HandlerAt(i);
    table.GetFor(row.index, h, value);
    if (h.Compare(0, value) < 0) return false;
  }
  return true;
}

std::vector<c4_FilterSeq::Test> c4_FilterSeq::MakeTests() {
  std::vector<Test> tests;
  // A plain stored table reads its values straight from its handlers;
  // anything else (derived and custom sequences) through its Get.
  bool direct = seq_.IsStoredTable();
  auto add = [&](c4_Handler& h, Test::Kind kind) {
    Test t;
    t.kind = kind;
    t.type = h.Type();
    t.propId = h.PropId();
    c4_Bytes value;
    h.GetBytes(0, value);
    t.value = c4_Bytes(value.Contents(), value.Size(), true);
    int col = seq_.PropIndex(t.propId);
    // The first half must come first: with col at -1 there is no handler to ask for a type.
    t.absent = col < 0 || IsView(seq_.HandlerAt(col).Type()) != IsView(t.type);
    if (t.absent) h.DefaultValue(t.given);
    if (!t.absent && direct) t.handler = &seq_.HandlerAt(col);
    // Text ends at its first zero byte, or at the end of the value if it has none: the three bytes
    // 'a', 'b', 0 give a textLength of 2.
    const void* z = t.value.Size() > 0 ? std::memchr(t.value.Contents(), 0, t.value.Size()) : nullptr;
    t.textLength = z ? static_cast<int>(static_cast<const uint8_t*>(z) - t.value.Contents()) : t.value.Size();
    tests.push_back(std::move(t));
  };
  c4_Sequence& lows = *lowRow_.Sequence();
  c4_Sequence& highs = *highRow_.Sequence();
  // Marks the high criteria already folded into an equality test, so that the last loop does not
  // add them a second time.
  std::vector<bool> merged(highs.NumHandlers(), false);
  for (int i = 0; i < lows.NumHandlers(); ++i) {
    c4_Handler& h = lows.HandlerAt(i);
    add(h, Test::kLow);
    // Low and high the same value of the same type (as Select makes
    // them): both tests compare the same two values, so together they pass
    // exactly when the comparison gives 0.
    int j = highs.PropIndex(h.PropId());
    // In these cases the low test stays as it is, and a high criterion not yet merged is added on
    // its own by the last loop.
    if (j < 0 || merged[j] || highs.HandlerAt(j).Type() != h.Type()) continue;
    c4_Bytes high;
    highs.HandlerAt(j).GetBytes(0, high);
    Test& t = tests.back();
    // This compares bytes. Values that differ in bytes but compare as equal simply stay two tests,
    // with the same outcome.
    if (high == t.value) {
      t.kind = Test::kEqual;
      merged[j] = true;
    }
  }
  for (int j = 0; j < highs.NumHandlers(); ++j)
    if (!merged[j]) add(highs.HandlerAt(j), Test::kHigh);
  return tests;
}

bool c4_FilterSeq::Passes(std::vector<Test>& tests, int row) {
  c4_Bytes value;
  for (Test& t : tests) {
    if (t.handler && t.kind == Test::kEqual && t.type == 'S') {
      // The common select on a text column, without a value buffer per row.
      int length = 0;
      const void* p = t.handler->Get(row, length);
      if (!c4_Handler::TextEquals(t.value.Contents(), t.textLength, static_cast<const uint8_t*>(p), length))
        return false;
      continue;
    }
    // x points at what the row is judged by: the default for an absent property, else the value
    // read into the buffer below.
    const c4_Bytes* x = &t.given;
    if (!t.absent) {
      if (t.handler) {
        int length = 0;
        const void* p = t.handler->Get(row, length);
        // The buffer borrows the handler's bytes instead of copying them; they are used up in this
        // round, before the next read.
        value = c4_Bytes(p, length, false);
      } else {
        seq_.Get(row, t.propId, value);
      }
      x = &value;
    }
    if (t.kind == Test::kEqual) {
      bool equal = t.type == 'S' ? c4_Handler::TextEquals(t.value.Contents(), t.textLength, x->Contents(), x->Size())
                                 : c4_Handler::ValuesEqual(t.type, t.value, *x);
      if (!equal) return false;
      continue;
    }
    int c = c4_Handler::CompareValues(t.type, t.value, *x);
    // The criterion is the left operand, so c > 0 means the bound is above the row's value. Low 10
    // with value 7 fails on c > 0, high 20 with value 25 fails on c < 0, and c == 0 passes both.
    if (t.kind == Test::kLow ? c > 0 : c < 0) return false;
  }
  return true;
}

void c4_FilterSeq::ValueFor(const c4_Handler& like, int propId, const c4_Bytes& value,
                            c4_Bytes& out) {
  int col = seq_.PropIndex(propId);
  if (col >= 0 && IsView(seq_.HandlerAt(col).Type()) == IsView(like.Type()))
    out = c4_Bytes(value.Contents(), value.Size(), false);
  else
    like.DefaultValue(out);
}

bool c4_FilterSeq::MatchesValue(int propId, const c4_Bytes& value) {
  if (!IsCriterion(propId)) return true;
  // A property may be a criterion in only one of the two rows, so each row is asked for its own
  // column.
  c4_Bytes v;
  c4_Sequence& lows = *lowRow_.Sequence();
  int col = lows.PropIndex(propId);
  if (col >= 0) {
    c4_Handler& h = lows.HandlerAt(col);
    ValueFor(h, propId, value, v);
    if (h.Compare(0, v) > 0) return false;
  }
  c4_Sequence& highs = *highRow_.Sequence();
  col = highs.PropIndex(propId);
  if (col >= 0) {
    c4_Handler& h = highs.HandlerAt(col);
    ValueFor(h, propId, value, v);
    if (h.Compare(0, v) < 0) return false;
  }
  return true;
}

bool c4_FilterSeq::WouldMatchAfterSet(int row, int propId, const c4_Bytes& value,
                                      int filterRow) {
  // A value that fails its own property's bounds settles the matter for members and outsiders
  // alike, without copying the row.
  if (!MatchesValue(propId, value)) return false;
  // A member already passes every other criterion.
  if (filterRow >= 0) return true;
  // A row outside may still fail another criterion: judge a copy of the row
  // holding the new value.
  enterRow_ = c4_RowRef(c4_Cursor(&seq_, row));
  int col = seq_.PropIndex(propId);
  if (col >= 0) enterRow_.Sequence()->Set(0, seq_.HandlerAt(col).Property(), value);
  return Matches(enterRow_.Cursor());
}

// --- Maps ---------------------------------------------------------------------------

int c4_FilterSeq::PositionOf(int row) const {
  // rowMap_ is ascending, so a binary search finds the same first entry a
  // scan from the start would.
  return static_cast<int>(std::lower_bound(rowMap_.begin(), rowMap_.end(), row) -
                          rowMap_.begin());
}

int c4_FilterSeq::FilterIndex(int row) const {
  return row >= 0 && row < static_cast<int>(revMap_.size()) ? revMap_[row] : -1;
}

// Builds the map from scratch, in time proportional to seq's rows. With rowMap_ {1, 3} and 5 rows
// in seq it becomes {-1, 0, -1, 1, -1}.
void c4_FilterSeq::RebuildReverseMap() {
  int n = seq_.NumRows();
  revMap_.assign(static_cast<size_t>(n > 0 ? n : 0), -1);
  for (size_t i = 0; i < rowMap_.size(); ++i) {
    int r = rowMap_[i];
    // Entries of a filter that missed a change may point past the end.
    if (r >= 0 && r < n) revMap_[r] = static_cast<int32_t>(i);
  }
}

void c4_FilterSeq::ShiftForInsert(int row, int count) {
  // Entries from `row` on all move by the same amount, so the order is kept: {1, 3, 4} with 2 rows
  // inserted at 3 becomes {1, 5, 6}.
  for (int32_t& e : rowMap_)
    if (e >= row) e += count;
}

void c4_FilterSeq::DropRemoved(int row, int count) {
  // Compacts in place; `out` never passes the entry being read. {1, 3, 4, 7} with 2 rows removed
  // at 3 becomes {1, 5}.
  size_t out = 0;
  for (int32_t e : rowMap_) {
    if (e >= row && e < row + count) continue;
    rowMap_[out++] = e >= row + count ? e - count : e;
  }
  rowMap_.resize(out);
}

int c4_FilterSeq::RenumberForMove(int from, int to) {
  // seq's Move takes row `from` out and inserts it before the row that was
  // at `to`: it ends at to - 1 when moving down, else at to.  The rows in
  // between close the gap or make room, one step each.
  int dest = to > from ? to - 1 : to;
  for (int32_t& e : rowMap_) {
    if (e == from)
      e = dest;
    else if (from < dest && e > from && e <= dest)
      --e;
    else if (dest < from && e >= dest && e < from)
      ++e;
  }
  return dest;
}

// --- Change notification ------------------------------------------------------------

std::unique_ptr<c4_ChangeNotice> c4_FilterSeq::BeforeChange(const c4_ChangeNotice& notice) {
  if (!HasDependents()) return nullptr;
  std::unique_ptr<c4_ChangeNotice> own;
  int r = notice.row;
  switch (notice.kind) {
    case c4_ChangeNotice::kInsertAt:
      // One cursor supplies the values of all inserted rows, so they enter together or not at all.
      if (Matches(notice.cursor))
        own = MakeNotice(*this, c4_ChangeNotice::kInsertAt, PositionOf(r), notice.count,
                         notice.cursor);
      break;
    case c4_ChangeNotice::kRemoveAt: {
      // Since rowMap_ is ascending, the removed members are the unbroken filter range [i, j). With
      // rowMap_ {1, 3, 4, 7} and rows 3 to 5 removed, i is 1 and j is 3: two filter rows go.
      int i = PositionOf(r), j = PositionOf(r + notice.count);
      if (j > i) own = MakeNotice(*this, c4_ChangeNotice::kRemoveAt, i, j - i);
      break;
    }
    case c4_ChangeNotice::kMove: {
      // For a move, count carries the target row. With rowMap_ {1, 3, 6}, moving row 1 to 5 is
      // passed on as a move from 0 to 2. Moving a row outside the filter leaves the order of the
      // members alone, so no move is reported.
      int i = PositionOf(r), t = notice.count;
      if (InMap(i) && rowMap_[i] == r && t != r)
        own = MakeNotice(*this, c4_ChangeNotice::kMove, i, PositionOf(t));
      break;
    }
    case c4_ChangeNotice::kSetAt:
    case c4_ChangeNotice::kSet: {
      int f = FilterIndex(r);
      bool in;
      c4_Cursor source = notice.cursor;
      if (notice.kind == c4_ChangeNotice::kSetAt) {
        in = Matches(notice.cursor);
      } else if (!IsCriterion(notice.propId)) {
        in = f >= 0;
      } else {
        c4_Bytes none;
        in = WouldMatchAfterSet(r, notice.propId, notice.bytes ? *notice.bytes : none, f);
        // Only the insertion below uses source, and it is reached only when the row enters, which
        // is when enterRow_ has been filled with its new values.
        source = enterRow_.Cursor();
      }
      // A set in seq can look different from here: a member that stops matching is a removal, one
      // that still matches is the same set under its filter row, and an outsider that starts
      // matching is an insertion.
      if (f >= 0 && !in) {
        own = MakeNotice(*this, c4_ChangeNotice::kRemoveAt, f, 1);
      } else if (f >= 0) {
        own = std::make_unique<c4_ChangeNotice>(*this, notice);
        own->row = f;
      } else if (in) {
        own = MakeNotice(*this, c4_ChangeNotice::kInsertAt, PositionOf(r), 1, source);
      }
      break;
    }
    default:
      break;
  }
  if (!own) own = MakeNotice(*this, c4_ChangeNotice::kNone, 0);
  // Started last, so that the dependents see the notice with its row already translated.
  own->Start();
  return own;
}

void c4_FilterSeq::AfterChange(const c4_ChangeNotice& notice) {
  int r = notice.row;
  switch (notice.kind) {
    case c4_ChangeNotice::kInsertAt: {
      int n = notice.count;
      int i = PositionOf(r);
      ShiftForInsert(r, n);
      // The first new row stands for all n, as they were inserted with the same values. With
      // rowMap_ {1, 3}, inserting 2 matching rows at 2 gives i = 1, then {1, 5}, then {1, 2, 3,
      // 5}.
      if (Matches(c4_Cursor(&seq_, r))) {
        rowMap_.insert(rowMap_.begin() + i, n, 0);
        for (int k = 0; k < n; ++k) rowMap_[i + k] = r + k;
      }
      break;
    }
    case c4_ChangeNotice::kRemoveAt:
      DropRemoved(r, notice.count);
      break;
    case c4_ChangeNotice::kMove: {
      // Position and membership must be taken before the renumbering, which replaces the entry r
      // by its new number.
      int i = PositionOf(r);
      bool member = InMap(i) && rowMap_[i] == r;
      int dest = RenumberForMove(r, notice.count);
      if (member && dest != r) {
        // The renumbered entry may now be out of order, so it is taken out before PositionOf does
        // its binary search for the new place.
        rowMap_.erase(rowMap_.begin() + i);
        rowMap_.insert(rowMap_.begin() + PositionOf(dest), dest);
      }
      break;
    }
    case c4_ChangeNotice::kSet:
      // Neither membership nor row numbers change, so both maps stay valid.
      if (!IsCriterion(notice.propId)) return;
      [[fallthrough]];  // judge the row as it is now
    case c4_ChangeNotice::kSetAt: {
      // revMap_ still tells the membership from before the change, and a set moves no rows, so r
      // is a valid index into it.
      int f = FilterIndex(r);
      bool in = Matches(c4_Cursor(&seq_, r));
      if (f >= 0 && !in)
        rowMap_.erase(rowMap_.begin() + f);
      else if (f < 0 && in)
        rowMap_.insert(rowMap_.begin() + PositionOf(r), r);
      else
        return;
      break;
    }
    default:
      return;
  }
  // Needed after an insertion or removal even if no member was touched, because seq's row count
  // and numbering have changed.
  RebuildReverseMap();
}
