// Value formats: comparison rules, defaults, widths, byte and string storage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/format_bytes.h"
#include "core/format_numeric.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/value_ref.h"
#include "core/view.h"

namespace {

// Checks value formats from the raw comparison rules up to whole tables. Num, Text and Raw build
// the values, which either go straight to CompareValues or are set through a view and read back,
// often with a look at the handler's item sizes and columns in between. The later tests change
// byte columns under stress and compare them with a model or a formula. Callers name T for Num
// explicitly, because it fixes the size: Num<int32_t>(1) has 4 bytes, Num<int64_t>(1) has 8.
template <typename T>
c4_Bytes Num(T v) {
  return c4_Bytes(&v, sizeof v, true);
}

// Counts the terminator, as a stored S value does: Text("abc") has 4 bytes and Text("") has 1.
c4_Bytes Text(const char* s) { return c4_Bytes(s, static_cast<int>(std::strlen(s)) + 1, true); }

// Takes the length from the string, so zero bytes inside it survive and no terminator is added.
c4_Bytes Raw(const std::string& s) { return c4_Bytes(s.data(), static_cast<int>(s.size()), true); }

// CompareValues promises a sign, not a magnitude: B values can give -3, for example.
int Sign(int c) { return (c > 0) - (c < 0); }

struct CompareCase {
  const char* what;
  char type;
  c4_Bytes a, b;
  int expected;  // sign of Compare(a, b)
};

TEST(CompareValues, RulesPerType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // A NaN on either side gives 1, even against another NaN, so swapping the operands does not flip
  // the sign. The two zeros differ in their bits yet must be equal, so floats are compared by
  // value. For B, the byte 0xff counts as 255 and so sorts after 0x02.
  const CompareCase cases[] = {
      {"I less", 'I', Num<int32_t>(-5), Num<int32_t>(3), -1},
      {"I equal", 'I', Num<int32_t>(7), Num<int32_t>(7), 0},
      {"I signed extremes", 'I', Num<int32_t>(INT32_MIN), Num<int32_t>(INT32_MAX), -1},
      {"L beyond 32 bits", 'L', Num<int64_t>(1LL << 40), Num<int64_t>(1LL << 33), 1},
      {"L negative", 'L', Num<int64_t>(-(1LL << 40)), Num<int64_t>(1), -1},
      {"F less", 'F', Num<float>(1.5f), Num<float>(2.5f), -1},
      {"F equal zeros", 'F', Num<float>(0.0f), Num<float>(-0.0f), 0},
      {"F NaN row", 'F', Num<float>(nanf), Num<float>(1.0f), 1},
      {"F NaN given", 'F', Num<float>(1.0f), Num<float>(nanf), 1},
      {"D greater", 'D', Num<double>(2.0), Num<double>(-1e300), 1},
      {"D NaN both", 'D', Num<double>(nan), Num<double>(nan), 1},
      {"D NaN given", 'D', Num<double>(0.0), Num<double>(nan), 1},
      {"S case-insensitive", 'S', Text("Hello"), Text("hELLO"), 0},
      {"S order", 'S', Text("apple"), Text("Banana"), -1},
      {"S prefix shorter", 'S', Text("abc"), Text("abcd"), -1},
      {"S empty", 'S', Text(""), Text("a"), -1},
      {"S unterminated reads to its end", 'S', Raw("ab"), Text("ab"), 0},
      {"B bytes unsigned", 'B', Raw("\x01\xff"), Raw("\x01\x02"), 1},
      {"B case matters", 'B', Raw("A"), Raw("a"), -1},
      {"B prefix is less", 'B', Raw("ab"), Raw("abc"), -1},
      {"B equal", 'B', Raw("xyz"), Raw("xyz"), 0},
      {"B empty", 'B', c4_Bytes(), Raw(std::string(1, '\0')), -1},
      {"short I value reads zero-padded", 'I', c4_Bytes("\x01", 1, true), Num<int32_t>(1), 0},
      {"unknown type is equal", 'Q', Num<int32_t>(1), Num<int32_t>(2), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sign(c4_Handler::CompareValues(c.type, c.a, c.b)), c.expected) << c.what;
}

TEST(CompareValues, ByteLengthDifference) {
  // The common part "ab" is equal, so the lengths decide: 2 - 5 = -3.
  EXPECT_EQ(c4_Handler::CompareValues('B', Raw("ab"), Raw("abcde")), -3);
}

TEST(Handler, DefaultValueSizes) {
  c4_HandlerSeq table;
  // Numeric defaults have the full value size, even where the column itself would store zeros in
  // fewer bytes. S needs one byte for its terminator, while B has none.
  const struct {
    char type;
    int size;
  } cases[] = {{'I', 4}, {'L', 8}, {'F', 4}, {'D', 8}, {'S', 1}, {'B', 0}, {'V', 8}};
  for (const auto& c : cases) {
    char name[] = {'p', c.type, 0};
    std::unique_ptr<c4_Handler> h = MakeHandler(c4_Property(c.type, name), table);
    c4_Bytes def;
    h->DefaultValue(def);
    EXPECT_EQ(def.Size(), c.size) << c.type;
    for (int i = 0; i < def.Size(); ++i) EXPECT_EQ(def.Contents()[i], 0);
  }
}

TEST(Handler, UnknownTypeBecomesIntColumn) {
  c4_HandlerSeq table;
  std::unique_ptr<c4_Handler> h = MakeHandler(c4_Property('x', "odd"), table);
  EXPECT_EQ(h->Type(), 'I');
  EXPECT_NE(dynamic_cast<c4_FormatX*>(h.get()), nullptr);
  EXPECT_EQ(HandlerType('M'), 'I');  // only descriptions read M as B
  EXPECT_EQ(HandlerType('B'), 'B');
}

// Setting an empty value stores the type's default, whatever was there.
TEST(Values, EmptyValueStoresDefault) {
  const struct {
    char type;
    c4_Bytes value;
  } cases[] = {{'I', Num<int32_t>(42)},   {'L', Num<int64_t>(-9)},  {'F', Num<float>(2.5f)},
               {'D', Num<double>(1e10)},  {'S', Text("text")},      {'B', Raw("raw")}};
  for (const auto& c : cases) {
    char name[] = {'e', c.type, 0};
    c4_Property prop(c.type, name);
    c4_View v;
    // The view has rows but no properties yet; the first SetData adds the column, so FindProperty
    // below can find it.
    v.SetSize(2);
    v[0][prop].SetData(c.value);
    v[1][prop].SetData(c.value);
    // Only row 0 is emptied. Row 1 keeps its value, which shows that the bytes after the removed
    // ones are still found.
    v[0][prop].SetData(c4_Bytes());
    c4_Bytes got, def;
    v[0][prop].GetData(got);
    v.Sequence()->HandlerAt(v.FindProperty(prop.Id())).DefaultValue(def);
    EXPECT_EQ(got, def) << c.type;
    v[1][prop].GetData(got);
    EXPECT_EQ(got, c.value) << c.type;
  }
}

TEST(FormatX, WidthGrowsWithValues) {
  c4_View v;
  c4_Property p('I', "w");
  v.AddProperty(p);
  v.SetSize(10);
  // The cast relies on p being the first property added, with type I.
  c4_FormatX& h = static_cast<c4_FormatX&>(v.Sequence()->HandlerAt(0));
  EXPECT_EQ(h.ItemSize(0), 0);
  EXPECT_EQ(h.Column().Size(), 0);
  v[3][p].SetInt(0);  // fits width 0: no bytes
  EXPECT_EQ(h.Column().Size(), 0);
  // One column has one width, and the widest value sets it. The sizes go 0, -1, 1, 2, 4, where -1
  // is the step below a whole byte. 200 needs two bytes because a signed byte ends at 127.
  v[3][p].SetInt(1);
  EXPECT_EQ(h.ItemSize(0), -1);
  v[4][p].SetInt(-1);
  EXPECT_EQ(h.ItemSize(0), 1);
  v[5][p].SetInt(200);
  EXPECT_EQ(h.ItemSize(0), 2);
  v[6][p].SetInt(1 << 20);
  EXPECT_EQ(h.ItemSize(0), 4);
  // Each widening must carry over the values already stored, including the sign of -1 and the
  // zeros never set.
  const int expected[] = {0, 0, 0, 1, -1, 200, 1 << 20, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(v[i][p].GetInt(), expected[i]) << i;
}

TEST(FormatX, FloatsAndWideTypes) {
  c4_View v;
  c4_Property f('F', "f"), d('D', "d"), l('L', "l");
  v.AddProperty(f);
  v.AddProperty(d);
  v.AddProperty(l);
  v.SetSize(4);
  // A column of 0.0 floats needs no bytes; L and D are 64 bits from the start.
  EXPECT_EQ(v.Sequence()->HandlerAt(0).ItemSize(0), 0);
  EXPECT_EQ(v.Sequence()->HandlerAt(1).ItemSize(0), 8);
  EXPECT_EQ(v.Sequence()->HandlerAt(2).ItemSize(0), 8);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i][f].GetFloat(), 0.0);
  v[1][f].SetFloat(0.1);
  v[2][d].SetDouble(-2.75);
  v[3][l].SetLong(INT64_MIN);
  // The column keeps 0.1 rounded to a float, so the result equals 0.1f widened to double and not
  // the double 0.1.
  EXPECT_EQ(v[1][f].GetFloat(), static_cast<double>(0.1f));
  EXPECT_EQ(v[2][d].GetDouble(), -2.75);
  EXPECT_EQ(v[3][l].GetLong(), INT64_MIN);
  EXPECT_EQ(v[0][l].GetLong(), 0);
}

TEST(FormatX, LoadWithoutCursorGivesZeros) {
  c4_HandlerSeq table;
  table.SetNumRows(3);
  c4_FormatD d(c4_Property('D', "d"), table);
  // With no cursor there is nothing to read a column from, so Load must succeed with zeros: 3 rows
  // of 8 bytes make 24.
  ASSERT_TRUE(d.Load(3, nullptr, nullptr));
  EXPECT_EQ(d.Column().Width(), 64);
  EXPECT_EQ(d.Column().Size(), 24);
  c4_FormatF f(c4_Property('F', "f"), table);
  ASSERT_TRUE(f.Load(4, nullptr, nullptr));
  int n = 0;
  for (int r = 0; r < 4; ++r) {
    float x;
    // Get returns an untyped pointer; copying the bytes out assumes nothing about its alignment.
    std::memcpy(&x, f.Get(r, n), sizeof x);
    EXPECT_EQ(x, 0.0f);
  }
}

TEST(Handler, MoveRow) {
  c4_View v;
  c4_Property p('I', "m");
  for (int i = 0; i < 6; ++i) v[v.Add(c4_Row())][p].SetInt(i);
  // The target is a position in the old order: the row at 2 goes in front of the row that was at
  // 5, so it ends up at index 4. The next move starts from there.
  v.Sequence()->HandlerAt(0).Move(2, 5);
  const int expected[] = {0, 1, 3, 4, 2, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i][p].GetInt(), expected[i]);
  v.Sequence()->HandlerAt(0).Move(4, 0);
  EXPECT_EQ(v[0][p].GetInt(), 2);
}

