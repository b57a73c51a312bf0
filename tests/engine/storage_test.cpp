// Storage: commits and reloads through files and streams, the open modes,
// rollback, aside storages, structure changes, auto-commit, free space.
#include "persist/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/column.h"
#include "core/format_bytes.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "mem_strategy.h"
#include "persist/file_strategy.h"
#include "persist/persist.h"
#include "persist/stream.h"
#include "persist/strategy.h"
#include "scratch_file.h"
#include "storage_dump.h"
#include "vector_stream.h"

namespace {

const c4_Property pI('I', "i");
const c4_Property pS('S', "s");
const c4_Property pB('B', "b");
const c4_Property pV('V', "v");
const c4_Property pX('I', "x");

// What a new storage finds in the file. Read through a handle of the test's
// own, which takes no lock: the writer may still hold the file.
std::string Reopened(const ScratchFile& file) {
  FILE* handle = std::fopen(file.path(), "rb");
  if (!handle) return "";
  std::string dump;
  {
    c4_FileStrategy strategy(handle);
    c4_Storage s(strategy, false, kModeReadOnly);
    dump = Dump(s);
  }
  std::fclose(handle);
  return dump;
}

// A copy of b with extra bytes after it, shared as LoadFromImage takes it:
// the pointer keeps the copy alive.
std::pair<std::shared_ptr<const uint8_t>, int32_t> Share(std::vector<uint8_t> b, size_t extra) {
  b.resize(b.size() + extra, 0xee);
  auto* owned = new std::vector<uint8_t>(std::move(b));
  return std::make_pair(
      std::shared_ptr<const uint8_t>(owned->data(), [owned](const uint8_t*) { delete owned; }),
      static_cast<int32_t>(owned->size()));
}

// Fills swapped with a sample in the other byte order; its image.
std::vector<uint8_t> SwappedImage(c4_Storage& swapped) {
  swapped.Strategy().swapBytes = true;
  FillSample(swapped, 2);
  VectorStream out;
  swapped.SaveToStream(out);
  return out.bytes;
}

TEST(Storage, RoundTripEveryType) {
  ScratchFile file;
  std::string expected;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 12);
    expected = Dump(s);
    ASSERT_TRUE(s.Commit());
    EXPECT_EQ(Dump(s), expected);  // the committed storage still reads the same
  }
  EXPECT_EQ(Reopened(file), expected);

  // Through a stream, into a storage of its own.
  c4_Storage source(file.path(), kModeReadOnly);
  VectorStream stream;
  source.SaveToStream(stream);
  ASSERT_GT(stream.bytes.size(), 24u);
  EXPECT_EQ(stream.bytes[0], 'J');
  c4_Storage target;
  ASSERT_TRUE(target.LoadFromStream(stream));
  EXPECT_EQ(Dump(target), expected);
}

TEST(Storage, MemoComesAndGoes) {
  ScratchFile file;
  auto memoSize = [](c4_Storage& s) {
    c4_View t = s.ViewAs(kSampleLayout);
    auto* seq = static_cast<c4_HandlerSeq*>(t.Sequence());
    int col = t.FindProperty(pB.Id());
    return seq->HandlerAt(col).ItemColumn(1, false)->Size();
  };
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 3);
    ASSERT_TRUE(s.Commit());
  }
  {
    c4_Storage s(file.path(), kModeReadWrite);
    EXPECT_EQ(memoSize(s), 20000);  // a column of its own
    c4_View t = s.ViewAs(kSampleLayout);
    c4_Bytes value;
    t[1][pB].GetData(value);
    ASSERT_EQ(value.Size(), 20000);
    EXPECT_EQ(value.Contents()[19999], 'b');
    t[1][pB].SetData(c4_Bytes("short", 5));
    ASSERT_TRUE(s.Commit());
  }
  c4_Storage s(file.path(), kModeReadOnly);
  c4_View t = s.ViewAs(kSampleLayout);
  c4_Bytes value;
  t[1][pB].GetData(value);
  EXPECT_EQ(std::string((const char*)value.Contents(), value.Size()), "short");
  EXPECT_NE(memoSize(s), 5);  // inline again: the data column holds every row
}

