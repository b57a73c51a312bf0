// Filter, sort and project sequences: what they show, how they follow
// changes of the table beneath them, and which writes pass through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/field.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/persist.h"
#include "persist/stream_strategy.h"
#include "views/derived_seq.h"
#include "views/filter_seq.h"
#include "views/project_seq.h"
#include "views/sort_seq.h"
#include "views/view_ops.h"

namespace {

// Rec below mirrors these columns in plain C++, so a test can work out the expected rows without
// asking any view. The letter in each property is its type, and 'S' columns compare without regard
// to letter case.
struct Props {
  c4_Property a{'I', "a"};
  c4_Property b{'S', "b"};
  c4_Property c{'I', "c"};
};

// The plain copy of one table row. The random test keeps a vector of these as its model and judges
// every view against it.
struct Rec {
  int a;
  std::string b;
  int c;
};

// A view whose columns name the given properties (for SortOn, Project...).
c4_View Columns(std::initializer_list<c4_Property> props) {
  // The result has columns but no rows, as only the property list matters to the callers that
  // select or order columns.
  c4_View v;
  for (const c4_Property& p : props) v.AddProperty(p);
  return v;
}

// Sets all three columns, so a row built here and passed to SetAt replaces each value of the
// target row.
c4_Row MakeRow(const Props& p, const Rec& r) {
  c4_Row row;
  row[p.a].SetInt(r.a);
  row[p.b].SetString(r.b.c_str());
  row[p.c].SetInt(r.c);
  return row;
}

// With no records the table still has its three columns, which is how the random test starts.
c4_View MakeTable(const Props& p, const std::vector<Rec>& recs) {
  c4_View v = Columns({p.a, p.b, p.c});
  for (const Rec& r : recs) v.Add(MakeRow(p, r));
  return v;
}

// A one-column table. The rows are numbered in the order of `values`, so the expected row lists in
// the tests can be read off the initializer.
c4_View IntTable(const c4_Property& prop, const std::vector<int>& values) {
  c4_View v(prop);
  for (int x : values) {
    c4_Row row;
    row[prop].SetInt(x);
    v.Add(row);
  }
  return v;
}

// The rows of `base` that the derived view shows, in its order.
std::vector<int> BaseRows(const c4_View& derived, const c4_View& base) {
  // Collects row numbers instead of values, so rows with equal contents can still be told apart.
  // MapIndex is given the sequence of `base`, so a filter of a filter or a sort of a filter also
  // comes out in rows of the bottom table.
  std::vector<int> out;
  for (int i = 0; i < derived.GetSize(); ++i)
    out.push_back(derived.Sequence()->MapIndex(i, base.Sequence()));
  return out;
}

// The values are read through the view itself, so for a derived view this also exercises its row
// map.
std::vector<int> Ints(const c4_View& v, const c4_Property& prop) {
  std::vector<int> out;
  for (int i = 0; i < v.GetSize(); ++i) out.push_back(v[i][prop].GetInt());
  return out;
}

std::vector<std::string> Names(const c4_View& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.NumProperties(); ++i) out.push_back(v.NthProperty(i).Name());
  return out;
}

// A dependent that records the notices it is given.
class Probe : public c4_DerivedSeq {
 public:
  // Plain numbers copied out of a notice, which can be compared after the change is over and the
  // notice is gone.
  struct Seen {
    int kind, row, count;
    int cursorA;  // the a value of the notice's row, -1 without cursor
  };
  Probe(c4_Sequence& seq, const c4_Property& a) : c4_DerivedSeq(seq), a_(a) {}
  std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& n) override {
    // A notice without a cursor has a null seq, so the cursor must not be followed then. The -1
    // cannot be mistaken for a value, as the tables watched by a Probe hold only a values of 0 and
    // above.
    int ca = n.cursor.seq ? (*n.cursor)[a_].GetInt() : -1;
    before.push_back({n.kind, n.row, n.count, ca});
    return nullptr;
  }
  void AfterChange(const c4_ChangeNotice&) override { ++after; }

  std::vector<Seen> before;
  int after = 0;

 private:
  c4_Property a_;
};

// --- Filters ------------------------------------------------------------------

