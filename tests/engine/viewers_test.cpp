// Relational viewers (slice, product, remap, pair, concat, rename, group-by,
// flatten, join) and the set operations composed from them: what they show,
// which changes they pass on and which they refuse.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"
#include "views/view_ops.h"

namespace {

const c4_Property kA('I', "a");
const c4_Property kB('S', "b");
const c4_Property kC('I', "c");

c4_View Columns(std::initializer_list<c4_Property> props) {
  c4_View v;
  for (const c4_Property& p : props) v.AddProperty(p);
  return v;
}

c4_Row Row(int a, const char* b) {
  c4_Row row;
  row[kA].SetInt(a);
  row[kB].SetString(b);
  return row;
}

c4_View Table(std::initializer_list<std::pair<int, const char*>> rows) {
  c4_View v = Columns({kA, kB});
  for (auto& r : rows) v.Add(Row(r.first, r.second));
  return v;
}

c4_View Ints(std::initializer_list<int> values, const c4_Property& prop = kA) {
  c4_View v(prop);
  for (int x : values) {
    c4_Row row;
    row[prop].SetInt(x);
    v.Add(row);
  }
  return v;
}

int IntAt(const c4_View& v, int row, const c4_Property& prop = kA) {
  return v[row][prop].GetInt();
}
std::string StrAt(const c4_View& v, int row, const c4_Property& prop = kB) {
  return v[row][prop].GetString();
}

// "a" values of all rows, space separated.
std::string AValues(const c4_View& v, const c4_Property& prop = kA) {
  std::string s;
  for (int i = 0; i < v.GetSize(); ++i) s += (i ? " " : "") + std::to_string(IntAt(v, i, prop));
  return s;
}

// "name:type" of every column, space separated.
std::string ColumnsOf(const c4_View& v) {
  std::string s;
  for (int i = 0; i < v.NumProperties(); ++i)
    s += std::string(i ? " " : "") + v.NthProperty(i).Name() + ":" + v.NthProperty(i).Type();
  return s;
}

TEST(Slice, RowsForFirstLimitStep) {
  struct Case {
    int first, limit, step;
    const char* rows;
  };
  const Case cases[] = {
      {0, -1, 1, "0 1 2 3 4 5 6 7 8 9"},
      {2, 5, 1, "2 3 4"},
      {1, 10, 3, "1 4 7"},
      {0, 10, -2, "8 6 4 2 0"},  // backwards from the last element
      {2, 5, -1, "4 3 2"},
      {5, 2, 1, ""},                 // limit below first
      {8, 50, 1, "8 9"},             // a limit past the end is cut to it
      {10, -1, 1, ""},
  };
  c4_View parent = Ints({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (const Case& c : cases) {
    c4_View s = c4_Slice(parent, c.first, c.limit, c.step);
    EXPECT_EQ(AValues(s), c.rows) << c.first << " " << c.limit << " " << c.step;
  }
  // Limit -1 follows the parent as it grows.
  c4_View tail = c4_Slice(parent, 7);
  parent.Add(parent[0]);
  EXPECT_EQ(AValues(tail), "7 8 9 0");
}

TEST(Slice, ChangesPassWithStepOneOnly) {
  c4_View parent = Ints({0, 1, 2, 3, 4, 5});
  c4_View s = c4_Slice(parent, 1, 4, 1);
  s[0][kA].SetInt(10);
  EXPECT_EQ(IntAt(parent, 1), 10);
  s.InsertAt(1, Ints({42})[0]);  // the limit grows with it
  EXPECT_EQ(AValues(parent), "0 10 42 2 3 4 5");
  EXPECT_EQ(AValues(s), "10 42 2 3");
  s.RemoveAt(0, 2);
  EXPECT_EQ(AValues(parent), "0 2 3 4 5");
  EXPECT_EQ(AValues(s), "2 3");

  c4_View every2 = c4_Slice(parent, 0, -1, 2);
  every2[1][kA].SetInt(30);  // values can still be written
  every2.InsertAt(0, Ints({7})[0]);
  every2.RemoveAt(0);
  EXPECT_EQ(AValues(parent), "0 2 30 4 5");
  EXPECT_EQ(AValues(every2), "0 30 5");
}

TEST(Product, EveryPairInParentOrder) {
  c4_View p = Table({{1, "x"}, {2, "y"}});
  c4_View q = Columns({kC, kA});  // a is served by p
  for (int c : {7, 8, 9}) {
    c4_Row row;
    row[kC].SetInt(c);
    row[kA].SetInt(-1);
    q.Add(row);
  }
  c4_View v = c4_Product(p, q);
  EXPECT_EQ(ColumnsOf(v), "a:I b:S c:I");
  EXPECT_EQ(AValues(v), "1 1 1 2 2 2");
  EXPECT_EQ(AValues(v, kC), "7 8 9 7 8 9");
  EXPECT_EQ(StrAt(v, 4), "y");
  // Read-only.
  v[0][kC].SetInt(0);
  v.RemoveAt(0);
  EXPECT_EQ(IntAt(q, 0, kC), 7);
  EXPECT_EQ(v.GetSize(), 6);
  EXPECT_EQ(c4_Product(p, c4_View(kC)).GetSize(), 0);
  EXPECT_EQ(c4_Product(c4_View(kC), p).GetSize(), 0);
}

TEST(RemapWith, RowsInMapOrder) {
  c4_View p = Table({{10, "a"}, {11, "b"}, {12, "c"}});
  c4_View m = Ints({2, 0}, c4_Property('I', "index"));
  c4_View v = c4_RemapWith(p, m);
  EXPECT_EQ(AValues(v), "12 10");
}

TEST(Pair, SideBySideAndChangesReachBoth) {
  c4_View p = Table({{1, "x"}, {2, "y"}, {3, "z"}});
  c4_View q = Ints({10, 20}, kC);  // one row short
  c4_View v = c4_Pair(p, q);
  EXPECT_EQ(ColumnsOf(v), "a:I b:S c:I");
  EXPECT_EQ(v.GetSize(), 3);
  EXPECT_EQ(AValues(v, kC), "10 20 0");  // a row q lacks reads as default
  v[1][kC].SetInt(21);
  v[1][kA].SetInt(22);
  v[2][kC].SetInt(99);  // no such row in q: refused
  EXPECT_EQ(AValues(q, kC), "10 21");
  EXPECT_EQ(AValues(p), "1 22 3");

  c4_Row row = Row(5, "new");
  row[kC].SetInt(50);
  v.InsertAt(0, row);
  EXPECT_EQ(AValues(p), "5 1 22 3");
  EXPECT_EQ(AValues(q, kC), "50 10 21");
  v.RemoveAt(1, 2);
  EXPECT_EQ(AValues(p), "5 3");
  EXPECT_EQ(AValues(q, kC), "50");
}

TEST(Concat, SecondViewByPropertyWithDefaults) {
  c4_View p = Table({{1, "x"}});
  c4_View q = Columns({kC, kA});  // lacks b
  c4_Row row;
  row[kA].SetInt(2);
  row[kC].SetInt(9);
  q.Add(row);
  c4_View v = c4_Concat(p, q);
  EXPECT_EQ(ColumnsOf(v), "a:I b:S");
  EXPECT_EQ(AValues(v), "1 2");
  EXPECT_EQ(StrAt(v, 1), "");
  v[1][kA].SetInt(20);
  v[1][kB].SetString("refused");  // q has no b
  v[0][kB].SetString("X");
  EXPECT_EQ(IntAt(q, 0), 20);
  EXPECT_EQ(q.NumProperties(), 2);
  EXPECT_EQ(StrAt(p, 0), "X");
  v.InsertAt(0, Row(7, "no"));
  v.RemoveAt(0);
  EXPECT_EQ(v.GetSize(), 2);
  // Concatenating an empty view shows the first view's rows.
  EXPECT_EQ(AValues(c4_Concat(p, c4_View())), "1");
  // A same-named column holding nested tables is no text: it reads as the
  // default and refuses text writes.
  c4_View nested(c4_Property('V', "b"));
  nested.SetSize(1);
  c4_View w = c4_Concat(p, nested);
  EXPECT_EQ(StrAt(w, 1), "");
  w[1][kB].SetString("no");
  EXPECT_EQ(nested[0][c4_Property('V', "b")].GetView().GetSize(), 0);
}

TEST(Rename, OnlyTheNameChanges) {
  c4_View p = Columns({kA, kB, kC});
  c4_Row row = Row(1, "x");
  row[kC].SetInt(3);
  p.Add(row);
  const c4_Property kD('I', "d");
  c4_View v = c4_Rename(p, kA, kD);
  EXPECT_EQ(ColumnsOf(v), "d:I b:S c:I");
  EXPECT_EQ(IntAt(v, 0, kD), 1);
  v[0][kD].SetInt(5);
  EXPECT_EQ(IntAt(p, 0), 5);
  // Renaming onto a name in use hides the other column.
  c4_View w = c4_Rename(p, kA, kC);
  EXPECT_EQ(ColumnsOf(w), "c:I b:S");
  EXPECT_EQ(IntAt(w, 0, kC), 5);
  EXPECT_EQ(StrAt(w, 0), "x");
}

TEST(GroupBy, CountsAndSubviewsInKeyOrder) {
  c4_View p = Columns({kA, kB});
  const int keys[] = {3, 1, 4, 2, 3, 2, 3, 1, 2, 3};
  for (int i = 0; i < 10; ++i) p.Add(Row(keys[i], std::to_string(i).c_str()));
  const c4_Property n('I', "n");
  c4_View counts = c4_Counts(p, c4_View(kA), n);
  EXPECT_EQ(ColumnsOf(counts), "a:I n:I");
  EXPECT_EQ(AValues(counts), "1 2 3 4");
  EXPECT_EQ(AValues(counts, n), "2 3 4 1");

  const c4_Property rows('V', "rows");
  c4_View groups = c4_GroupBy(p, c4_View(kA), rows);
  ASSERT_EQ(groups.GetSize(), 4);
  c4_View two = groups[1][rows].GetView();
  EXPECT_EQ(ColumnsOf(two), "b:S");
  ASSERT_EQ(two.GetSize(), 3);
  EXPECT_EQ(StrAt(two, 0) + StrAt(two, 1) + StrAt(two, 2), "358");  // parent order kept
  // Read-only.
  groups[0][kA].SetInt(9);
  groups.RemoveAt(0);
  EXPECT_EQ(AValues(groups), "1 2 3 4");

  EXPECT_EQ(c4_Counts(c4_View(kA), c4_View(kA), n).GetSize(), 0);
  // Keys compare by type: strings without regard to case.
  c4_View s = Table({{1, "x"}, {2, "X"}, {3, "y"}});
  EXPECT_EQ(AValues(c4_Counts(s, c4_View(kB), n), n), "2 1");
}

// A storage table t with a nested view items (x:I, y:S).
struct Nested {
  c4_Storage storage;
  c4_View t = storage.ViewAs("t[k:I,items[x:I,y:S]]");
  c4_Property k{'I', "k"};
  c4_Property items{'V', "items"};
  c4_Property x{'I', "x"};
  c4_Property y{'S', "y"};

  void Add(int key, std::initializer_list<int> xs) {
    c4_Row row;
    row[k].SetInt(key);
    int r = t.Add(row);
    c4_View sub = t[r][items].GetView();
    for (int v : xs) {
      c4_Row s;
      s[x].SetInt(v);
      s[y].SetString(("y" + std::to_string(v)).c_str());
      sub.Add(s);
    }
  }
};

TEST(JoinProp, OneRowPerNestedRow) {
  Nested n;
  n.Add(1, {});  // the first row's empty subview still gives the columns
  n.Add(2, {20, 21});
  n.Add(3, {30});
  c4_View inner = c4_JoinProp(n.t, n.items);
  EXPECT_EQ(ColumnsOf(inner), "k:I x:I y:S");
  EXPECT_EQ(AValues(inner, n.k), "2 2 3");
  EXPECT_EQ(AValues(inner, n.x), "20 21 30");
  EXPECT_EQ(StrAt(inner, 1, n.y), "y21");
  c4_View outer = c4_JoinProp(n.t, n.items, true);
  EXPECT_EQ(AValues(outer, n.k), "1 2 2 3");
  EXPECT_EQ(AValues(outer, n.x), "0 20 21 30");
  // Read-only.
  inner[0][n.x].SetInt(0);
  EXPECT_EQ(IntAt(inner, 0, n.x), 20);
  // A parent without the property: only the outer form has rows.
  EXPECT_EQ(c4_JoinProp(n.t, c4_Property('V', "none")).GetSize(), 0);
  EXPECT_EQ(AValues(c4_JoinProp(n.t, c4_Property('V', "none"), true), n.k), "1 2 3");
}

TEST(Join, MatchesInKeyOrder) {
  c4_View p = Table({{3, "p3"}, {1, "p1"}, {2, "p2"}, {1, "p1b"}});
  c4_View q = Columns({kA, kC});
  for (auto ac : {std::make_pair(1, 10), std::make_pair(3, 30), std::make_pair(1, 11),
                  std::make_pair(4, 40)}) {
    c4_Row row;
    row[kA].SetInt(ac.first);
    row[kC].SetInt(ac.second);
    q.Add(row);
  }
  c4_View inner = c4_Join(p, c4_View(kA), q);
  EXPECT_EQ(ColumnsOf(inner), "a:I b:S c:I");
  // Both p rows with key 1 get both matches; key 2 has none.
  EXPECT_EQ(AValues(inner), "1 1 1 1 3");
  EXPECT_EQ(AValues(inner, kC), "10 11 10 11 30");
  EXPECT_EQ(StrAt(inner, 0) + StrAt(inner, 2), "p1p1b");
  c4_View outer = c4_Join(p, c4_View(kA), q, true);
  EXPECT_EQ(AValues(outer), "1 1 1 1 2 3");
  EXPECT_EQ(AValues(outer, kC), "10 11 10 11 0 30");
  EXPECT_EQ(c4_Join(p, c4_View(kA), c4_View(kA)).GetSize(), 0);
  EXPECT_EQ(c4_Join(p, c4_View(kA), c4_View(kA), true).GetSize(), 4);
}

TEST(SetOperations, RowsByThisViewsProperties) {
  struct Case {
    const char* name;
    c4_View (*op)(const c4_View&, const c4_View&);
    const char* rows;
  };
  const Case cases[] = {
      {"union", [](const c4_View& a, const c4_View& b) { return c4_Union(a, b); }, "1 2 3"},
      {"intersect", [](const c4_View& a, const c4_View& b) { return c4_Intersect(a, b); }, "2"},
      {"different", [](const c4_View& a, const c4_View& b) { return c4_Different(a, b); }, "1 3"},
      {"minus", [](const c4_View& a, const c4_View& b) { return c4_Minus(a, b); }, "1"},
  };
  c4_View a = Ints({2, 1});
  c4_View b = Ints({3, 2});
  for (const Case& c : cases) {
    c4_View r = c.op(a, b);
    EXPECT_EQ(ColumnsOf(r), "a:I") << c.name;
    EXPECT_EQ(AValues(r), c.rows) << c.name;
  }
  EXPECT_EQ(AValues(c4_Unique(Ints({3, 1, 3, 2, 1}))), "1 2 3");
  EXPECT_EQ(c4_Unique(Ints({})).GetSize(), 0);
  // Properties only the other view has are ignored.
  c4_View wide = Columns({kA, kC});
  c4_Row row;
  row[kA].SetInt(2);
  row[kC].SetInt(7);
  wide.Add(row);
  EXPECT_EQ(AValues(c4_Minus(a, wide)), "1");
}

}  // namespace