// Memos and inline values side by side, with later commits that change
// only inline values or only a memo: every memo stays readable, in place
// or moved.
TEST(Storage, MemosSurviveCommitsAroundThem) {
  ScratchFile file;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i)
    want.push_back(std::string(i % 5 == 0 ? 9000 + i : 1 + i % 7, (char)('a' + i % 26)));
  auto check = [&](c4_Storage& s) {
    c4_View t = s.ViewAs("t[b:B]");
    ASSERT_EQ(t.GetSize(), (int)want.size());
    for (int i = 0; i < t.GetSize(); ++i) {
      c4_Bytes got;
      t[i][pB].GetData(got);
      ASSERT_EQ(std::string((const char*)got.Contents(), got.Size()), want[i]) << "row " << i;
    }
  };
  {
    c4_Storage s(file.path(), kModeReadWrite);
    c4_View t = s.ViewAs("t[b:B]");
    for (const std::string& v : want) {
      c4_Row r;
      r[pB].SetData(c4_Bytes(v.data(), (int)v.size()));
      t.Add(r);
    }
    ASSERT_TRUE(s.Commit());
  }
  // An inline value, then a memo, then a memo that becomes inline.
  const std::pair<int, std::string> changes[] = {
      {3, "xyz"}, {10, std::string(12000, 'm')}, {20, "short"}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    want[change.first] = change.second;
    {
      c4_Storage s(file.path(), kModeReadWrite);
      const std::string& v = change.second;
      s.ViewAs("t[b:B]")[change.first][pB].SetData(c4_Bytes(v.data(), (int)v.size()));
      ASSERT_TRUE(s.Commit());
      check(s);
    }
    c4_Storage s(file.path(), kModeReadOnly);
    check(s);
  }
}

// A sequence of changes, committed and reopened after every step, in the
// two writable modes.
TEST(Storage, SeveralCommits) {
  std::vector<std::pair<const char*, std::function<void(c4_Storage&)>>> steps = {
      {"fill", [](c4_Storage& s) { FillSample(s, 6); }},
      {"change a value", [](c4_Storage& s) { s.ViewAs(kSampleLayout)[2][pI].SetInt(42); }},
      {"append rows", [](c4_Storage& s) { FillSample(s, 3, 100); }},
      {"remove rows", [](c4_Storage& s) { s.ViewAs(kSampleLayout).RemoveAt(0, 2); }},
      {"nested change",
       [](c4_Storage& s) {
         c4_View v = s.ViewAs(kSampleLayout)[1][pV].GetView();
         c4_Row r;
         r[pX].SetInt(-1);
         v.Add(r);
       }},
      {"second view",
       [](c4_Storage& s) {
         c4_View u = s.ViewAs("u[x:I]");
         for (int i = 0; i < 300; ++i) {
           c4_Row r;
           r[pX].SetInt(i * i);
           u.Add(r);
         }
       }},
      {"drop a property", [](c4_Storage& s) { s.ViewAs("t[i:I,s:S,v[x:I,w:S]]"); }},
      {"drop a view", [](c4_Storage& s) { s.ViewAs("u"); }},
  };
  for (c4_Mode mode : {kModeReadWrite, kModeExtend}) {
    SCOPED_TRACE(mode);
    ScratchFile file;
    std::vector<uint8_t> header;
    size_t length = 0;
    for (auto& step : steps) {
      SCOPED_TRACE(step.first);
      std::string expected;
      {
        c4_Storage s(file.path(), mode);
        step.second(s);
        expected = Dump(s);
        ASSERT_TRUE(s.Commit());
      }
      EXPECT_EQ(Reopened(file), expected);
      std::vector<uint8_t> bytes = file.Read();
      EXPECT_GE(bytes.size(), length);  // files never shrink
      if (mode == 2 && length > 0) {
        // Appended after the old end, which now holds an extension marker
        // whose length reaches the new end.
        ASSERT_GT(bytes.size(), length + 8);
        EXPECT_EQ(bytes[length], 'J');
        EXPECT_EQ(bytes[length + 1], 'L');
        EXPECT_EQ(bytes[length + 2], 0x0A);
        EXPECT_EQ((size_t)(bytes[length + 5] << 16 | bytes[length + 6] << 8 | bytes[length + 7]),
                  bytes.size() - length);
      }
      length = bytes.size();
      if (mode == 2) {
        // The header of the first commit stays; later commits append.
        if (header.empty()) header.assign(bytes.begin(), bytes.begin() + 8);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
      } else {
        EXPECT_EQ(bytes[7] | bytes[6] << 8 | bytes[5] << 16, (int)bytes.size());
      }
    }
  }
}

