// Datafile format: marker bytes, locating datafiles, byte-exact first
// commit, byte-swapped files, appended datafiles.
#include "persist/datafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "persist/file_strategy.h"
#include "persist/storage.h"
#include "persist/strategy.h"
#include "scratch_file.h"

namespace {

using Image = std::vector<uint8_t>;

Image Cat(std::initializer_list<Image> parts) {
  Image out;
  for (const Image& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Image Text(const char* s) { return Image(s, s + std::strlen(s)); }

const c4_Property pName('S', "name");
const c4_Property pAge('I', "age");
const c4_Property pA('I', "a");
const c4_Property pB('I', "b");
const c4_Property pC('L', "c");

// The first commit (mode 1) of people[name:S,age:I] holding (p0, 0),
// (p1, 10), (p2, 20), worked out from the format: columns are placed in the
// order the save visits them, from position 8 on, then the root walk, then
// the tail.
const Image kPeople = Cat({
    {'J', 'L', 0x1A, 0x00, 0, 0, 0, 71},  // header, length 71
    Text("p0"), {0}, Text("p1"), {0}, Text("p2"), {0},  // 8: name data, 9 bytes
    {0x3F},                                  // 17: sizes 3,3,3 at 2 bits
    {0x00, 0x0A, 0x14},                      // 18: age at 8 bits
    {0x80, 0x83, 0x89, 0x88, 0x81, 0x91, 0x80, 0x83, 0x92},  // 21: the nested table
    {0x80, 0x94}, Text("people[name:S,age:I]"), {0x81, 0x89, 0x95},  // 30: root walk
    {0x80, 0, 0, 0, 0, 0, 0, 55},            // 55: skip marker
    {0x80, 0, 0, 25, 0, 0, 0, 30},           // 63: commit marker
});

void FillPeople(c4_Storage& s) {
  c4_View v = s.ViewAs("people[name:S,age:I]");
  for (int i = 0; i < 3; ++i) {
    c4_Row r;
    r[pName].SetString(("p" + std::to_string(i)).c_str());
    r[pAge].SetInt(i * 10);
    v.Add(r);
  }
}

void ExpectPeople(c4_Storage& s) {
  c4_View v = s.ViewAs("people[name:S,age:I]");
  ASSERT_EQ(v.GetSize(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(v[i][pName].GetString(), ("p" + std::to_string(i)).c_str());
    EXPECT_EQ(v[i][pAge].GetInt(), i * 10);
  }
}

uint32_t Word(const Image& b, size_t at) {
  return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

std::vector<uint8_t> Bytes(const c4_Marker& m) { return std::vector<uint8_t>(m.bytes, m.bytes + 8); }

TEST(Marker, WriterForms) {
  EXPECT_EQ(Bytes(c4_Marker::Header(0x01020304, false, false)),
            (std::vector<uint8_t>{'J', 'L', 0x1A, 0, 1, 2, 3, 4}));
  EXPECT_EQ(Bytes(c4_Marker::Header(40, true, false)),
            (std::vector<uint8_t>{'L', 'J', 0x1A, 0, 0, 0, 0, 40}));
  EXPECT_EQ(Bytes(c4_Marker::Header(300, false, true)),
            (std::vector<uint8_t>{'J', 'L', 0x0A, 0, 0, 0, 1, 44}));
  EXPECT_EQ(Bytes(c4_Marker::Skip(0x7FFFFFF0)),
            (std::vector<uint8_t>{0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xF0}));
  EXPECT_EQ(Bytes(c4_Marker::Commit(0xABCDEF, 0x11223344)),
            (std::vector<uint8_t>{0x80, 0xAB, 0xCD, 0xEF, 0x11, 0x22, 0x33, 0x44}));
}

TEST(Marker, Classification) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool skip, commit, header, old;
  } cases[] = {
      {{0x80, 0, 0, 0, 0, 0, 0, 8}, true, false, false, false},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, false, false, false, false},        // offset 0
      {{0x80, 0, 0, 0, 0x80, 0, 0, 8}, false, false, false, false},     // negative offset
      {{0x9C, 1, 2, 3, 0, 0, 0, 8}, true, false, false, false},         // loose skip
      {{0xA0, 0, 0, 0, 0, 0, 0, 8}, false, false, false, false},
      {{0x80, 0, 0, 5, 0, 0, 0, 8}, false, true, false, false},
      {{'J', 'L', 0x1A, 0, 0, 0, 0, 24}, false, false, true, false},
      {{'L', 'J', 0x1A, 0, 0, 0, 0, 24}, false, false, true, false},
      {{'J', 'J', 0x1A, 0, 0, 0, 0, 24}, false, false, false, false},
      {{'J', 'L', 0x0A, 0, 0, 0, 0, 24}, false, false, false, false},   // extension
      {{'J', 'L', 0x1A, 0x40, 0, 0, 0, 24}, false, false, false, false},
      {{'J', 'L', 0x1A, 0x80, 0x10, 0, 0, 0}, false, false, true, true},
  };
  for (const Case& c : cases) {
    c4_Marker m;
    std::memcpy(m.bytes, c.bytes.data(), 8);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(m.IsSkip(), c.skip);
    EXPECT_EQ(m.IsCommit(), c.commit);
    EXPECT_EQ(m.IsHeader(), c.header);
    EXPECT_EQ(m.IsOldHeader(), c.old);
  }
  c4_Marker old;
  const uint8_t oldBytes[8] = {'L', 'J', 0x1A, 0x80, 0x44, 0x33, 0x22, 0x11};
  std::memcpy(old.bytes, oldBytes, 8);
  EXPECT_EQ(old.OldRootPos(), 0x11223344);
  EXPECT_TRUE(old.Swapped());
}

TEST(Datafile, FirstCommitBytes) {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillPeople(s);
    ASSERT_TRUE(s.Commit());
  }
  Image bytes = file.Read();
  EXPECT_EQ(bytes, kPeople);
  // The tail as four big-endian words.
  size_t end = bytes.size();
  ASSERT_EQ(end, 71u);
  EXPECT_EQ(Word(bytes, end - 16), 0x80000000u);
  EXPECT_EQ(Word(bytes, end - 12), end - 16);
  EXPECT_EQ(Word(bytes, end - 8), 0x80000000u + 25);
  EXPECT_EQ(Word(bytes, end - 4), 30u);
}

TEST(Datafile, EmptyRootWritesNothing) {
  ScratchFile file;
  c4_Storage s(file.path(), kModeReadWrite);
  EXPECT_TRUE(s.Commit());
  s.ViewAs("empty[x:I]");  // a view without rows still has a structure
  EXPECT_TRUE(file.Read().empty());
}

// LocateData over whole files, absolute results and strategy fields.
TEST(Datafile, LocateData) {
  Image prefix(1000, 'A');
  Image appended = Cat({Text("trailing data"), {0x80, 0, 0, 0, 0, 0, 0, 13}});
  Image badTail = kPeople;
  badTail[55] = 0x81;  // the commit marker is not preceded by a skip marker
  Image oldAt = [] {
    Image b(4200, 0);
    return b;
  }();
  struct Case {
    const char* what;
    Image bytes;
    int32_t end, base, rootOffset, rootSize;
  } cases[] = {
      {"plain", kPeople, 71, 0, 30, 25},
      {"after a prefix", Cat({prefix, kPeople}), 1071, 1000, 30, 25},
      {"data appended", Cat({kPeople, appended}), 71, 0, 30, 25},
      {"prefix and appended", Cat({prefix, kPeople, appended}), 1071, 1000, 30, 25},
      {"bad tail", badTail, -1, 0, -1, -1},
      {"header without tail", Image(kPeople.begin(), kPeople.begin() + 55), -1, 0, -1, -1},
      {"shorter than a marker", Image{0x80, 0, 0}, -1, 0, -1, -1},
      {"empty", Image{}, -1, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFile file(c.bytes);
    FILE* f = std::fopen(file.path(), "rb");
    ASSERT_NE(f, nullptr);
    {
      c4_FileStrategy s(f);
      // Computing only leaves the strategy alone.
      EXPECT_EQ(s.LocateData(-1), c.end);
      EXPECT_EQ(s.baseOffset, 0);
      EXPECT_EQ(s.rootOffset, -1);
      EXPECT_EQ(s.LocateData(s.FileSize()), c.end);
      EXPECT_EQ(s.baseOffset, c.base);
      EXPECT_EQ(s.rootOffset, c.rootOffset);
      EXPECT_EQ(s.rootSize, c.rootSize);
      if (c.end >= 0) {
        EXPECT_EQ(s.mapSize, (int32_t)c.bytes.size() - c.base);
        EXPECT_EQ(s.mapBase[0], 'J');
        EXPECT_FALSE(s.swapBytes);
      }
    }
    std::fclose(f);
    if (c.end >= 0) {
      c4_Storage st(file.path(), kModeReadOnly);
      ExpectPeople(st);
    }
  }
}

// A commit to a file with data appended after its datafile overwrites
// neither the appended bytes nor the old tail.
TEST(Datafile, CommitKeepsAppendedData) {
  Image appended = Cat({Text("signature block"), {0x80, 0, 0, 0, 0, 0, 0, 15}});
  ScratchFile file(Cat({kPeople, appended}));
  {
    c4_Storage s(file.path(), kModeReadWrite);
    c4_View v = s.ViewAs("people[name:S,age:I]");
    for (int i = 0; i < 50; ++i) {
      c4_Row r;
      r[pName].SetString("more");
      v.Add(r);
    }
    ASSERT_TRUE(s.Commit());
  }
  Image bytes = file.Read();
  EXPECT_TRUE(std::equal(kPeople.begin() + 8, kPeople.end(), bytes.begin() + 8));
  EXPECT_TRUE(std::equal(appended.begin(), appended.end(), bytes.begin() + kPeople.size()));
  c4_Storage s(file.path(), kModeReadOnly);
  EXPECT_EQ(s.ViewAs("people[name:S,age:I]").GetSize(), 53);
}

TEST(Datafile, OldFormatHeaderSlots) {
  struct Case {
    int32_t at;
    bool found;
  } cases[] = {{0, true}, {8, true}, {4088, true}, {4096, false}, {12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Image b(5000, 0);
    const uint8_t head[8] = {'L', 'J', 0x1A, 0x80, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(b.data() + c.at, head, 8);
    ScratchFile file(b);
    FILE* f = std::fopen(file.path(), "rb");
    c4_FileStrategy s(f);
    EXPECT_EQ(s.LocateData(s.FileSize()) >= 0, c.found);
    if (c.found) {
      EXPECT_EQ(s.baseOffset, c.at);
      EXPECT_EQ(s.rootOffset, 0x11223344);
      EXPECT_EQ(s.rootSize, -1);
      EXPECT_TRUE(s.swapBytes);
    }
    std::fclose(f);
  }
}

// Written on a machine of the other byte order: header "LJ", integer
// entries big-endian. Column a holds 16-bit, b 32-bit and c 64-bit entries.
const Image kSwapped = Cat({
    {'L', 'J', 0x1A, 0x00, 0, 0, 0, 79},
    {0x03, 0xE8, 0xFF, 0xFE},                            // 8: a = 1000, -2
    {0x00, 0x01, 0x86, 0xA0, 0xFF, 0xFF, 0xFF, 0xFB},    // 12: b = 100000, -5
    {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,     // 20: c = 2^40, -1
     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x80, 0x82, 0x84, 0x88, 0x88, 0x8C, 0x90, 0x94},    // 36: the nested table
    {0x80, 0x8E}, Text("t[a:I,b:I,c:L]"), {0x81, 0x88, 0xA4},  // 44: root walk
    {0x80, 0, 0, 0, 0, 0, 0, 63},
    {0x80, 0, 0, 19, 0, 0, 0, 44},
});

void ExpectSwapped(c4_View t, int rows) {
  ASSERT_EQ(t.GetSize(), rows);
  EXPECT_EQ(t[0][pA].GetInt(), 1000);
  EXPECT_EQ(t[1][pA].GetInt(), -2);
  EXPECT_EQ(t[0][pB].GetInt(), 100000);
  EXPECT_EQ(t[1][pB].GetInt(), -5);
  EXPECT_EQ(t[0][pC].GetLong(), int64_t{1} << 40);
  EXPECT_EQ(t[1][pC].GetLong(), -1);
}

TEST(Datafile, OtherByteOrder) {
  ScratchFile file(kSwapped);
  {
    c4_Storage s(file.path(), kModeReadWrite);
    EXPECT_TRUE(s.Strategy().swapBytes);
    c4_View t = s.ViewAs("t[a:I,b:I,c:L]");
    ExpectSwapped(t, 2);
    // A change keeps the file's byte order.
    c4_Row r;
    r[pA].SetInt(-30000);
    r[pB].SetInt(7);
    r[pC].SetLong(-(int64_t{1} << 50));
    t.Add(r);
    ASSERT_TRUE(s.Commit());
  }
  Image bytes = file.Read();
  EXPECT_EQ(bytes[0], 'L');
  EXPECT_EQ(bytes[1], 'J');
  c4_Storage s(file.path(), kModeReadOnly);
  c4_View t = s.ViewAs("t[a:I,b:I,c:L]");
  ExpectSwapped(t, 3);
  EXPECT_EQ(t[2][pA].GetInt(), -30000);
  EXPECT_EQ(t[2][pB].GetInt(), 7);
  EXPECT_EQ(t[2][pC].GetLong(), -(int64_t{1} << 50));
}

// The older layout: header with byte 3 = 0x80 and the root position in
// little-endian order, no tail; locations follow the description.
TEST(Datafile, OldFormat) {
  const Image old = Cat({
      {'J', 'L', 0x1A, 0x80, 10, 0, 0, 0},
      {0x05, 0x07},                                   // 8: a = 5, 7 at 8 bits
      {0x80, 0x86}, Text("t[a:I]"), {0x82, 0x82, 0x88},  // 10: rows of t, a's place
  });
  ScratchFile file(old);
  {
    c4_Storage s(file.path(), kModeReadWrite);
    c4_View t = s.ViewAs("t[a:I]");
    ASSERT_EQ(t.GetSize(), 2);
    EXPECT_EQ(t[0][pA].GetInt(), 5);
    EXPECT_EQ(t[1][pA].GetInt(), 7);
    t[1][pA].SetInt(9);
    ASSERT_TRUE(s.Commit());
  }
  Image bytes = file.Read();
  ASSERT_GT(bytes.size(), old.size());
  // Only the header is rewritten; the old data stays where it was.
  EXPECT_TRUE(std::equal(old.begin() + 8, old.end(), bytes.begin() + 8));
  c4_Storage s(file.path(), kModeReadOnly);
  EXPECT_GE(s.Strategy().rootSize, 0);  // now found through its tail
  c4_View t = s.ViewAs("t[a:I]");
  ASSERT_EQ(t.GetSize(), 2);
  EXPECT_EQ(t[0][pA].GetInt(), 5);
  EXPECT_EQ(t[1][pA].GetInt(), 9);
}


// Strings in the older layout lie back to back, each ending in a zero byte;
// the empty string is held as no bytes once loaded, a last string without
// its zero gets one, and rows beyond the data are empty.  The commit then
// writes exactly these bytes.
TEST(Datafile, OldFormatStrings) {
  struct Case {
    Image data;
    int rows;
    std::vector<std::string> values;
    Image committed;  // the whole file after the commit
  };
  const Case cases[] = {
      {Cat({Text("ab"), {0, 0}, Text("c"), {0, 0}}), 4, {"ab", "", "c", ""},
       {74, 76, 26, 0, 0, 0, 0, 81, 97, 98, 0, 0, 99, 0, 0, 128, 137, 116, 91, 110, 97, 109,
        101, 58, 83, 93, 132, 135, 136, 74, 76, 10, 0, 0, 0, 0, 52, 97, 98, 0, 99, 0, 35, 0,
        128, 133, 133, 165, 130, 170, 128, 128, 137, 116, 91, 110, 97, 109, 101, 58, 83, 93,
        129, 135, 172, 128, 0, 0, 0, 0, 0, 0, 65, 128, 0, 0, 14, 0, 0, 0, 51}},
      {Cat({Text("ab"), {0, 0}, Text("c")}), 3, {"ab", "", "c"},
       {74, 76, 26, 0, 0, 0, 0, 78, 97, 98, 0, 0, 99, 128, 137, 116, 91, 110, 97, 109, 101, 58,
        83, 93, 131, 133, 136, 74, 76, 10, 0, 0, 0, 0, 51, 97, 98, 0, 99, 0, 35, 128, 132, 133,
        163, 129, 168, 128, 128, 137, 116, 91, 110, 97, 109, 101, 58, 83, 93, 129, 135, 169,
        128, 0, 0, 0, 0, 0, 0, 62, 128, 0, 0, 14, 0, 0, 0, 48}},
      {Cat({Text("ab"), {0}}), 3, {"ab", "", ""},
       {74, 76, 26, 0, 0, 0, 0, 71, 97, 98, 0, 128, 137, 116, 91, 110, 97, 109, 101, 58, 83, 93,
        131, 131, 136, 74, 76, 10, 0, 0, 0, 0, 46, 3, 128, 132, 131, 136, 129, 161, 128, 128,
        137, 116, 91, 110, 97, 109, 101, 58, 83, 93, 129, 135, 162, 128, 0, 0, 0, 0, 0, 0, 55,
        128, 0, 0, 14, 0, 0, 0, 41}},
      {Cat({{0, 0, 0}}), 3, {"", "", ""},
       {74, 76, 26, 0, 0, 0, 0, 67, 0, 0, 0, 128, 137, 116, 91, 110, 97, 109, 101, 58, 83, 93,
        131, 131, 136, 74, 76, 10, 0, 0, 0, 0, 42, 128, 132, 128, 128, 128, 137, 116, 91, 110,
        97, 109, 101, 58, 83, 93, 129, 132, 161, 128, 0, 0, 0, 0, 0, 0, 51, 128, 0, 0, 14, 0, 0,
        0, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.size());
    const int32_t n = static_cast<int32_t>(c.data.size());
    const Image old = Cat({
        {'J', 'L', 0x1A, 0x80, static_cast<uint8_t>(8 + n), 0, 0, 0},
        c.data,
        {0x80, 0x89}, Text("t[name:S]"),
        {static_cast<uint8_t>(0x80 + c.rows), static_cast<uint8_t>(0x80 + n), 0x88},
    });
    ScratchFile file(old);
    {
      c4_Storage s(file.path(), kModeReadWrite);
      c4_View t = s.ViewAs("t[name:S]");
      ASSERT_EQ(t.GetSize(), c.rows);
      for (int i = 0; i < c.rows; ++i) EXPECT_EQ(std::string(t[i][pName].GetString()), c.values[i]);
      t.Add(c4_Row());
      ASSERT_TRUE(s.Commit());
    }
    EXPECT_EQ(file.Read(), c.committed);
  }
}

}  // namespace