TEST(FormatS, EmptyStringHeldAsNoBytes) {
  c4_View v;
  c4_Property s('S', "s");
  v.SetSize(2);
  v[0][s].SetString("abc");
  v[1][s].SetString("");
  c4_FormatS& h = static_cast<c4_FormatS&>(v.Sequence()->HandlerAt(0));
  // Item sizes leave out the terminator, though the column holds it: "abc" reports 3 here but
  // takes 4 bytes.
  EXPECT_EQ(h.ItemSize(0), 3);
  EXPECT_EQ(h.ItemSize(1), 0);
  // Get must overwrite this -1. For a row that holds no bytes it still returns a one-byte empty
  // string, so callers can always read a terminator.
  int n = -1;
  const uint8_t* p = static_cast<const uint8_t*>(h.Get(1, n));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(p[0], 0);
  // Only "abc\0" is held.
  EXPECT_EQ(h.ItemColumn(0, false)->Size(), 4);
  EXPECT_STREQ(v[0][s].GetString(), "abc");
  EXPECT_STREQ(v[1][s].GetString(), "");
}

TEST(FormatS, UnterminatedValueIsCompleted) {
  c4_View v;
  c4_Property s('S', "s");
  v.SetSize(1);
  v[0][s].SetData(Raw("xyz"));
  EXPECT_STREQ(v[0][s].GetString(), "xyz");
  // The size is 3, the same as for a value that came with its terminator.
  EXPECT_EQ(v.Sequence()->HandlerAt(0).ItemSize(0), 3);
}