TEST(Storage, UnchangedCommitWritesNothing) {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 4);  // with a memo, whose catalogue is rebuilt and found equal
    ASSERT_TRUE(s.Commit());
  }
  std::vector<uint8_t> before = file.Read();
  c4_Storage s(file.path(), kModeReadWrite);
  Dump(s);  // reading changes nothing
  EXPECT_TRUE(s.Commit());
  EXPECT_EQ(file.Read(), before);
}

TEST(Storage, SmallChangeIsWrittenInPlace) {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 8);
    ASSERT_TRUE(s.Commit());
    // Free a gap: the first version's columns are superseded.
    s.ViewAs(kSampleLayout)[0][pI].SetInt(1);
    ASSERT_TRUE(s.Commit());
    EXPECT_GT(s.FreeSpace(), 0);
  }
  size_t length = file.Read().size();
  {
    c4_Storage s(file.path(), kModeReadWrite);
    s.ViewAs(kSampleLayout)[0][pI].SetInt(2);
    std::string expected = Dump(s);
    ASSERT_TRUE(s.Commit());
    EXPECT_EQ(Reopened(file), expected);
  }
  EXPECT_EQ(file.Read().size(), length);
}

TEST(Storage, Modes) {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 2);
    ASSERT_TRUE(s.Commit());
    EXPECT_GE(s.FreeSpace(), 0);
  }
  std::vector<uint8_t> bytes = file.Read();
  {
    c4_Storage s(file.path(), kModeReadOnly);
    s.ViewAs(kSampleLayout)[0][pI].SetInt(5);
    EXPECT_FALSE(s.Commit());  // read-only
    EXPECT_FALSE(s.Commit(true));
    EXPECT_EQ(s.FreeSpace(), -1);
  }
  {
    c4_Storage s(file.path(), kModeExtend);
    EXPECT_EQ(s.FreeSpace(), -1);
  }
  EXPECT_EQ(file.Read(), bytes);

  c4_Storage memory;
  FillSample(memory, 1);
  EXPECT_FALSE(memory.Commit());
  EXPECT_FALSE(memory.Rollback());

  // A missing file: created in the writable modes, not in mode 0.
  std::string missing = std::string(file.path()) + ".missing";
  {
    c4_Storage s(missing.c_str(), kModeReadOnly);
    EXPECT_FALSE(s.Strategy().IsUsable());
    EXPECT_FALSE(s.Commit());
  }
  EXPECT_NE(std::remove(missing.c_str()), 0);
  {
    c4_Storage s(missing.c_str(), kModeReadWrite);
    EXPECT_TRUE(s.Strategy().IsUsable());
    EXPECT_TRUE(s.Commit());  // an empty root: nothing written
  }
  FILE* f = std::fopen(missing.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
  std::remove(missing.c_str());
}

TEST(Storage, AppendsToAFileWithoutDatafile) {
  std::vector<uint8_t> prefix(777, 0x5A);
  ScratchFile file(prefix);
  std::string expected;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    EXPECT_EQ(s.ViewAs(kSampleLayout).GetSize(), 0);
    FillSample(s, 5);
    expected = Dump(s);
    ASSERT_TRUE(s.Commit());
  }
  std::vector<uint8_t> bytes = file.Read();
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()));
  c4_Storage s(file.path(), kModeReadOnly);
  EXPECT_EQ(s.Strategy().baseOffset, 777);
  EXPECT_EQ(Dump(s), expected);
}

TEST(Storage, Rollback) {
  ScratchFile file;
  c4_Storage s(file.path(), kModeReadWrite);
  FillSample(s, 3);
  ASSERT_TRUE(s.Commit());
  std::string committed = Dump(s);
  s.ViewAs(kSampleLayout)[0][pI].SetInt(99);
  s.ViewAs("extra[x:I]").SetSize(4);
  EXPECT_NE(Dump(s), committed);
  EXPECT_TRUE(s.Rollback());
  EXPECT_EQ(Dump(s), committed);
  // The storage still commits after a rollback.
  s.ViewAs(kSampleLayout)[1][pI].SetInt(7);
  std::string expected = Dump(s);
  ASSERT_TRUE(s.Commit());
  EXPECT_EQ(Reopened(file), expected);
}

