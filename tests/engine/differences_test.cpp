// Differences log: entries in the aside storage, chunk lists applied to a
// column, the newest root walk.
#include "persist/differences.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/column.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "persist/storage.h"

namespace {

// Checks how entries in the log change the bytes of a column. The first test stores two whole
// columns as entries, reads the newer one back as the root and applies the older one to a target.
// The second writes chunk lists by hand through a view on the aside storage, then lets the log
// apply them. These properties must match the layout string in name and type, since the chunk rows
// are filled through them.
const c4_Property pD('V', "_D");
const c4_Property pK('I', "_K");
const c4_Property pR('I', "_R");
const c4_Property pB('B', "_B");
const c4_Property pO('I', "_O");

std::string Text(c4_Column& c) {
  c4_Bytes b;
  c.ReadRange(0, c.Size(), b, true);
  return std::string((const char*)b.Contents(), b.Size());
}

// Can be used again on a filled column: the second call in StoreAndLatestRoot must leave 7 bytes,
// not 5 + 7, as EntryBytes(1) checks.
void Fill(c4_Column& c, const std::string& s) {
  c.SetPlace(0, 0);
  c.InsertBytes(0, (int32_t)s.size());
  c.WriteRange(0, s.data(), (int32_t)s.size());
}

TEST(Differences, StoreAndLatestRoot) {
  c4_Storage aside;
  c4_Differences log(aside);
  EXPECT_STREQ(aside.Description(), "_C[_O:I,_D[_K:I,_R:I,_B:B]]");
  c4_Bytes root("unchanged", 9);
  log.LatestRoot(root);  // no entries: left alone
  EXPECT_EQ(root.Size(), 9);
  c4_Column column;
  Fill(column, "first");
  int a = log.NewEntry();
  log.StoreEntry(a, column);
  Fill(column, "second!");
  int b = log.NewEntry();
  log.StoreEntry(b, column);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(log.NumEntries(), 2);
  EXPECT_EQ(log.EntryBytes(1), 7);
  EXPECT_EQ(log.BasePosition(0), 0);
  // Id 9 is past the two entries and reads as 0, as does an entry with no base set.
  EXPECT_EQ(log.BasePosition(9), 0);
  log.LatestRoot(root);
  EXPECT_EQ(std::string((const char*)root.Contents(), root.Size()), "second!");
  c4_Column target;
  Fill(target, "xxxxxxxx");
  log.Apply(a, target);
  EXPECT_EQ(Text(target), "firstxxx");  // a whole copy written at 0
}

// Chunk lists as other writers may produce them: keep, insert, remove.
TEST(Differences, ApplyChunkLists) {
  // A chunk skips keep bytes, inserts (resize > 0) or removes (resize < 0) there, then writes its
  // bytes over what follows. {1, -3, "Z"} keeps a, drops bcd and writes Z over e, giving aZfgh.
  // The next keep counts from the end of the bytes written.
  struct Chunk {
    int keep, resize;
    const char* bytes;
  };
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    const char* result;
  } cases[] = {
      {"overwrite at an offset", {{2, 0, "XY"}}, "abXYefgh"},
      {"insert", {{3, 2, "12"}}, "abc12defgh"},
      {"remove", {{1, -3, ""}}, "aefgh"},
      {"remove and replace", {{1, -3, "Z"}}, "aZfgh"},
      {"two chunks", {{1, 0, "B"}, {2, 1, "+"}}, "aBcd+efgh"},
      {"beyond the end is cut", {{6, 0, "12345"}}, "abcdef12"},
      {"removal past the end is cut", {{5, -100, ""}}, "abcde"},
      {"insertion larger than its bytes", {{0, 50, "ab"}}, "ababcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c4_Storage aside;
    c4_Differences log(aside);
    int id = log.NewEntry();
    c4_View entries = aside.ViewAs("_C[_O:I,_D[_K:I,_R:I,_B:B]]");
    // Rows added to this nested view are the ones Apply(id) later reads from the log.
    c4_View chunks = entries[id][pD].GetView();
    for (const Chunk& k : c.chunks) {
      c4_Row r;
      r[pK].SetInt(k.keep);
      r[pR].SetInt(k.resize);
      r[pB].SetData(c4_Bytes(k.bytes, (int)std::strlen(k.bytes)));
      chunks.Add(r);
    }
    entries[id][pO].SetInt(1234);
    EXPECT_EQ(log.BasePosition(id), 1234);
    c4_Column column;
    Fill(column, "abcdefgh");
    log.Apply(id, column);
    EXPECT_EQ(Text(column), c.result);
  }
}

}  // namespace