TEST(FormatB, MemoThresholds) {
  // The cases fit a limit of 1,000,000 / (rows + 1) bytes, capped at 10000, and only a larger
  // value is a memo. 198 rows give 5025, so 5000 stays inline and 5026 does not; 199 rows give
  // exactly 5000, which is still inline.
  const struct {
    int n, rows;
    bool memo;
  } cases[] = {
      {10000, 0, false}, {10001, 0, true},   {10001, 1000000, true},
      {100, 9999, false}, {101, 9999, true},  {101, 9998, true},
      {5000, 198, false}, {5000, 199, false}, {5001, 199, true}, {5026, 198, true},
      {101, 100, false},  {9999, 99, false}, {9999, 100, true},   {0, 100000000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c4_FormatB::IsMemoSize(c.n, c.rows), c.memo) << c.n << " bytes, " << c.rows << " rows";
}

// The value handed to Set may lie in the very column it changes (a reference
// got from another row): it is copied before any bytes move.
TEST(FormatB, SetFromAValueOfTheSameColumn) {
  // All three sizes are below the 10000-byte memo cap, so this concerns values that share a column
  // with their neighbours.
  for (int n : {40, 3000, 9000}) {
    c4_View v;
    c4_Property b('B', "b");
    v.SetSize(3);
    std::string big(n, '\0');
    for (int i = 0; i < n; ++i) big[i] = static_cast<char>(i * 7 + 1);
    v[0][b].SetData(Raw("short"));
    v[1][b].SetData(Raw(big));
    v[2][b].SetData(Raw("tail"));
    c4_Bytes ref;
    v[1][b].GetData(ref);  // no copy: points into the column where it can
    v[0][b].SetData(ref);  // the insertion at row 0 moves row 1's bytes
    c4_Bytes got;
    // Row 1 is checked as well, because the source must survive being moved by its own copy.
    for (int r : {0, 1}) {
      v[r][b].GetData(got);
      EXPECT_EQ(got, Raw(big)) << n << " row " << r;
    }
    v[2][b].GetData(ref);
    v[1][b].SetData(ref);  // shrinking in front of the source
    v[1][b].GetData(got);
    EXPECT_EQ(got, Raw("tail")) << n;
  }
}

TEST(FormatB, ItemColumnGivesRowItsOwnBytes) {
  c4_View v;
  c4_Property b('B', "b");
  v.SetSize(3);
  v[0][b].SetData(Raw("first"));
  v[1][b].SetData(Raw("second"));
  v[2][b].SetData(Raw("third"));
  c4_FormatB& h = static_cast<c4_FormatB&>(v.Sequence()->HandlerAt(0));
  EXPECT_FALSE(h.HasMemo(1));
  // Passing true gives the row a column of its own, holding just its 6 bytes. Later sets of row 1
  // must go there and leave row 2 alone.
  c4_Column* c = h.ItemColumn(1, true);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(h.HasMemo(1));
  EXPECT_EQ(c->Size(), 6);
  v[1][b].SetData(Raw("changed!"));
  c4_Bytes got;
  v[1][b].GetData(got);
  EXPECT_EQ(got, Raw("changed!"));
  v[2][b].GetData(got);
  EXPECT_EQ(got, Raw("third"));
  // The memo has to go with its row: row 2 becomes row 1 and must read its inline "third", not the
  // removed row's memo.
  v.RemoveAt(1);
  v[1][b].GetData(got);
  EXPECT_EQ(got, Raw("third"));
}

// Random inserts, removes and sets of byte values of all sizes (crossing
// segment ends and the gap), checked against a plain model after each step.
TEST(FormatB, MatchesModelUnderRandomChanges) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(12345);
  c4_View v;
  c4_Property b('B', "blob");
  v.AddProperty(b);
  std::vector<std::string> model;
  auto randomValue = [&] {
    // About one value in four can reach 8999 bytes and the rest stay below 40, so large and small
    // items, some of them empty, end up side by side.
    int len = rng() % 4 == 0 ? static_cast<int>(rng() % 9000) : static_cast<int>(rng() % 40);
    std::string s(len, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
  };
  c4_Bytes got;
  for (int step = 0; step < 3000; ++step) {
    int op = rng() % 10;
    int size = static_cast<int>(model.size());
    if (op < 4 || size == 0) {
      // size + 1 positions, so that appending at the end is covered too.
      int at = size ? static_cast<int>(rng() % (size + 1)) : 0;
      int count = 1 + static_cast<int>(rng() % 3);
      std::string s = randomValue();
      c4_Row row;
      row[b].SetData(Raw(s));
      v.InsertAt(at, row, count);
      model.insert(model.begin() + at, count, s);
    } else if (op < 6) {
      int at = static_cast<int>(rng() % size);
      // Capped by the rows left after at, so the range never runs past the end: with 5 rows and at
      // = 4 the count is 1.
      int count = 1 + static_cast<int>(rng() % std::min(3, size - at));
      v.RemoveAt(at, count);
      model.erase(model.begin() + at, model.begin() + at + count);
    } else {
      int at = static_cast<int>(rng() % size);
      std::string s = randomValue();
      v[at][b].SetData(Raw(s));
      model[at] = s;
    }
    ASSERT_EQ(v.GetSize(), static_cast<int>(model.size()));
    int probe = static_cast<int>(rng() % model.size());
    v[probe][b].GetData(got);
    ASSERT_EQ(got, Raw(model[probe])) << "step " << step;
    // Comparing all rows is slow, so it happens every 500 steps; the other steps rely on the
    // single probe above.
    if (step % 500 == 0) {
      for (size_t i = 0; i < model.size(); ++i) {
        v[static_cast<int>(i)][b].GetData(got);
        ASSERT_EQ(got, Raw(model[i])) << "step " << step << " row " << i;
      }
    }
  }
}

// A presized table filled row by row (and back to front): every value lands
// where it belongs, whatever the sizes before and after it.
TEST(FormatB, PresizedTableFilledInOrder) {
  const int rows = 200000;
  c4_Property s('S', "filled"), b('B', "filledBytes");
  // Lengths run from 0 to 12 and letters from a to z: row 15 is "pp", while rows 0 and 13 are
  // empty. A value read from a neighbouring row differs in length.
  auto text = [](int i) { return std::string(static_cast<size_t>(i % 13), static_cast<char>('a' + i % 26)); };
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "back to front" : "in row order");
    c4_View v;
    v.AddProperty(s);
    v.AddProperty(b);
    v.SetSize(rows);
    for (int k = 0; k < rows; ++k) {
      // In reverse, k = 0 gives row 199999, so each new value goes in front of all the bytes
      // stored so far.
      int i = reverse ? rows - 1 - k : k;
      std::string t = text(i);
      v[i][s].SetString(t.c_str());
      // The added "#" means no byte value is empty, even in rows where the text is, so the two
      // columns have different item boundaries.
      v[i][b].SetData(Raw(t + "#"));
    }
    c4_Bytes got;
    for (int i = 0; i < rows; ++i) {
      std::string t = text(i);
      ASSERT_STREQ(v[i][s].GetString(), t.c_str()) << "row " << i;
      v[i][b].GetData(got);
      ASSERT_EQ(got, Raw(t + "#")) << "row " << i;
    }
  }
}

}  // namespace