TEST(Storage, Aside) {
  ScratchFile data, asideFile;
  {
    c4_Storage s(data.path(), kModeReadWrite);
    FillSample(s, 5);
    ASSERT_TRUE(s.Commit());
  }
  std::vector<uint8_t> bytes = data.Read();
  std::string expected;
  {
    c4_Storage s(data.path(), kModeReadOnly);
    c4_Storage aside(asideFile.path(), kModeReadWrite);
    EXPECT_TRUE(s.UseAside(aside));
    EXPECT_EQ(s.Aside()->Sequence(), aside.Sequence());
    s.ViewAs(kSampleLayout)[3][pS].SetString("changed");
    FillSample(s, 2, 50);
    expected = Dump(s);
    EXPECT_FALSE(s.Commit(true));  // read-only: never into the datafile
    ASSERT_TRUE(s.Commit());
    c4_View entries = aside.ViewAs("_C[_O:I,_D[_K:I,_R:I,_B:B]]");
    EXPECT_GE(entries.GetSize(), 2);  // changed columns plus the root walk
    ASSERT_TRUE(aside.Commit());
    // A second commit with more changes reuses or adds entries.
    s.ViewAs(kSampleLayout)[0][pI].SetInt(-3);
    expected = Dump(s);
    ASSERT_TRUE(s.Commit());
    ASSERT_TRUE(aside.Commit());
  }
  EXPECT_EQ(data.Read(), bytes);  // the datafile is untouched
  EXPECT_NE(Reopened(data), expected);
  {
    c4_Storage s(data.path(), kModeReadOnly);
    c4_Storage aside(asideFile.path(), kModeReadWrite);
    s.UseAside(aside);
    EXPECT_EQ(Dump(s), expected);
    EXPECT_TRUE(s.Rollback(true));  // detaches the aside storage
    EXPECT_EQ(s.Aside(), nullptr);
    EXPECT_NE(Dump(s), expected);
  }
  {
    // Writing the amended version into the datafile itself.
    c4_Storage s(data.path(), kModeReadWrite);
    c4_Storage aside(asideFile.path(), kModeReadWrite);
    s.UseAside(aside);
    ASSERT_TRUE(s.Commit(true));
  }
  EXPECT_EQ(Reopened(data), expected);
}

// Opening a datafile and reading a value far into a table sums the sizes
// of all values before it: at every width of the packed sizes, on a mapped
// file (where long sums read the bytes by position) and on a strategy
// without a mapping, the values read back as written.
TEST(Storage, ValuesFarIntoReopenedTables) {
  const c4_Property pData('B', "data");
  // Enough rows that the sums reach the length read by position (16 KB of
  // 1-bit sizes before the last row).
  const int kRows = 140000;
  for (int longest : {1, 3, 15, 100}) {
    SCOPED_TRACE(longest);
    auto value = [&](int r) { return std::string(static_cast<size_t>((r * 7 + r / 3) % (longest + 1)), char('a' + r % 26)); };
    ScratchFile file;
    {
      c4_Storage s(file.path(), kModeReadWrite);
      c4_View v = s.ViewAs("t[data:B]");
      v.SetSize(kRows);
      for (int r = 0; r < kRows; ++r) {
        std::string x = value(r);
        v[r][pData].SetData(c4_Bytes(x.data(), static_cast<int>(x.size())));
      }
      ASSERT_TRUE(s.Commit());
    }
    std::vector<uint8_t> image = file.Read();
    for (bool mapped : {true, false}) {
      for (int row : {kRows / 2, kRows - 1, 7, kRows / 3}) {
        MemStrategy bytes(image);
        std::unique_ptr<c4_Storage> s =
            mapped ? std::make_unique<c4_Storage>(file.path(), kModeReadOnly)
                   : std::make_unique<c4_Storage>(bytes, false, kModeReadOnly);
        c4_View v = s->ViewAs("t[data:B]");
        c4_Bytes got;
        v[row][pData].GetData(got);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.Contents()), got.Size()), value(row))
            << (mapped ? "mapped" : "by position") << " row " << row;
      }
    }
  }
}

