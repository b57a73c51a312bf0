// Finding equal texts in a byte-string column straight from its data, and
// the equality select built on it: both must agree with a Get per row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/format_bytes.h"
#include "core/handler.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"
#include "scratch_file.h"
#include "views/view_ops.h"

namespace {

c4_Bytes Raw(const std::string& s) { return c4_Bytes(s.data(), static_cast<int>(s.size()), true); }

// Values that test the text rule: case, empty, embedded zero bytes, bytes
// above 127 (not folded), prefixes and extensions of one another.
const std::vector<std::string>& Values() {
  static const std::vector<std::string> values = {
      std::string("abc\0", 4), std::string("ABC\0", 4), std::string("aBc\0xyz\0", 8),
      std::string("abcd\0", 5), std::string("ab\0", 3),  std::string(),
      std::string("\0", 1),     std::string("\xc4\x9e\0", 3), std::string("\xc4\xbe\0", 3),
      std::string("Zebra\0", 6), std::string("zebra", 5),  std::string("abc\0\0", 5)};
  return values;
}

// The needles to look for (texts without zero bytes).
const char* const kNeedles[] = {"abc", "ABC", "ab", "abcd", "", "zebra", "\xc4\x9e", "\xc4\xbe", "nope"};

// Fills a table of many rows (so that the data spans several segments),
// then inserts in the middle (so that the column has a gap) and moves two
// rows into memo columns of their own (one of them then changed).
void Fill(c4_View& v, const c4_Property& p) {
  const auto& values = Values();
  c4_Row r;
  for (int i = 0; i < 3000; ++i) {
    r[p].SetData(Raw(values[i % values.size()]));
    v.Add(r);
  }
  for (int i = 0; i < 40; ++i) {
    r[p].SetData(Raw(values[(i * 7) % values.size()]));
    v.InsertAt(1500 + i, r);
  }
  c4_Handler& h = v.Sequence()->HandlerAt(v.FindProperty(p.Id()));
  // A memo column holds the value while the inline bytes stay behind.
  h.ItemColumn(2, true);
  v[2][p].SetData(Raw("Zebra"));
  h.ItemColumn(1000, true);
}

// Checks FindText and Select against the per-row reading, for each needle.
void Check(c4_View& v, const c4_Property& p, const c4_Property& s) {
  c4_Handler& h = v.Sequence()->HandlerAt(v.FindProperty(p.Id()));
  for (const char* needle : kNeedles) {
    const auto* text = reinterpret_cast<const uint8_t*>(needle);
    int length = static_cast<int>(std::strlen(needle));
    std::vector<int32_t> fast, slow, part;
    h.FindText(text, length, 0, v.GetSize(), fast);
    h.c4_Handler::FindText(text, length, 0, v.GetSize(), slow);
    EXPECT_EQ(fast, slow) << '"' << needle << '"';
    EXPECT_FALSE(slow.empty() && std::strcmp(needle, "nope") != 0) << needle;
    // A part of the rows, starting and ending mid-table.
    h.FindText(text, length, 777, 2222, part);
    std::vector<int32_t> inPart;
    for (int32_t row : slow)
      if (row >= 777 && row < 2222) inPart.push_back(row);
    EXPECT_EQ(part, inPart) << needle;

    c4_Row key;
    key[s].SetString(needle);
    c4_View found = c4_Select(v, key);
    std::vector<int32_t> rows;
    for (int i = 0; i < found.GetSize(); ++i) rows.push_back(v.GetIndexOf(found[i]));
    EXPECT_EQ(rows, slow) << needle;
  }
}

TEST(FindText, AgreesWithGetPerRow) {
  c4_Property s('S', "s"), b('B', "s2"), bs('S', "s2");
  {
    c4_View v;
    Fill(v, s);
    Check(v, s, s);
  }
  {
    // Held as bytes: a text criterion compares their text.
    c4_View v;
    Fill(v, b);
    Check(v, b, bs);
  }
}

TEST(FindText, AgreesOnAMappedDatafile) {
  ScratchFile file;
  c4_Property s('S', "s");
  {
    c4_Storage st(file.path(), kModeReadWrite);
    c4_View v = st.ViewAs("t[s:S]");
    Fill(v, s);
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(file.path(), kModeReadOnly);
  c4_View v = st.ViewAs("t[s:S]");
  Check(v, s, s);
}

// With a second criterion, the text finds the candidates and the other
// criterion still judges them.
TEST(FindText, SelectWithAnotherCriterion) {
  c4_Property s('S', "s");
  c4_Property n('I', "n");
  c4_View v;
  c4_Row r;
  const char* names[] = {"Abc", "abc", "x", "ABC"};
  for (int i = 0; i < 40; ++i) {
    r[s].SetString(names[i % 4]);
    r[n].SetInt(i % 3);
    v.Add(r);
  }
  c4_Row key;
  key[s].SetString("abc");
  key[n].SetInt(1);
  c4_View found = c4_Select(v, key);
  int expected = 0;
  for (int i = 0; i < 40; ++i) expected += i % 4 != 2 && i % 3 == 1;
  ASSERT_EQ(found.GetSize(), expected);
  for (int i = 0; i < found.GetSize(); ++i) {
    EXPECT_EQ(found[i][n].GetInt(), 1);
    EXPECT_STRCASEEQ(found[i][s].GetString(), "abc");
  }
}

}  // namespace