TEST(FilterTest, SelectsRowsBetweenCriteria) {
  // The a column reads 5, 3, 5, 7, 2, 9, 5 for rows 0 to 6. The range 3 to 7 therefore drops row 4
  // (a is 2) and row 5 (a is 9), and a low bound of 7 alone keeps rows 3 and 5.
  Props p;
  c4_Property missing('I', "absent"), missingS('S', "absentS");
  c4_View base = MakeTable(p, {{5, "abc", 0}, {3, "x", 0}, {5, "ABC", 1}, {7, "b", 0},
                               {2, "c", 0}, {9, "x", 0}, {5, "d", 0}});
  struct Case {
    const char* name;
    // A property set in one row only is bounded on that side only. In the two-property case a must
    // be 5 and c at least 1: rows 0, 2 and 6 have the right a, and of these only row 2 has c equal
    // to 1.
    std::function<void(c4_Row&, c4_Row&)> fill;  // low, high
    std::vector<int> rows;
  } cases[] = {
      {"equal", [&](c4_Row& lo, c4_Row& hi) { lo[p.a].SetInt(5); hi[p.a].SetInt(5); }, {0, 2, 6}},
      {"inclusive range", [&](c4_Row& lo, c4_Row& hi) { lo[p.a].SetInt(3); hi[p.a].SetInt(7); },
       {0, 1, 2, 3, 6}},
      {"low only", [&](c4_Row& lo, c4_Row&) { lo[p.a].SetInt(7); }, {3, 5}},
      {"high only", [&](c4_Row&, c4_Row& hi) { hi[p.a].SetInt(3); }, {1, 4}},
      {"strings ignore case",
       [&](c4_Row& lo, c4_Row& hi) { lo[p.b].SetString("Abc"); hi[p.b].SetString("aBC"); },
       {0, 2}},
      {"two properties",
       [&](c4_Row& lo, c4_Row& hi) { lo[p.a].SetInt(5); lo[p.c].SetInt(1); hi[p.a].SetInt(5); },
       {2}},
      {"absent property is its default 0",
       [&](c4_Row& lo, c4_Row& hi) { lo[missing].SetInt(0); hi[missing].SetInt(0); },
       {0, 1, 2, 3, 4, 5, 6}},
      {"absent property never 1",
       [&](c4_Row& lo, c4_Row& hi) { lo[missing].SetInt(1); hi[missing].SetInt(1); }, {}},
      {"absent string is empty",
       [&](c4_Row& lo, c4_Row& hi) { lo[missingS].SetString(""); hi[missingS].SetString(""); },
       {0, 1, 2, 3, 4, 5, 6}},
      {"no criteria", [&](c4_Row&, c4_Row&) {}, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The rows are new for each case because the properties set on them are the criteria. One left
    // over from an earlier case would narrow the next selection.
    c4_Row lo, hi;
    tc.fill(lo, hi);
    c4_View f = c4_SelectRange(base, lo, hi);
    EXPECT_EQ(BaseRows(f, base), tc.rows);
    // Values read through the map.
    for (int i = 0; i < f.GetSize(); ++i)
      EXPECT_EQ(f[i][p.a].GetInt(), base[tc.rows[i]][p.a].GetInt());
  }
  // A single criteria row serves as both bounds, so this must give the same rows as the "equal"
  // case above.
  c4_Row crit;
  crit[p.a].SetInt(5);
  EXPECT_EQ(BaseRows(c4_Select(base, crit), base), (std::vector<int>{0, 2, 6}));
}

// Equality selects on texts, bytes and doubles pick exactly the rows that
// the comparison rules call equal: letter case, bytes beyond ASCII (never
// folded), texts cut short by a zero byte, empty values and NaN.  Checked on
// a stored table and on a sorted view of it (read through its Get).
TEST(FilterTest, SelectEqualityFollowsTheComparisonRules) {
  c4_Property s('S', "text"), b('B', "bytes"), d('D', "real");
  // The texts with a zero byte inside are built with an explicit length. Without it the
  // std::string constructor would stop at the zero and the bytes behind it would be lost.
  const std::string texts[] = {"abc", "ABC", "aBc", "abd", "ab", "abcd", "", std::string("abc\0zz", 6),
                               std::string("ab\0c", 4), "\xc9t\xc9", "\xe9t\xe9", "\xc9T\xc9", "x"};
  // Both zeros and a NaN are here because they are the doubles for which equality of value and
  // equality of bytes can disagree. 0.0 and -0.0 differ in their bytes.
  const double reals[] = {0.0, -0.0, 1.5, std::nan(""), 1.5};
  c4_View base = Columns({s, b, d});
  // The seed is fixed, so the table is the same on each run and a failure can be repeated.
  std::mt19937 rng(5);
  const int rows = 200;
  for (int i = 0; i < rows; ++i) {
    c4_Row row;
    const std::string& t = texts[rng() % std::size(texts)];
    // Text data includes the terminating zero, hence the size plus one. The byte column below
    // takes the size alone, so there an empty value has no bytes at all.
    row[s].SetData(c4_Bytes(t.c_str(), static_cast<int>(t.size()) + 1, true));
    const std::string& u = texts[rng() % std::size(texts)];
    row[b].SetData(c4_Bytes(u.data(), static_cast<int>(u.size()), true));
    row[d].SetDouble(reals[rng() % std::size(reals)]);
    base.Add(row);
  }
  // Sorting on the double column makes row numbers in the view differ from those in the table, so
  // a select on it cannot pass by using table rows directly.
  c4_View sorted = c4_SortOn(base, Columns({d}));
  for (const c4_View* on : {&base, &sorted}) {
    for (const c4_Property* prop : {&s, &b, &d}) {
      // Takes the key from every seventh row, 0 to 196, which gives 29 selects per column. Each
      // key comes from the table itself, so its own row is a candidate for the match.
      for (int r = 0; r < rows; r += 7) {
        c4_Bytes key;
        (*on)[r][*prop].GetData(key);
        // The key is copied because many more values are read while it is in use, and the bytes
        // handed out by GetData may belong to the sequence.
        c4_Bytes keyCopy(key.Contents(), key.Size(), true);
        c4_Row crit;
        crit[*prop].SetData(keyCopy);
        std::vector<int> want;
        for (int i = 0; i < on->GetSize(); ++i) {
          c4_Bytes v;
          (*on)[i][*prop].GetData(v);
          // The expected rows come from a plain scan with the comparison function, not from a
          // select, so any shortcut taken by the filter for equality is checked against the rules.
          if (c4_Handler::CompareValues(prop->Type(), keyCopy, v) == 0) want.push_back(i);
        }
        c4_View f = c4_Select(*on, crit);
        EXPECT_EQ(BaseRows(f, *on), want) << prop->Name() << " like row " << r;
      }
    }
  }
}

TEST(FilterTest, WritesThroughAFilterAreIgnored) {
  Props p;
  // The filter shows table rows 1 and 2. The writes below try each kind of change through it: set,
  // insert, add, remove, resize, move and row replacement.
  c4_View base = IntTable(p.a, {1, 5, 5, 2});
  c4_Row crit;
  crit[p.a].SetInt(5);
  c4_View f = c4_Select(base, crit);
  c4_Row other;
  other[p.a].SetInt(5);

  f[0][p.a].SetInt(9);
  f.InsertAt(0, other);
  f.Add(other);
  f.RemoveAt(0);
  f.SetSize(0);
  f.Sequence()->Move(1, 0);
  // The replacement now fails the criterion, so if SetAt or the row assignment got through, both
  // the table values and the filter's rows would change and the checks below would notice.
  other[p.a].SetInt(1);
  f.SetAt(1, other);
  f[0] = other;

  EXPECT_EQ(Ints(base, p.a), (std::vector<int>{1, 5, 5, 2}));
  EXPECT_EQ(BaseRows(f, base), (std::vector<int>{1, 2}));

  // A column added through the filter lands in the table with a value for
  // every row of the table, not just the rows the filter shows.
  c4_Property added('S', "added");
  // Adding a column differs from the writes above in that it does reach the table. The new column
  // stands at index 1, behind a.
  f.AddProperty(added);
  ASSERT_EQ(base.FindProperty(added.Id()), 1);
  for (int i = 0; i < base.GetSize(); ++i) EXPECT_STREQ(base[i][added].GetString(), "");
  // Row 3 is not among the rows the filter shows, so a write there proves that the new column
  // covers the whole table.
  base[3][added].SetString("last");
  EXPECT_STREQ(base[3][added].GetString(), "last");
}

TEST(FilterTest, TellsDependentsInFilterRows) {
  // The table holds 1, 5, 2, 5, 3, so the filter on 5 shows table rows 1 and 3 as its rows 0 and
  // 1. Every expected notice below is in the filter's numbering: removing table rows 1 to 3 must
  // arrive as a removal of 2 rows at filter row 0.
  Props p;
  c4_Property other('I', "other");
  using N = c4_ChangeNotice;
  struct Case {
    const char* name;
    std::function<void(c4_View&)> change;
    // A value that starts or stops matching turns into an insertion or removal for the dependent.
    // Setting table row 0 to 5 arrives as an insertion at filter row 0, and setting table row 1 to
    // 4 arrives as a removal there.
    Probe::Seen seen;  // cursorA checked only for insertions with a cursor
  } cases[] = {
      {"insert matching", [&](c4_View& v) { v.InsertAt(2, v[1]); }, {N::kInsertAt, 1, 1, 5}},
      {"insert other", [&](c4_View& v) { v.InsertAt(2, v[0], 2); }, {N::kNone, 0, 0, -1}},
      {"remove range", [&](c4_View& v) { v.RemoveAt(1, 3); }, {N::kRemoveAt, 0, 2, -1}},
      {"remove other", [&](c4_View& v) { v.RemoveAt(0); }, {N::kNone, 0, 0, -1}},
      {"value enters", [&](c4_View& v) { v[0][p.a].SetInt(5); }, {N::kInsertAt, 0, 1, 5}},
      {"value leaves", [&](c4_View& v) { v[1][p.a].SetInt(4); }, {N::kRemoveAt, 0, 1, -1}},
      {"member value", [&](c4_View& v) { v[3][other].SetInt(7); }, {N::kSet, 1, 0, -1}},
      {"other value", [&](c4_View& v) { v[0][other].SetInt(7); }, {N::kNone, 0, 0, -1}},
      {"row replaced, enters", [&](c4_View& v) { v.SetAt(4, v[1]); }, {N::kInsertAt, 2, 1, 5}},
      {"row replaced, stays", [&](c4_View& v) { v.SetAt(3, v[1]); }, {N::kSetAt, 1, 0, 5}},
      {"member moved", [&](c4_View& v) { v.Sequence()->Move(3, 0); }, {N::kMove, 1, 0, -1}},
      {"other moved", [&](c4_View& v) { v.Sequence()->Move(0, 4); }, {N::kNone, 0, 0, -1}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Table, filter and probe are rebuilt for each case, so the expected row numbers do not depend
    // on the cases before.
    c4_View base = IntTable(p.a, {1, 5, 2, 5, 3});
    c4_Row crit;
    crit[p.a].SetInt(5);
    c4_View f = c4_Select(base, crit);
    Probe* probe = new Probe(*f.Sequence(), p.a);
    // Holding the probe in a view keeps it alive while the table changes, and no explicit delete
    // follows.
    c4_View hold(probe);
    tc.change(base);
    // Exactly one notice is expected even when the filter's rows are untouched. It then has kind
    // kNone, so each BeforeChange still has its matching AfterChange, as checked at the end.
    ASSERT_EQ(probe->before.size(), 1u);
    const Probe::Seen& s = probe->before[0];
    EXPECT_EQ(s.kind, tc.seen.kind);
    EXPECT_EQ(s.row, tc.seen.row);
    EXPECT_EQ(s.count, tc.seen.count);
    if (tc.seen.cursorA >= 0) {
      EXPECT_EQ(s.cursorA, tc.seen.cursorA);
    }
    EXPECT_EQ(probe->after, 1);
  }
}

// Both rows get a equal to 5, but row 0 has c equal to 0, below the low bound of 1. A filter that
// tested only the changed column would wrongly let it in.
TEST(FilterTest, ValueChangeEntersOnlyWhenAllCriteriaHold) {
  Props p;
  c4_View base = MakeTable(p, {{1, "", 0}, {1, "", 1}});
  c4_Row lo, hi;
  lo[p.a].SetInt(5);
  lo[p.c].SetInt(1);
  hi[p.a].SetInt(5);
  c4_View f = c4_SelectRange(base, lo, hi);
  base[0][p.a].SetInt(5);  // c still fails
  base[1][p.a].SetInt(5);
  EXPECT_EQ(BaseRows(f, base), (std::vector<int>{1}));
}

// --- Sorts ----------------------------------------------------------------------

c4_Bytes Int32(int32_t x) { return c4_Bytes(&x, 4, true); }
// These helpers ask for a copy of the bytes, since the pointer is to a parameter that ends with
// the call.
c4_Bytes Int64(int64_t x) { return c4_Bytes(&x, 8, true); }
c4_Bytes Float(float x) { return c4_Bytes(&x, 4, true); }
c4_Bytes Double(double x) { return c4_Bytes(&x, 8, true); }
// Counts the terminating zero as part of the value, as text columns expect. Raw below takes
// exactly the bytes it is told.
c4_Bytes Text(const char* s) { return c4_Bytes(s, static_cast<int>(std::strlen(s)) + 1, true); }
c4_Bytes Raw(const char* s, int n) { return c4_Bytes(s, n, true); }

TEST(SortTest, OrderPerType) {
  struct Case {
    char type;
    std::vector<c4_Bytes> values;
    // Equal values keep their table order in both directions. The ints 3, -1, 2, -5, 2 give 3, 1,
    // 2, 4, 0 ascending and 0, 2, 4, 1, 3 descending: rows 2 and 4 are not swapped. The texts "A"
    // and "a" tie in the same way.
    std::vector<int> ascending, descending;
  } cases[] = {
      {'I', {Int32(3), Int32(-1), Int32(2), Int32(-5), Int32(2)}, {3, 1, 2, 4, 0}, {0, 2, 4, 1, 3}},
      {'L', {Int64(1LL << 40), Int64(-(1LL << 40)), Int64(0)}, {1, 2, 0}, {0, 2, 1}},
      {'F', {Float(1.5f), Float(-2.5f), Float(0.25f)}, {1, 2, 0}, {0, 2, 1}},
      {'D', {Double(1e300), Double(-0.5), Double(-1e300)}, {2, 1, 0}, {0, 1, 2}},
      {'S', {Text("b"), Text("A"), Text("a"), Text("C"), Text("")}, {4, 1, 2, 0, 3},
       {3, 0, 1, 2, 4}},
      {'B', {Raw("\x01\x02", 2), Raw("\x01", 1), Raw("\xff", 1), Raw("", 0)}, {3, 1, 0, 2},
       {2, 0, 1, 3}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(1, tc.type));
    c4_Property prop(tc.type, "k");
    c4_View base(prop);
    // The rows are created first and then filled by column index with raw bytes, so one loop
    // serves every type without a typed setter.
    base.SetSize(static_cast<int>(tc.values.size()));
    for (size_t i = 0; i < tc.values.size(); ++i) base.SetItem(static_cast<int>(i), 0, tc.values[i]);
    // One view acts both as the list of sort keys and, in the reversed sort, as the list of keys
    // that descend.
    c4_View props(prop);
    EXPECT_EQ(BaseRows(c4_Sort(base), base), tc.ascending);
    EXPECT_EQ(BaseRows(c4_SortOn(base, props), base), tc.ascending);
    EXPECT_EQ(BaseRows(c4_SortOnReverse(base, props, props), base), tc.descending);
  }
}

// Sorting on a first key of each type (with long shared prefixes, letter
// case, zero bytes inside texts, bytes beyond ASCII) and a second key gives
// exactly a stable sort by the comparison rules, ascending and descending.
TEST(SortTest, MatchesAStableSortByTheComparisonRules) {
  const std::string words[] = {"prefix_shared_a", "PREFIX_SHARED_A", "prefix_shared_b", "prefix_shared",
                               "prefix_s", "prefix_", "", std::string("prefix_\0b", 9), "\xe9t\xe9",
                               "\xc9t\xc9", "a", "B", "prefix_shared_\xff"};
  // The extremes of the 32-bit range are included because a comparison by subtraction would
  // overflow on them.
  const int64_t numbers[] = {0, -1, 1, INT32_MIN, INT32_MAX, 1000, -1000, 7};
  std::mt19937 rng(3);
  for (char type : {'S', 'B', 'I', 'L'}) {
    SCOPED_TRACE(std::string(1, type));
    c4_Property key(type, "key"), tie('I', "tie");
    c4_View base = Columns({key, tie});
    std::vector<c4_Bytes> keys;
    std::vector<int> ties;
    for (int i = 0; i < 300; ++i) {
      c4_Bytes value;
      if (type == 'S' || type == 'B') {
        const std::string& w = words[rng() % std::size(words)];
        // The comparison adds 1 for text, to take in the terminating zero, and 0 for bytes.
        value = c4_Bytes(w.c_str(), static_cast<int>(w.size()) + (type == 'S'), true);
      } else if (type == 'I') {
        value = Int32(static_cast<int32_t>(numbers[rng() % std::size(numbers)]));
      } else {
        // The shift by 24 bits pushes values past 32 bits, for example 1000 becomes 16777216000,
        // so a sort that looked at only half of the number would fail. The largest magnitude, 2 to
        // the power 55, still fits.
        value = Int64(numbers[rng() % std::size(numbers)] * (int64_t{1} << 24));
      }
      c4_Row row;
      row[key].SetData(value);
      // With only three tie values and few distinct keys over 300 rows, many rows are equal in
      // both columns, which makes the stability of the sort visible.
      row[tie].SetInt(static_cast<int>(rng() % 3));
      base.Add(row);
      // The value is read back so that the expectation rests on what the table returns, not on
      // what was put in. An owned copy is then kept, as `value` is reused for the next row.
      base[i][key].GetData(value);
      keys.emplace_back(value.Contents(), value.Size(), true);
      ties.push_back(base[i][tie].GetInt());
    }
    for (bool reverse : {false, true}) {
      std::vector<int> want(keys.size());
      std::iota(want.begin(), want.end(), 0);
      // Descending order flips the comparison of the key instead of reversing the finished list.
      // Reversing would also turn round the rows that are equal, and the tie column, which ascends
      // in both runs.
      std::stable_sort(want.begin(), want.end(), [&](int a, int b) {
        int c = c4_Handler::CompareValues(type, keys[a], keys[b]);
        if (c != 0) return reverse ? c > 0 : c < 0;
        return ties[a] < ties[b];
      });
      // The last argument names the keys that descend. The tie column is left out of it and so
      // stays ascending.
      c4_View sorted = reverse ? c4_SortOnReverse(base, Columns({key, tie}), Columns({key}))
                               : c4_SortOn(base, Columns({key, tie}));
      EXPECT_EQ(BaseRows(sorted, base), want) << (reverse ? "descending" : "ascending");
    }
  }
}

TEST(SortTest, KeyOrderTiesAndDescendingColumns) {
  // Sorting on b alone still uses the other columns to settle ties: rows 0, 5, 4 and 2 all have x
  // in some letter case and come out by a as 1, 1, 2, 3. Rows 0 and 5 are equal throughout and
  // keep their table order.
  Props p;
  c4_View base = MakeTable(p, {{1, "x", 0}, {2, "y", 0}, {3, "X", 0}, {1, "y", 0}, {2, "x", 0},
                               {1, "x", 0}});
  struct Case {
    const char* name;
    // An empty key list marks the case that is to use the plain sort over all columns.
    c4_View keys, descending;
    std::vector<int> rows;
  } cases[] = {
      {"all columns", c4_View(), c4_View(), {0, 5, 3, 4, 1, 2}},
      {"b then the rest", Columns({p.b}), c4_View(), {0, 5, 4, 2, 3, 1}},
      {"b descending", Columns({p.b}), Columns({p.b}), {3, 1, 0, 5, 4, 2}},
      {"a descending breaks ties", Columns({p.b, p.a}), Columns({p.a}), {2, 4, 0, 5, 1, 3}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    c4_View s = tc.keys.NumProperties() == 0 ? c4_Sort(base)
                                             : c4_SortOnReverse(base, tc.keys, tc.descending);
    EXPECT_EQ(BaseRows(s, base), tc.rows);
  }
  // SortOn shows the key columns first.
  EXPECT_EQ(Names(c4_SortOn(base, Columns({p.c, p.b}))), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(SortTest, FollowsChanges) {
  Props p;
  c4_View base = IntTable(p.a, {1, 2, 2});
  c4_View s = c4_Sort(base);
  c4_Row two;
  two[p.a].SetInt(2);
  base.Add(two);  // an equal row goes before the rows equal to it
  EXPECT_EQ(BaseRows(s, base), (std::vector<int>{0, 3, 1, 2}));
  // Row 0 was the smallest with 1 and becomes the largest with 3, so it has to travel from the
  // front of the sort to its end.
  base[0][p.a].SetInt(3);
  EXPECT_EQ(BaseRows(s, base), (std::vector<int>{3, 1, 2, 0}));
  // The destination is a gap counted before the row is taken out, so 4 means the end of a four-row
  // table. The sorted order of the rows does not change, only their numbers: 3, 1, 2, 0 becomes 2,
  // 0, 1, 3.
  base.Sequence()->Move(0, 4);  // rows 1..3 become 0..2
  EXPECT_EQ(BaseRows(s, base), (std::vector<int>{2, 0, 1, 3}));
  EXPECT_EQ(Ints(s, p.a), (std::vector<int>{2, 2, 2, 3}));
  base.RemoveAt(1, 2);
  EXPECT_EQ(Ints(s, p.a), (std::vector<int>{2, 3}));
}

TEST(SortTest, DescendingKeysHoldForRowsAddedLater) {
  Props p;
  // The table is empty when the sort is made, so each row has to be placed by a later insertion,
  // and the descending direction must be remembered for that.
  c4_View base = IntTable(p.a, {});
  c4_View s = c4_SortOnReverse(base, Columns({p.a}), Columns({p.a}));
  for (int x : {2, 7, 1, 7}) {
    c4_Row row;
    row[p.a].SetInt(x);
    base.Add(row);
  }
  EXPECT_EQ(Ints(s, p.a), (std::vector<int>{7, 7, 2, 1}));
}

TEST(SortTest, DependentsAreNotNotifiedButStaySafe) {
  Props p;
  c4_View base = IntTable(p.a, {4, 1, 3, 2, 5});
  c4_View s = c4_Sort(base);
  Probe* probe = new Probe(*s.Sequence(), p.a);
  c4_View hold(probe);
  // An empty criteria row selects everything, so this filter starts with all five rows of the
  // sort. It is a second dependent beside the probe, and one with a row map that can go stale.
  c4_View onSort = c4_Select(s, c4_Row());
  // Leaves 2 and 5 in the table. The next line changes the 2 to 0, so the sort has been through
  // both a removal and a value change before the probe is examined.
  base.RemoveAt(0, 3);
  base[0][p.a].SetInt(0);
  EXPECT_TRUE(probe->before.empty());
  EXPECT_EQ(probe->after, 0);
  EXPECT_EQ(Ints(s, p.a), (std::vector<int>{0, 5}));
  // The view on the sort has missed the removal; its rows beyond the sort
  // read as absent values instead of reading outside the map.
  ASSERT_EQ(onSort.GetSize(), 5);
  // The sort has two rows left, so filter rows 2 to 4 point past its end. They must give the
  // default 0.
  for (int i = 2; i < 5; ++i) EXPECT_EQ(onSort[i][p.a].GetInt(), 0);
}

// --- Projections -------------------------------------------------------------------

TEST(ProjectTest, ShowsChosenColumns) {
  // The z property is deliberately not added to the table, for the case where a projection asks
  // for a column that does not exist.
  Props p;
  c4_Property z('I', "z");
  c4_View base = MakeTable(p, {{1, "one", 10}, {2, "two", 20}});
  struct Case {
    const char* name;
    c4_View view;
    std::vector<std::string> names;
  } cases[] = {
      {"reordered", c4_Project(base, Columns({p.c, p.a})), {"c", "a"}},
      {"absent dropped", c4_Project(base, Columns({z, p.b})), {"b"}},
      {"without", c4_ProjectWithout(base, Columns({p.b})), {"a", "c"}},
      {"without all", c4_ProjectWithout(base, Columns({p.a, p.b, p.c})), {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Names(tc.view), tc.names);
    // The row count comes from the table and not from the columns, so even the projection without
    // columns has two rows.
    EXPECT_EQ(tc.view.GetSize(), 2);
  }
  c4_View pr = c4_Project(base, Columns({p.c}));
  EXPECT_EQ(Ints(pr, p.c), (std::vector<int>{10, 20}));
  c4_Bytes out;
  // Asking the sequence directly by property id must fail as well, although the table beneath has
  // the column and a value in it.
  EXPECT_FALSE(pr.Sequence()->Get(0, p.a.Id(), out));  // hidden
  EXPECT_EQ(pr.Sequence()->ItemSize(0, p.a.Id()), -1);
}

TEST(ProjectTest, WritesGoToTheWholeTable) {
  Props p;
  c4_Property d('I', "d");
  c4_View base = MakeTable(p, {{1, "one", 10}, {2, "two", 20}});
  c4_Row crit;
  crit[p.b].SetString("");
  // This filter hangs on the table, not on the projection. It shows whether writes made through
  // the projection send the table's other dependents their notices, on a column the projection
  // hides.
  c4_View emptyB = c4_Select(base, crit);
  c4_View pr = c4_Project(base, Columns({p.a}));

  pr[1][p.a].SetInt(5);
  EXPECT_EQ(base[1][p.a].GetInt(), 5);

  pr[0][d].SetInt(4);  // a column added through a frozen projection shows
  EXPECT_EQ(Names(pr), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(base[0][d].GetInt(), 4);

  // The inserted row carries only a, so the hidden columns take their defaults: c becomes 0, and b
  // becomes empty, which brings the row into emptyB.
  c4_Row row;
  row[p.a].SetInt(7);
  pr.InsertAt(1, row);  // every column of the table gets the row
  ASSERT_EQ(base.GetSize(), 3);
  EXPECT_EQ(Ints(base, p.a), (std::vector<int>{1, 7, 5}));
  EXPECT_EQ(Ints(base, p.c), (std::vector<int>{10, 0, 20}));
  EXPECT_EQ(BaseRows(emptyB, base), (std::vector<int>{1}));  // the table's filter saw it

  // Moves the row with 7 from position 1 to the end, gap 3, and so turns 1, 7, 5 into 1, 5, 7.
  // Removing the first two rows then leaves that one, with its c of 0.
  pr.Sequence()->Move(1, 3);
  EXPECT_EQ(Ints(base, p.a), (std::vector<int>{1, 5, 7}));
  pr.RemoveAt(0, 2);
  EXPECT_EQ(Ints(base, p.c), (std::vector<int>{0}));
  EXPECT_EQ(BaseRows(emptyB, base), (std::vector<int>{0}));

  // Replacing a row through the projection replaces it in the table, and
  // the table's filter follows.
  c4_Row replacement;
  replacement[p.a].SetInt(8);
  // Column b is not shown by the projection, yet its value must reach the table, since the whole
  // row is replaced.
  replacement[p.b].SetString("");
  pr.SetAt(0, replacement);
  EXPECT_EQ(Ints(base, p.a), (std::vector<int>{8}));
  EXPECT_EQ(BaseRows(emptyB, base), (std::vector<int>{0}));
  // Takes the row out of emptyB first. Otherwise the check after the next assignment would hold
  // even if the assignment did nothing.
  base[0][p.b].SetString("set");
  pr[0] = replacement;
  EXPECT_EQ(BaseRows(emptyB, base), (std::vector<int>{0}));

  // Resizing a projection that shows no columns resizes the whole table.
  c4_View none = c4_ProjectWithout(base, base);
  ASSERT_EQ(none.NumProperties(), 0);
  none.SetSize(3);
  ASSERT_EQ(base.GetSize(), 3);
  EXPECT_EQ(Ints(base, p.a), (std::vector<int>{8, 0, 0}));
  EXPECT_EQ(BaseRows(emptyB, base), (std::vector<int>{0, 1, 2}));
  none.SetSize(1);
  EXPECT_EQ(base.GetSize(), 1);

  // A projection without omitted columns also shows columns added later.
  c4_View without = c4_ProjectWithout(base, Columns({p.b}));
  c4_Property e('I', "e");
  base.AddProperty(e);
  EXPECT_EQ(Names(without), (std::vector<std::string>{"a", "c", "d", "e"}));
}

// Projections and sorts remember their columns by property: they follow the
// table when a restructure moves its columns or a storage drops some.
TEST(ProjectTest, FollowsColumnsThatMoveOrGo) {
  Props p;
  c4_Property x('I', "x");
  // The strategy and the persist object are declared ahead of the view and are therefore destroyed
  // after it. The table is still detached explicitly at the end of the test.
  c4_StreamStrategy strategy(0);
  c4_Persist persist(strategy, false, kModeReadOnly);
  c4_View base(new c4_HandlerSeq(&persist));
  auto* table = static_cast<c4_HandlerSeq*>(base.Sequence());
  table->Restructure(c4_Field::ParseStructure("a:I,b:S,c:I"));
  for (const Rec& r : std::vector<Rec>{{1, "one", 30}, {2, "two", 10}, {3, "six", 20}})
    base.Add(MakeRow(p, r));
  // Setting a property the table lacks adds it as a fourth column, behind the three named in the
  // structure. Rows 1 and 2 read as 0 there.
  base[0][x].SetInt(7);  // a column outside the structure

  c4_View ca = c4_Project(base, Columns({p.c, x, p.a}));
  c4_View noB = c4_ProjectWithout(base, Columns({p.b}));
  c4_View byC = c4_SortOnReverse(base, Columns({p.c}), Columns({p.c}));
  ASSERT_EQ(Names(noB), (std::vector<std::string>{"a", "c", "x"}));

  // Exchanges the places of a and c. A projection or sort that kept column indexes would now show
  // the values of a under c.
  table->Restructure(c4_Field::ParseStructure("c:I,b:S,a:I"));
  EXPECT_EQ(Names(ca), (std::vector<std::string>{"c", "x", "a"}));
  EXPECT_EQ(Ints(ca, p.c), (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(Ints(ca, x), (std::vector<int>{7, 0, 0}));
  // The projection keeps its own column order, a before c, although the table now has c first.
  EXPECT_EQ(Names(noB), (std::vector<std::string>{"a", "c", "x"}));
  EXPECT_EQ(Ints(noB, p.a), (std::vector<int>{1, 2, 3}));
  // The c values become 30, 10, 40, so descending order puts row 2 first, then rows 0 and 1, whose
  // a values read 3, 1, 2.
  base[2][p.c].SetInt(40);  // the sort still knows c is descending
  EXPECT_EQ(Ints(byC, p.a), (std::vector<int>{3, 1, 2}));

  // The storage drops the column outside the structure.
  table->DetachFromStorage(false);
  ASSERT_EQ(base.NumProperties(), 3);
  EXPECT_EQ(Names(ca), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Ints(ca, p.a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Names(noB), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(Ints(noB, p.c), (std::vector<int>{30, 10, 40}));
  // A column added to the table later: shown by the projection that is
  // not frozen, not by the frozen one.
  c4_Property d('I', "d");
  // Setting a value in an unknown column adds that column to the table, this time with the
  // projections already in place.
  base[1][d].SetInt(5);
  EXPECT_EQ(Names(noB), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(Names(ca), (std::vector<std::string>{"c", "a"}));
  table->DetachFromStorage(true);  // before the strategy goes
}

// --- Random changes against recomputation --------------------------------------------

int FoldCmp(const std::string& x, const std::string& y) {
  std::string a = x, b = y;
  // The cast to unsigned char matters because tolower is undefined for negative arguments other
  // than EOF, and bytes above 127 can be negative as plain char.
  for (char& ch : a) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : b) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return a < b ? -1 : (b < a ? 1 : 0);
}
// Compares without subtracting, so no pair of ints can overflow.
int Cmp(int x, int y) { return x < y ? -1 : (y < x ? 1 : 0); }

using RecCmp = std::function<int(const Rec&, const Rec&)>;

// Checks a sorted view: a permutation of `rows` (base row numbers) whose
// rows compare equal, position by position, to a stable sort of them.
void ExpectSorted(const c4_View& sorted, const c4_View& base, const std::vector<Rec>& model,
                  std::vector<int> rows, const RecCmp& cmp, const char* what) {
  // Equal rows may appear in any order here, because a sort that follows changes places a new row
  // before its equals and so need not match a fresh stable sort row for row.
  std::vector<int> got = BaseRows(sorted, base);
  std::vector<int> sortedGot = got, sortedRows = rows;
  std::sort(sortedGot.begin(), sortedGot.end());
  std::sort(sortedRows.begin(), sortedRows.end());
  // Showing the same set of rows is checked first. It ends the function on a mismatch, so the loop
  // below can index `got` for each entry of `rows` without running past its end.
  ASSERT_EQ(sortedGot, sortedRows) << what;
  // `rows` was passed by value and can be reordered in place; the caller's list stays as it was
  // for the other views.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](int x, int y) { return cmp(model[x], model[y]) < 0; });
  for (size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(cmp(model[got[i]], model[rows[i]]), 0) << what << " at " << i;
}

TEST(DerivedTest, RandomChangesMatchRecomputation) {
  Props p;
  // All six views are made while the table is empty, so everything they show later comes from
  // following changes.
  c4_View base = MakeTable(p, {});
  std::vector<Rec> model;

  c4_Row lo1, hi1;  // 3 <= a <= 6 and c >= 1
  lo1[p.a].SetInt(3);
  lo1[p.c].SetInt(1);
  hi1[p.a].SetInt(6);
  c4_Row x;
  x[p.b].SetString("x");  // "x" and "X"
  c4_Row lo3, hi3;  // 2 <= c <= 3
  lo3[p.c].SetInt(2);
  hi3[p.c].SetInt(3);

  c4_View f1 = c4_SelectRange(base, lo1, hi1);
  c4_View f2 = c4_Select(base, x);
  c4_View f3 = c4_SelectRange(f1, lo3, hi3);  // a filter of a filter
  c4_View s1 = c4_Sort(base);
  c4_View s2 = c4_SortOnReverse(base, Columns({p.b, p.a}), Columns({p.a}));
  c4_View s3 = c4_SortOn(f1, Columns({p.c}));  // a sort of a filter

  auto in1 = [](const Rec& r) { return r.a >= 3 && r.a <= 6 && r.c >= 1; };
  auto in2 = [](const Rec& r) { return FoldCmp(r.b, "x") == 0; };
  // Tests only the second filter's own range. A row belongs to f3 when it also passes in1, and the
  // two are combined where the expected rows are gathered.
  auto in3 = [](const Rec& r) { return r.c >= 2 && r.c <= 3; };
  // Follows the plain sort: the columns in table order, a then b then c.
  RecCmp cmp1 = [](const Rec& l, const Rec& r) {
    if (int d = Cmp(l.a, r.a)) return d;
    if (int d = FoldCmp(l.b, r.b)) return d;
    return Cmp(l.c, r.c);
  };
  RecCmp cmp2 = [](const Rec& l, const Rec& r) {
    if (int d = FoldCmp(l.b, r.b)) return d;
    // The operands are swapped because a descends in s2. Column c is not a key, but it still
    // settles the remaining ties, ascending.
    if (int d = Cmp(r.a, l.a)) return d;
    return Cmp(l.c, r.c);
  };
  // Here c is the key, and the remaining columns a and b follow in table order.
  RecCmp cmp3 = [](const Rec& l, const Rec& r) {
    if (int d = Cmp(l.c, r.c)) return d;
    if (int d = Cmp(l.a, r.a)) return d;
    return FoldCmp(l.b, r.b);
  };

  const char* texts[] = {"x", "X", "y", "Yy", "z", ""};
  std::mt19937 rng(20240611);
  // Gives a number from 0 to n - 1. It must not be called with 0, as the remainder would be
  // undefined.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto randomRec = [&] { return Rec{pick(10), texts[pick(6)], pick(4)}; };

  const int kSteps = 2000;  // each step changes the table once; six views follow it
  for (int step = 0; step < kSteps; ++step) {
    int n = static_cast<int>(model.size());
    // Below 10 rows only insertions are drawn, so the other branches never call pick with an empty
    // table. Up to 60 rows 5 of the 12 outcomes insert; beyond that outcomes 10 and 11 are not
    // drawn and 3 of 10 insert, which slows the growth.
    int op = pick(n < 10 ? 3 : n > 60 ? 10 : 12);
    if (op < 3 || (op >= 10 && op < 12)) {  // insert 1..3 copies
      // Position n is allowed as well, which appends.
      int at = pick(n + 1), count = 1 + pick(3);
      Rec r = randomRec();
      base.InsertAt(at, MakeRow(p, r), count);
      model.insert(model.begin() + at, count, r);
    } else if (op < 5) {  // remove 1..3 rows
      // The count is cut to what remains from `at` on: at the last row, n - 1, just one row can
      // go.
      int at = pick(n), count = std::min(n - at, 1 + pick(3));
      base.RemoveAt(at, count);
      model.erase(model.begin() + at, model.begin() + at + count);
    } else if (op < 8) {  // one value
      int row = pick(n);
      // A reference, so the new value lands in the model before the same value is written to the
      // table.
      Rec& r = model[row];
      switch (pick(3)) {
        case 0: r.a = pick(10); base[row][p.a].SetInt(r.a); break;
        case 1: r.b = texts[pick(6)]; base[row][p.b].SetString(r.b.c_str()); break;
        default: r.c = pick(4); base[row][p.c].SetInt(r.c); break;
      }
    } else if (op < 9) {  // whole row
      int row = pick(n);
      model[row] = randomRec();
      base.SetAt(row, MakeRow(p, model[row]));
    } else {  // move
      int from = pick(n), to = pick(n + 1);
      base.Sequence()->Move(from, to);
      // The record is copied out before the erase. The destination counts the gaps before removal,
      // so it drops by one when it lies behind the source: moving row 1 to gap 3 in A, B, C, D
      // erases B and inserts it at index 2, giving A, C, B, D.
      Rec r = model[from];
      model.erase(model.begin() + from);
      model.insert(model.begin() + (to > from ? to - 1 : to), r);
    }

    SCOPED_TRACE("step " + std::to_string(step));
    // The expected rows are computed afresh from the model after every step, so an error in
    // following a change shows at the step that caused it.
    std::vector<int> all(model.size()), e1, e2, e3;
    std::iota(all.begin(), all.end(), 0);
    for (int i : all) {
      if (in1(model[i])) e1.push_back(i);
      if (in2(model[i])) e2.push_back(i);
      if (in1(model[i]) && in3(model[i])) e3.push_back(i);
    }
    // Filters keep the table's row order, so their lists must match exactly. The sorts are
    // compared more loosely through ExpectSorted.
    ASSERT_EQ(BaseRows(f1, base), e1);
    ASSERT_EQ(BaseRows(f2, base), e2);
    ASSERT_EQ(BaseRows(f3, base), e3);
    ExpectSorted(s1, base, model, all, cmp1, "sort");
    ExpectSorted(s2, base, model, all, cmp2, "sort on b, a descending");
    // The rows expected here are those of the first filter, since this sort sits on f1 and not on
    // the table.
    ExpectSorted(s3, base, model, e1, cmp3, "sort of a filter");
    // Runs at steps 0, 101 and so on to 1919, 20 times in all, because reading each value of each
    // row at every step would cost much more than comparing row numbers.
    if (step % 101 == 0) {  // the values, read through the maps
      for (int i = 0; i < s2.GetSize(); ++i) {
        int r = s2.Sequence()->MapIndex(i, base.Sequence());
        ASSERT_EQ(s2[i][p.a].GetInt(), model[r].a);
        // An exact comparison: the sort treats "x" and "X" as equal, but the view must still
        // return the letter case that was stored.
        ASSERT_EQ(std::string(s2[i][p.b].GetString()), model[r].b);
        ASSERT_EQ(s2[i][p.c].GetInt(), model[r].c);
      }
    }
  }
}

}  // namespace