// A commit that leaves the file's length as it was does not rewrite the
// header (whose bytes would be the same) and flushes twice; one that grows
// the file writes the header with the new length after a flush of its own. The
// bytes of the file are the same either way.
TEST(Storage, UnchangedHeaderIsNotRewritten) {
  struct Recording : MemStrategy {
    std::vector<int32_t> at;  // positions written
    void WriteAt(int32_t pos, const void* buffer, int length) override {
      at.push_back(pos);
      MemStrategy::WriteAt(pos, buffer, length);
    }
  };
  Recording file;
  c4_Storage s(file, false, kModeReadWrite);
  FillSample(s, 50);
  ASSERT_TRUE(s.Commit());
  int same = 0, grown = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<uint8_t> before = file.Bytes();
    file.at.clear();
    int syncs = file.syncs;
    s.ViewAs(kSampleLayout)[round % 5][pI].SetInt(round * 1000003);
    ASSERT_TRUE(s.Commit());
    const std::vector<uint8_t>& after = file.Bytes();
    bool wroteHeader = std::count(file.at.begin(), file.at.end(), 0) > 0;
    if (after.size() == before.size()) {
      ++same;
      EXPECT_FALSE(wroteHeader);
      EXPECT_EQ(file.syncs - syncs, 2);
      EXPECT_TRUE(std::equal(before.begin(), before.begin() + 8, after.begin()));
    } else {
      ++grown;
      EXPECT_TRUE(wroteHeader);
      EXPECT_EQ(file.syncs - syncs, 4);  // the new end is flushed first
    }
    MemStrategy copy(after);
    c4_Storage back(copy, false, kModeReadOnly);
    EXPECT_EQ(Dump(back), Dump(s));
  }
  EXPECT_GT(same, 0);
  EXPECT_GT(grown, 0);
}

// Aside entries hold only the changed byte ranges of a column: each round
// of changes reopens identically, on a mapped file and on a strategy read
// by position alike, after one-value commits the aside file grows by a
// few kilobytes at most, and committing the amended version into the
// datafile gives the same contents.
TEST(Storage, AsideEntriesHoldChangedRanges) {
  const c4_Property pD('D', "d");
  using Change = std::function<void(c4_View&)>;
  const std::vector<std::pair<const char*, Change>> rounds = {
      {"one double", [&](c4_View& t) { t[700][pD].SetDouble(0.25); }},
      {"one int", [&](c4_View& t) { t[1499][pI].SetInt(7); }},
      {"the double again", [&](c4_View& t) { t[700][pD].SetDouble(-4); }},
      {"a longer string", [&](c4_View& t) { t[10][pS].SetString("a much longer string"); }},
      {"a nested row", [&](c4_View& t) { t[1000][pV].GetView()[0][pX].SetInt(99); }},
      {"insert and remove rows", [&](c4_View& t) {
         c4_Row r;
         r[pI].SetInt(5);
         t.InsertAt(100, r);
         t.RemoveAt(1200, 3);
       }},
  };
  for (bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "mapped file" : "read by position");
    ScratchFile data, asideFile;
    {
      c4_Storage s(data.path(), kModeReadWrite);
      FillSample(s, 1500);  // 12 KB of doubles: a full copy would exceed 8 KB
      ASSERT_TRUE(s.Commit());
    }
    std::vector<uint8_t> image = data.Read();
    std::vector<uint8_t> asideImage;
    auto open = [&](const std::function<void(c4_Storage&)>& use) {
      MemStrategy bytes(image), asideBytes(asideImage);
      std::unique_ptr<c4_Storage> s =
          mapped ? std::make_unique<c4_Storage>(data.path(), kModeReadOnly)
                 : std::make_unique<c4_Storage>(bytes, false, kModeReadOnly);
      c4_Storage aside(asideBytes, false, kModeReadWrite);
      s->UseAside(aside);
      use(*s);
      ASSERT_TRUE(aside.Commit());
      asideImage = asideBytes.Bytes();
    };
    for (const auto& round : rounds) {
      SCOPED_TRACE(round.first);
      std::string expected;
      size_t before = asideImage.size();
      open([&](c4_Storage& s) {
        c4_View t = s.ViewAs(kSampleLayout);
        round.second(t);
        expected = Dump(s);
        ASSERT_TRUE(s.Commit());
      });
      if (round.first[0] == 'o' || round.first[0] == 't') {
        EXPECT_LE(asideImage.size() - before, 8192u);
      }
      open([&](c4_Storage& s) { EXPECT_EQ(Dump(s), expected); });
    }
    EXPECT_EQ(data.Read(), image);  // the datafile is untouched
    std::string amended;
    {
      MemStrategy asideBytes(asideImage);
      c4_Storage s(data.path(), kModeReadWrite);
      c4_Storage aside(asideBytes, false, kModeReadWrite);
      s.UseAside(aside);
      amended = Dump(s);
      ASSERT_TRUE(s.Commit(true));
    }
    EXPECT_EQ(Reopened(data), amended);
  }
}

