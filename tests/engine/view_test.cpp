// c4_View: handles, direct operations, searches and the derived-view wiring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "views/view_ops.h"

namespace {

// The letter is the column type and has to agree with the accessor used on it: SetInt for I,
// SetString for S, SetDouble for D.
const c4_Property pKey('I', "key");
const c4_Property pName('S', "name");
const c4_Property pVal('D', "val");

c4_View Ints(std::vector<int> keys) {
  c4_View v;
  // Added up front so that an empty list still gives a view with the key column, which the empty
  // cases of Compare, Search and Locate use.
  v.AddProperty(pKey);
  for (int k : keys) {
    c4_Row r;
    r[pKey].SetInt(k);
    v.Add(r);
  }
  return v;
}

// The row holds nothing but the key property, so as a search key it leaves the other columns of a
// view out of the match.
c4_Row KeyRow(int k) {
  c4_Row r;
  r[pKey].SetInt(k);
  return r;
}

std::vector<int> Keys(const c4_View& v) {
  std::vector<int> out;
  for (int i = 0; i < v.GetSize(); ++i) out.push_back(v[i][pKey].GetInt());
  return out;
}

TEST(View, HandlesShareTheirTable) {
  c4_View a = Ints({1, 2});
  c4_View b = a;
  EXPECT_EQ(a.Sequence(), b.Sequence());
  b.Add(KeyRow(3));
  EXPECT_EQ(a.GetSize(), 3);
  // Gives b a table of its own; the rows stay with a, which is checked for 3 again below.
  b = c4_View();
  EXPECT_EQ(b.GetSize(), 0);
  a = a;  // self-assignment keeps the table
  EXPECT_EQ(a.GetSize(), 3);
  c4_View one(pName);
  EXPECT_EQ(one.NumProperties(), 1);
  EXPECT_EQ(one.GetSize(), 0);
}

TEST(View, ItemsByColumnIndex) {
  c4_View v = Ints({5});
  c4_Bytes got;
  ASSERT_TRUE(v.GetItem(0, 0, got));
  EXPECT_EQ(got.Size(), 4);
  int32_t seven = 7;
  // Items go in and out as raw bytes, here the four of an int32_t, the same size GetItem reported.
  v.SetItem(0, 0, c4_Bytes(&seven, 4));
  EXPECT_EQ(v[0][pKey].GetInt(), 7);
  // Valid column indexes run from 0 to NumProperties() - 1, so with one column both 1 and -1 are
  // refused.
  EXPECT_FALSE(v.GetItem(0, 1, got));
  EXPECT_FALSE(v.GetItem(0, -1, got));
  v.SetItem(0, 3, c4_Bytes(&seven, 4));  // no such column: nothing happens
  EXPECT_EQ(v.NumProperties(), 1);
}

TEST(View, CloneAndInsertView) {
  c4_View v = Ints({1, 2, 3});
  // Setting a property the view lacks adds the column to it, which is why the clone has two.
  v[1][pName].SetString("two");
  c4_View c = v.Clone();
  // A clone takes over the columns but no rows.
  EXPECT_EQ(c.GetSize(), 0);
  ASSERT_EQ(c.NumProperties(), 2);
  EXPECT_STREQ(c.NthProperty(1).Name(), "name");
  c.InsertAt(0, v);
  c.InsertAt(1, v);  // between rows of an earlier copy
  EXPECT_EQ(Keys(c), (std::vector<int>{1, 1, 2, 3, 2, 3}));
  EXPECT_STREQ(c[2][pName].GetString(), "two");
  // A view inserted into itself is copied as it was.
  v.InsertAt(1, v);
  EXPECT_EQ(Keys(v), (std::vector<int>{1, 1, 2, 3, 2, 3}));
}

TEST(View, Compare) {
  const struct {
    std::vector<int> a, b;
    int expected;
  } cases[] = {
      {{1, 2}, {1, 2}, 0}, {{1, 2}, {1, 3}, -1}, {{2}, {1, 9}, 1},
      {{1, 2}, {1}, 1},    {{}, {0}, -1},         {{}, {}, 0},
  };
  // Rows are compared in order and the first difference decides, so {2} is above {1, 9}. If one
  // view runs out first, the shorter is below. The results are exactly -1, 0 or 1.
  for (const auto& c : cases) EXPECT_EQ(Ints(c.a).Compare(Ints(c.b)), c.expected);
  c4_View v = Ints({4});
  EXPECT_EQ(v.Compare(v), 0);
}

TEST(View, GetIndexOf) {
  c4_View v = Ints({10, 20, 30});
  EXPECT_EQ(v.GetIndexOf(v[2]), 2);
  c4_View other = Ints({10});
  // The lookup goes by which row it is and not by its content: other[0] holds 10 just as v[0]
  // does, yet it is not found.
  EXPECT_EQ(v.GetIndexOf(other[0]), -1);
  c4_View base = Ints({3, 1, 2});
  c4_View sorted = c4_Sort(base);
  EXPECT_EQ(base.GetIndexOf(sorted[0]), 1);  // a row of a view over base
  // It works in one direction only: a row of the base is not traced forward into a view built on
  // it.
  EXPECT_EQ(sorted.GetIndexOf(base[0]), -1);
}

TEST(View, FindMatchesEveryKeyColumn) {
  c4_View v;
  const struct {
    int key;
    const char* name;
    double val;
  } rows[] = {{1, "Alpha", 1.0}, {2, "beta", 2.0}, {1, "gamma", 3.0}, {2, "BETA", 4.0}};
  for (const auto& r : rows) {
    c4_Row row;
    row[pKey].SetInt(r.key);
    row[pName].SetString(r.name);
    row[pVal].SetDouble(r.val);
    v.Add(row);
  }
  c4_Row key;
  key[pName].SetString("BeTa");
  EXPECT_EQ(v.Find(key), 1);  // strings match without regard to case
  // The start row takes part in the search: from 2 on the next match is row 3, and a start equal
  // to the size finds nothing.
  EXPECT_EQ(v.Find(key, 2), 3);
  EXPECT_EQ(v.Find(key, 4), -1);
  // The key now asks for both the name and key 1. The two rows named beta have key 2, so no row
  // matches in every column.
  key[pKey].SetInt(1);
  EXPECT_EQ(v.Find(key), -1);
  c4_Row byValue;
  byValue[pVal].SetDouble(3.0);
  EXPECT_EQ(v.Find(byValue), 2);
  // A key property the view lacks compares against its default.
  c4_Row absent;
  absent[c4_Property('I', "absent")].SetInt(0);
  EXPECT_EQ(v.Find(absent), 0);
  absent[c4_Property('I', "absent")].SetInt(1);
  EXPECT_EQ(v.Find(absent), -1);
  // A NaN key never matches.
  c4_Row nan;
  nan[pVal].SetDouble(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(v.Find(nan), -1);
  // The key may be a row of the view itself.
  EXPECT_EQ(v.Find(v[3], 1), 3);
}

TEST(View, SearchOnSortedView) {
  const struct {
    std::vector<int> rows;
    int key, expected;
  } cases[] = {
      {{}, 5, 0},          {{1, 3, 5}, 0, 0}, {{1, 3, 5}, 3, 1},
      {{1, 3, 5}, 4, 2},   {{1, 3, 5}, 9, 3}, {{2, 2, 2, 7}, 2, 0},
  };
  // The result is the first position whose row is not below the key: 4 in {1, 3, 5} gives 2, a run
  // of equal rows gives its start, and a key above them all gives the size. The rows must already
  // be in order.
  for (const auto& c : cases) EXPECT_EQ(Ints(c.rows).Search(KeyRow(c.key)), c.expected) << c.key;
}

TEST(View, LocateCountsEqualRows) {
  const struct {
    std::vector<int> rows;
    int key, count, pos;
  } cases[] = {
      {{1, 4, 4, 4, 9}, 4, 3, 1}, {{1, 4, 4, 4, 9}, 5, 0, 4}, {{1, 4, 4, 4, 9}, 0, 0, 0},
      {{1, 4, 4, 4, 9}, 10, 0, 5}, {{}, 1, 0, 0},             {{7}, 7, 1, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1, which no case expects, so a position that was never written shows. With a
    // count of 0 it is the place where the key would be inserted.
    int pos = -1;
    EXPECT_EQ(Ints(c.rows).Locate(KeyRow(c.key), &pos), c.count) << c.key;
    EXPECT_EQ(pos, c.pos) << c.key;
  }
  // Runs of every length at the start, middle and end of the view agree
  // with std::equal_range.
  for (int run = 1; run <= 40; ++run) {
    std::vector<int> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(1);
    for (int i = 0; i < run; ++i) rows.push_back(2);
    // Leaves no 3s when run is a multiple of 7, so the run of 2s then ends the view. Keys 0 and 4
    // lie outside the values altogether.
    for (int i = 0; i < run % 7; ++i) rows.push_back(3);
    c4_View view = Ints(rows);
    for (int key = 0; key <= 4; ++key) {
      auto range = std::equal_range(rows.begin(), rows.end(), key);
      int pos = -1;
      EXPECT_EQ(view.Locate(KeyRow(key), &pos), range.second - range.first) << run << " " << key;
      EXPECT_EQ(pos, range.first - rows.begin()) << run << " " << key;
    }
  }
  // Only the key's columns take part: other columns do not break equality.
  c4_View v = Ints({1, 2, 2});
  v[1][pName].SetString("x");
  // Row 1 has a name and row 2 has none, and both still count. The position argument may be left
  // out.
  EXPECT_EQ(v.Locate(KeyRow(2)), 2);
}

TEST(View, RestrictSearchOnPlainTable) {
  c4_View v = Ints({1, 2, 3});
  int first = 0, count = 3;
  // The 0 is not a number of matches, since row 1 does hold key 2. The range comes back as it went
  // in.
  EXPECT_EQ(v.RestrictSearch(KeyRow(2), first, count), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 3);
}

TEST(View, RelocateRows) {
  c4_View v = Ints({0, 1, 2, 3, 4, 5, 6});
  // The target is counted before the rows are taken out: rows 0 and 1 land in front of what was
  // row 5, so the 5 stays right behind them.
  ASSERT_TRUE(v.RelocateRows(0, 2, v, 5));
  EXPECT_EQ(Keys(v), (std::vector<int>{2, 3, 4, 0, 1, 5, 6}));
  ASSERT_TRUE(v.RelocateRows(5, -1, v, 0));  // all from 5 on, to the front
  EXPECT_EQ(Keys(v), (std::vector<int>{5, 6, 2, 3, 4, 0, 1}));
  c4_View dest = Ints({100});
  // A target of -1 appends to the destination, and the three rows leave v.
  ASSERT_TRUE(v.RelocateRows(2, 3, dest, -1));
  EXPECT_EQ(Keys(v), (std::vector<int>{5, 6, 0, 1}));
  EXPECT_EQ(Keys(dest), (std::vector<int>{100, 2, 3, 4}));
  // Moving no rows succeeds and changes neither view.
  ASSERT_TRUE(v.RelocateRows(0, 0, dest, 0));
  EXPECT_EQ(v.GetSize(), 4);
  c4_View sorted = c4_Sort(v);  // not a stored table
  EXPECT_FALSE(sorted.RelocateRows(0, 1, dest, 0));
}

// The query operations build their derived views over this one (their own
// behaviour is tested with the derived sequences).
TEST(View, DerivedViewsReadThroughAndFollowChanges) {
  c4_View v;
  const struct {
    int key;
    const char* name;
  } rows[] = {{3, "c"}, {1, "a"}, {2, "b"}, {1, "z"}};
  for (const auto& r : rows) {
    c4_Row row;
    row[pKey].SetInt(r.key);
    row[pName].SetString(r.name);
    v.Add(row);
  }
  EXPECT_EQ(Keys(c4_Sort(v)), (std::vector<int>{1, 1, 2, 3}));

  // Has no rows: it serves only as a list of columns for the sorts and projections below.
  c4_View byName(pName);
  c4_View sorted = c4_SortOn(v, byName);
  EXPECT_STREQ(sorted[0][pName].GetString(), "a");
  // The sort columns come first in the result, although v itself starts with key.
  EXPECT_STREQ(sorted.NthProperty(0).Name(), "name");
  // The third argument names the columns to sort downwards, so "z" leads.
  c4_View desc = c4_SortOnReverse(v, byName, byName);
  EXPECT_STREQ(desc[0][pName].GetString(), "z");

  c4_View ones = c4_Select(v, KeyRow(1));
  EXPECT_EQ(ones.GetSize(), 2);
  c4_View range = c4_SelectRange(v, KeyRow(2), KeyRow(3));
  // Both bounds are included, and the rows keep the order they have in v.
  EXPECT_EQ(Keys(range), (std::vector<int>{3, 2}));
  v.Add(KeyRow(1));
  // ones was built before the row was added and shows it without being built again.
  EXPECT_EQ(ones.GetSize(), 3);

  c4_View names = c4_Project(v, byName);
  EXPECT_EQ(names.NumProperties(), 1);
  c4_View rest = c4_ProjectWithout(v, byName);
  ASSERT_EQ(rest.NumProperties(), 1);
  EXPECT_STREQ(rest.NthProperty(0).Name(), "key");
}

}  // namespace