TEST(Storage, Streams) {
  ScratchFile file;
  c4_Storage source;
  FillSample(source, 7);
  VectorStream stream;
  source.SaveToStream(stream);
  std::vector<uint8_t> image = stream.bytes;
  // The image is one datafile: header length, tail at its end.
  ASSERT_GE(image.size(), 24u);
  EXPECT_EQ((size_t)(image[4] << 24 | image[5] << 16 | image[6] << 8 | image[7]), image.size());
  EXPECT_EQ(image[image.size() - 16], 0x80);

  {
    c4_Storage target(file.path(), kModeReadWrite);
    FillSample(target, 1, 9);  // replaced by the load
    ASSERT_TRUE(target.LoadFromStream(stream));
    EXPECT_EQ(Dump(target), Dump(source));
    EXPECT_TRUE(file.Read().empty());  // untouched until committed
    ASSERT_TRUE(target.Commit());
  }
  EXPECT_EQ(Reopened(file), Dump(source));

  // A byte-swapped source keeps its byte order in the image.
  c4_Storage swapped;
  VectorStream out(SwappedImage(swapped));
  EXPECT_EQ(out.bytes[0], 'L');
  c4_Storage back;
  ASSERT_TRUE(back.LoadFromStream(out));
  EXPECT_EQ(Dump(back), Dump(swapped));
}

// An image already in memory: an in-memory storage reads it in place and
// keeps it alive; a file-backed storage, or a byte-swapped image, gets a
// copy.
TEST(Storage, LoadFromImage) {
  c4_Storage source;
  FillSample(source, 7);
  VectorStream stream;
  source.SaveToStream(stream);
  const std::vector<uint8_t> bytes = stream.bytes;
  // Room after the image: the header tells how much of it is the image.
  auto image = Share(bytes, 100);
  std::weak_ptr<const uint8_t> watch = image.first;
  {
    c4_Storage target;
    ASSERT_TRUE(target.LoadFromImage(image.first, image.second));
    image.first.reset();
    EXPECT_FALSE(watch.expired());  // the storage holds it
    EXPECT_EQ(Dump(target), Dump(source));
    // Read in place: the memo of row 1 lies inside the image.
    c4_View t = target.ViewAs(kSampleLayout);
    auto* seq = static_cast<c4_HandlerSeq*>(t.Sequence());
    c4_Column* memo = seq->HandlerAt(t.FindProperty(pB.Id())).ItemColumn(1, false);
    ASSERT_GT(memo->Size(), 0);
    EXPECT_TRUE(memo->PointsIntoMap(memo->ReadPointer(0)));
    // Changes stay in memory; the image is not written.
    t[1][pB].SetData(c4_Bytes("new", 3));
    EXPECT_FALSE(target.Commit());
    c4_Bytes now;
    t[1][pB].GetData(now);
    EXPECT_EQ(now.Size(), 3);
  }
  EXPECT_TRUE(watch.expired());

  c4_Storage none;
  EXPECT_FALSE(none.LoadFromImage(nullptr, 100));

  // Copies: a storage with a file, and the other byte order.
  ScratchFile file;
  {
    c4_Storage target(file.path(), kModeReadWrite);
    image = Share(bytes, 0);
    watch = image.first;
    ASSERT_TRUE(target.LoadFromImage(image.first, image.second));
    image.first.reset();
    EXPECT_TRUE(watch.expired());
    ASSERT_TRUE(target.Commit());
  }
  EXPECT_EQ(Reopened(file), Dump(source));
  c4_Storage swapped;
  image = Share(SwappedImage(swapped), 0);
  watch = image.first;
  c4_Storage back;
  ASSERT_TRUE(back.LoadFromImage(image.first, image.second));
  image.first.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(Dump(back), Dump(swapped));
}

// A bad image fails to load, from a stream and from memory alike, and leaves
// the storage as it was.
TEST(Storage, BadImagesLeaveTheStorageAsItWas) {
  c4_Storage source;
  FillSample(source, 7);
  VectorStream stream;
  source.SaveToStream(stream);
  const std::vector<uint8_t> image = stream.bytes;
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  } bad[] = {
      {"empty", {}},
      {"too short", {'J', 'L', 0x1A}},
      {"not a header", std::vector<uint8_t>(image.begin() + 1, image.end())},
      {"cut short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
      {"old format", {'J', 'L', 0x1A, 0x80, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0}},
      {"no tail", [&] {
         std::vector<uint8_t> b(image.begin(), image.end());
         b[b.size() - 8] = 0;
         return b;
       }()},
  };
  const std::pair<const char*, std::function<bool(c4_Storage&, const std::vector<uint8_t>&)>>
      loaders[] = {
          {"stream",
           [](c4_Storage& s, const std::vector<uint8_t>& b) {
             VectorStream in(b);
             return s.LoadFromStream(in);
           }},
          {"image",
           [](c4_Storage& s, const std::vector<uint8_t>& b) {
             auto shared = Share(b, 0);
             return s.LoadFromImage(shared.first, shared.second);
           }},
      };
  for (const auto& loader : loaders) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(std::string(loader.first) + ": " + b.what);
      c4_Storage target;
      FillSample(target, 2);
      std::string before = Dump(target);
      EXPECT_FALSE(loader.second(target, b.bytes));
      EXPECT_EQ(Dump(target), before);
    }
  }
}

TEST(Storage, Structure) {
  c4_Storage s;
  s.ViewAs("a[x:I]");
  s.ViewAs("b[s:S]");
  EXPECT_STREQ(s.Description(), "a[x:I],b[s:S]");
  s.ViewAs("a[x:I]")[0][pX].SetInt(1);  // not a row yet: grow first
  s.ViewAs("a[x:I]").SetSize(2);
  c4_View a = s.ViewAs("A[X:I]");  // the same, ignoring case: no restructure
  EXPECT_EQ(a.GetSize(), 2);
  s.ViewAs("a[x:I,y:S]");  // keeps its place
  EXPECT_STREQ(s.Description(), "a[x:I,y:S],b[s:S]");
  EXPECT_EQ(s.ViewAs("a[x:I,y:S]").GetSize(), 2);
  EXPECT_STREQ(s.Description("b"), "s:S");
  EXPECT_EQ(s.ViewAs("zz").GetSize(), 0);  // missing: nothing changes
  EXPECT_STREQ(s.Description(), "a[x:I,y:S],b[s:S]");
  EXPECT_EQ(s.ViewAs("a").GetSize(), 0);  // removes the view
  EXPECT_STREQ(s.Description(), "b[s:S]");
  s.DefineStructure(s.Description());
  EXPECT_STREQ(s.Description(), "b[s:S]");
  s.DefineStructure("c[z:D],b[s:S]");
  EXPECT_STREQ(s.Description(), "c[z:D],b[s:S]");
}

TEST(Storage, NamedViewOutsideTheStructureIsNotSaved) {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    s.ViewAs("kept[x:I]").SetSize(1);
    s.NamedView("loose").GetView().SetSize(3);
    ASSERT_TRUE(s.Commit());
  }
  c4_Storage s(file.path(), kModeReadOnly);
  EXPECT_STREQ(s.Description(), "kept[x:I]");
}

TEST(Storage, AutoCommit) {
  ScratchFile file;
  std::string expected;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    EXPECT_FALSE(s.SetAutoCommit(true));
    EXPECT_TRUE(s.SetAutoCommit(true));
    FillSample(s, 3);
    expected = Dump(s);
  }  // the root table goes away: committed
  EXPECT_EQ(Reopened(file), expected);
  {
    c4_Storage s(file.path(), kModeReadWrite);
    s.SetAutoCommit(true);
    EXPECT_TRUE(s.SetAutoCommit(false));
    s.ViewAs(kSampleLayout)[0][pI].SetInt(12345);
  }
  EXPECT_EQ(Reopened(file), expected);
}

TEST(Storage, SharedRoot) {
  ScratchFile file;
  c4_Storage s(file.path(), kModeReadWrite);
  c4_Storage same(static_cast<const c4_View&>(s));
  EXPECT_EQ(same.Sequence(), s.Sequence());
  c4_View plain;
  c4_Storage other(plain);
  EXPECT_NE(other.Sequence(), plain.Sequence());
  EXPECT_FALSE(other.Commit());
}

// Positions are signed 32-bit: a datafile may not reach 2^31 bytes.
TEST(Storage, CommitNearTheLimitFails) {
  const int32_t origin = INT32_MAX - 4000;  // a huge prefix, read as zeros
  MemStrategy strategy({}, origin);
  std::vector<uint8_t> before;
  {
    c4_Storage s(strategy, false, kModeReadWrite);
    EXPECT_EQ(s.Strategy().baseOffset, origin);
    c4_View t = s.ViewAs("t[b:B]");
    c4_Row r;
    r[pB].SetData(c4_Bytes("small", 5));
    t.Add(r);
    ASSERT_TRUE(s.Commit());
    before = strategy.Bytes();
    std::string big(5000, 'x');
    t[0][pB].SetData(c4_Bytes(big.data(), (int)big.size()));
    EXPECT_FALSE(s.Commit());
  }
  MemStrategy copy(before, origin);
  c4_Storage reread(copy, false, kModeReadOnly);
  c4_Bytes value;
  reread.ViewAs("t[b:B]")[0][pB].GetData(value);
  EXPECT_EQ(std::string((const char*)value.Contents(), value.Size()), "small");
  // What the failed commit wrote, if anything, leaves the old version found.
  MemStrategy after(strategy.Bytes(), origin);
  c4_Storage again(after, false, kModeReadOnly);
  EXPECT_EQ(Dump(again), Dump(reread));
}

// A reopened table reads single rows without setting every row up first;
// reads and changes after that, near and far, and the next commit, all see
// the right values.
TEST(Storage, ReopenedStringsReadAndChange) {
  ScratchFile file;
  const int rows = 30000;
  std::vector<std::string> model(rows);
  for (int i = 0; i < rows; ++i) model[i] = std::string(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26));
  {
    c4_Storage st(file.path(), kModeReadWrite);
    c4_View v = st.ViewAs("t[s:S,i:I]");
    v.SetSize(rows);
    for (int i = 0; i < rows; ++i) {
      v[i][pS].SetString(model[i].c_str());
      v[i][pI].SetInt(i);
    }
    ASSERT_TRUE(st.Commit());
  }
  {
    c4_Storage st(file.path(), kModeReadWrite);
    c4_View v = st.ViewAs("t[s:S,i:I]");
    for (int i : {rows / 2, rows / 2 + 1, rows - 1, rows / 4, 0})
      ASSERT_STREQ(v[i][pS].GetString(), model[i].c_str()) << "row " << i;
    // A change far out, one before it, then a run in row order.
    const int changes[] = {rows - 10, rows / 2 + 5, 3, 4, 5, 6, rows / 3};
    for (int i : changes) {
      model[i] = "changed" + std::to_string(i) + std::string(static_cast<size_t>(i % 50), 'x');
      v[i][pS].SetString(model[i].c_str());
    }
    for (int i = 0; i < rows; ++i) ASSERT_STREQ(v[i][pS].GetString(), model[i].c_str()) << "row " << i;
    ASSERT_TRUE(st.Commit());
  }
  c4_Storage st(file.path(), kModeReadOnly);
  c4_View v = st.ViewAs("t[s:S,i:I]");
  ASSERT_STREQ(v[rows / 2 + 5][pS].GetString(), model[rows / 2 + 5].c_str());
  for (int i = 0; i < rows; ++i) ASSERT_STREQ(v[i][pS].GetString(), model[i].c_str()) << "row " << i;
}

}  // namespace

namespace {

// A damaged datafile may declare a top-level field that is no view; asking
// for a view of that name then restructures it into one.
TEST(Storage, ViewAsReplacesAFieldThatIsNoView) {
  c4_Storage s;
  s.DefineStructure("x:I,y:S");
  c4_View v = s.ViewAs("x[a:I]");
  v.SetSize(2);
  EXPECT_EQ(std::string(s.Description()), "x[a:I],y:S");
  EXPECT_EQ(s.ViewAs("x[a:I]").GetSize(), 2);
}

}  // namespace
