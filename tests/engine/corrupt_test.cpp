// Damaged datafiles: truncated, cut, or with bytes changed at random. None
// may crash, hang or read outside the file; each opens as some storage
// (empty when its structure is impossible) or fails to load from a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mem_strategy.h"
#include "persist/persist.h"
#include "persist/storage.h"
#include "persist/stream.h"
#include "scratch_file.h"
#include "storage_dump.h"
#include "vector_stream.h"

namespace {

std::string Contents(const std::vector<uint8_t>& image) {
  MemStrategy strategy(image);
  c4_Storage s(strategy, false, kModeReadOnly);
  return Dump(s);
}

// A datafile of two commits: nested views, strings, a memo, free gaps.
// versions receives the contents of each.
std::vector<uint8_t> Sample(bool memo, std::vector<std::string>* versions = nullptr) {
  MemStrategy strategy;
  {
    c4_Storage s(strategy, false, kModeReadWrite);
    FillSample(s, memo ? 6 : 1);
    s.Commit();
    if (versions) versions->push_back(Dump(s));
    FillSample(s, 9, 3);
    s.ViewAs("u[x:I,y:S]").SetSize(3);
    s.Commit();
    if (versions) versions->push_back(Dump(s));
  }
  return strategy.Bytes();
}

// Opens the bytes as a file (mapped), from memory (read through ReadAt)
// and from a stream; reads every value. Returns whether the file opened
// with contents.
bool OpenAll(const std::vector<uint8_t>& bytes, const std::string& intact,
             std::string* seen = nullptr) {
  bool loaded = false;
  {
    ScratchFile file(bytes);
    c4_Storage s(file.path(), kModeReadOnly);
    c4_Storage empty;
    std::string d = Dump(s);
    loaded = d != Dump(empty);
    if (seen) *seen = d;
    if (d == intact) {
      EXPECT_EQ(s.Strategy().failure, 0);
    }
  }
  std::string read = Contents(bytes);
  {
    // A commit over whatever opened must not make things worse: what it
    // wrote reads back as the storage now holds, or, refused, the bytes
    // still read as they did.
    MemStrategy strategy(bytes);
    c4_Storage s(strategy, false, kModeReadWrite);
    Dump(s);
    c4_View t = s.ViewAs(kSampleLayout);
    if (t.GetSize() > 0) t.SetSize(t.GetSize() + 1);
    bool committed = s.Commit();
    std::string after = Dump(s);
    EXPECT_EQ(Contents(strategy.Bytes()), committed ? after : read);
  }
  {
    // A stream load takes all or nothing: the target as it was, or, from
    // intact bytes, their contents.
    c4_Storage target;
    VectorStream in(bytes);
    std::string before = Dump(target);
    bool streamed = target.LoadFromStream(in);
    std::string after = Dump(target);
    if (!streamed) {
      EXPECT_EQ(after, before);
    }
    if (read == intact) {
      EXPECT_TRUE(streamed);
      EXPECT_EQ(after, intact);
    }
  }
  return loaded;
}

TEST(Corrupt, Truncations) {
  std::vector<std::string> versions;
  std::vector<uint8_t> good = Sample(false, &versions);
  std::string intact = Contents(good);
  for (size_t n = 0; n < good.size(); n += n < 64 || n + 64 > good.size() ? 1 : 5) {
    SCOPED_TRACE(n);
    // Cut short: at most an earlier version is found, through its tail.
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    std::string seen;
    if (OpenAll(cut, intact, &seen)) {
      EXPECT_EQ(seen, versions[0]);
    }
    // The tail kept, part of the data removed before it.
    std::vector<uint8_t> hole(good.begin(), good.begin() + n);
    hole.insert(hole.end(), good.end() - 16, good.end());
    OpenAll(hole, intact);
  }
}

TEST(Corrupt, ByteFlips) {
  std::mt19937 random(20261221);
  for (bool memo : {false, true}) {
    std::vector<uint8_t> good = Sample(memo);
    std::string intact = Contents(good);
    ASSERT_TRUE(OpenAll(good, intact));
    for (int round = 0; round < (memo ? 150 : 600); ++round) {
      std::vector<uint8_t> bad = good;
      int flips = 1 + (int)(random() % 4);
      for (int k = 0; k < flips; ++k) {
        // Half of the flips hit the last 200 bytes: the root walk, the
        // nested tables and the tail, where damage is structural.
        size_t at = random() % 2 ? random() % bad.size()
                                 : bad.size() - 1 - random() % std::min<size_t>(200, bad.size());
        bad[at] ^= (uint8_t)(1 + random() % 255);
      }
      SCOPED_TRACE(round);
      OpenAll(bad, intact);
    }
  }
}

// A file that carries a damaged datafile is refused for writing, and the
// file stays as it is; read-only it opens empty and says so. A commit
// through any strategy is refused as well, so no new datafile hides it.
TEST(Corrupt, DamagedFileIsRefusedForWriting) {
  std::vector<uint8_t> good = Sample(false);
  auto damage = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> bad = good;
    bad[at] = value;
    return bad;
  };
  const size_t end = good.size();
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    c4_Damage damage;
  } cases[] = {
      // The commit marker's root size now reaches into the tail.
      {"root size", damage(end - 8 + 3, 0xF0), c4_Damage::kStructure},
      {"header", damage(0, 'X'), c4_Damage::kTail},
      {"tail skip offset", damage(end - 16 + 7, good[end - 16 + 7] ^ 0x10), c4_Damage::kTail},
      {"commit marker kind", damage(end - 8, 0x00), c4_Damage::kTail},
      {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40), c4_Damage::kCut},
      // A root place one byte early: the walk is the wrong bytes, and
      // shorter than the tail says.
      {"root position", damage(end - 1, good[end - 1] - 1), c4_Damage::kStructure},
      {"header length", damage(7, good[7] ^ 0x01), c4_Damage::kHeader},
      {"header format byte", damage(3, 0x01), c4_Damage::kHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFile file(c.bytes);
    for (c4_Mode mode : {kModeReadWrite, kModeExtend}) {
      c4_Storage s(file.path(), mode);
      EXPECT_FALSE(s.Strategy().IsUsable());
      EXPECT_EQ(s.Persist()->Damage(), c.damage);
      EXPECT_EQ(s.Strategy().firstError.kind, c4_IoKind::kDamaged);
      FillSample(s, 2);
      EXPECT_FALSE(s.Commit());
    }
    EXPECT_EQ(file.Read(), c.bytes);
    {
      c4_Storage s(file.path(), kModeReadOnly);
      EXPECT_TRUE(s.Strategy().IsUsable());
      EXPECT_EQ(s.Persist()->Damage(), c.damage);
      c4_Storage empty;
      EXPECT_EQ(Dump(s), Dump(empty));
    }
    MemStrategy strategy(c.bytes);
    {
      c4_Storage s(strategy, false, kModeReadWrite);
      EXPECT_EQ(s.Persist()->Damage(), c.damage);
      FillSample(s, 2);
      EXPECT_FALSE(s.Commit());
      EXPECT_EQ(strategy.firstError.kind, c4_IoKind::kDamaged);
      EXPECT_STREQ(strategy.firstError.operation, "commit");
    }
    EXPECT_EQ(strategy.Bytes(), c.bytes);
  }
}

// Every number of the tail and of the header changed by a little: the
// datafile opens as it was, or it is refused (for writing, and a commit
// through any strategy), never opened as some other, smaller storage that a
// commit would make the file's content. A root place a few bytes off once
// parsed as an empty tree. The samples: nested views and strings, a memo,
// one extended by appending commits (its header states an earlier length),
// and one after another program's bytes (its base is not 0).
TEST(Corrupt, TailAndHeaderFieldsOffByALittle) {
  std::vector<uint8_t> extended;
  {
    MemStrategy strategy;
    c4_Storage s(strategy, false, kModeReadWrite);
    FillSample(s, 4);
    ASSERT_TRUE(s.Commit());
    MemStrategy more(strategy.Bytes());
    c4_Storage e(more, false, kModeExtend);
    FillSample(e, 7, 2);
    ASSERT_TRUE(e.Commit());
    extended = more.Bytes();
  }
  std::vector<uint8_t> prefixed(3000);
  for (size_t i = 0; i < prefixed.size(); ++i) prefixed[i] = (uint8_t)(i * 13 + 5);
  {
    std::vector<uint8_t> good = Sample(false);
    prefixed.insert(prefixed.end(), good.begin(), good.end());
  }
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t header;  // where the datafile starts
  } samples[] = {{"nested", Sample(false), 0},
                 {"memo", Sample(true), 0},
                 {"extended", extended, 0},
                 {"after a program", prefixed, 3000}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.what);
    const std::string intact = Contents(sample.bytes);
    ASSERT_NE(intact, Contents({}));
    const size_t end = sample.bytes.size();
    const struct {
      const char* what;
      size_t at;  // a big-endian 32-bit number
    } fields[] = {{"skip marker word", end - 16},
                  {"skip offset", end - 12},
                  {"commit marker word", end - 8},
                  {"root position", end - 4},
                  {"header length", sample.header + 4}};
    for (const auto& field : fields) {
      for (int delta = -24; delta <= 24; ++delta) {
        if (delta == 0) continue;
        SCOPED_TRACE(std::string(field.what) + " " + std::to_string(delta));
        std::vector<uint8_t> bad = sample.bytes;
        uint8_t* p = bad.data() + field.at;
        uint32_t v = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        v += (uint32_t)delta;
        p[0] = (uint8_t)(v >> 24), p[1] = (uint8_t)(v >> 16), p[2] = (uint8_t)(v >> 8),
        p[3] = (uint8_t)v;
        MemStrategy strategy(bad);
        {
          c4_Storage s(strategy, false, kModeReadWrite);
          if (Dump(s) == intact) continue;  // harmless: read exactly as before
          EXPECT_NE(s.Persist()->Damage(), c4_Damage::kNone);
          FillSample(s, 2);
          EXPECT_FALSE(s.Commit());
        }
        EXPECT_EQ(strategy.Bytes(), bad);
        ScratchFile file(bad);
        c4_Storage w(file.path(), kModeReadWrite);
        EXPECT_FALSE(w.Strategy().IsUsable());
        EXPECT_EQ(w.Strategy().firstError.kind, c4_IoKind::kDamaged);
      }
    }
  }
}

// Files that hold no datafile still open for writing, and the first commit
// appends one after their bytes: another program's file, one that ends in
// the skip marker of a first commit that was cut off, and an empty one.
TEST(Corrupt, FileWithoutDatafileOpensForWriting) {
  std::vector<uint8_t> cutOff;
  {
    // A first commit that stops at its first flush leaves the skip marker
    // at the new end and the header at 0 only.
    MemStrategy strategy;
    strategy.failSync = 2;
    strategy.ignoreTruncate = true;
    c4_Storage s(strategy, false, kModeReadWrite);
    FillSample(s, 3);
    EXPECT_FALSE(s.Commit());
    cutOff = strategy.Bytes();
  }
  ASSERT_GT(cutOff.size(), 16u);
  std::vector<uint8_t> program(5000);
  for (size_t i = 0; i < program.size(); ++i) program[i] = (uint8_t)(i * 7 + 1);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"another program", program}, {"first commit cut off", cutOff}, {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFile file(c.bytes);
    {
      c4_Storage s(file.path(), kModeReadWrite);
      ASSERT_TRUE(s.Strategy().IsUsable());
      EXPECT_EQ(s.Persist()->Damage(), c4_Damage::kNone);
      FillSample(s, 2);
      ASSERT_TRUE(s.Commit());
    }
    c4_Storage s(file.path(), kModeReadOnly);
    EXPECT_EQ(s.ViewAs(kSampleLayout).GetSize(), 2);
  }
}

}  // namespace

namespace {

// A 138-byte image found by fuzzing: its root claims 269 million rows and
// has no column that would be charged for them.  Loading it once took 2 GB;
// it must be refused as impossible.
TEST(Corrupt, RootRowsAreChargedWhateverItsColumns) {
  const std::vector<uint8_t> image = {
    0x4a, 0x4c, 0x1a, 0x02, 0x00, 0x00, 0x00, 0x8a, 0x41, 0x6e, 0x6e, 0x00, 0x62, 0x6f, 0x62, 0x00,
    0x43, 0x44, 0x00, 0x79, 0x03, 0x1f, 0x2a, 0x17, 0x80, 0x83, 0x8b, 0x88, 0x82, 0x93, 0x80, 0x83,
    0x95, 0x74, 0x6f, 0x70, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xfe, 0x6c, 0x61, 0x61, 0x66, 0x00,
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x21, 0xf3, 0x5d, 0x01, 0x00, 0x30, 0x60, 0x00,
    0x00, 0x80, 0x81, 0x84, 0xa1, 0x86, 0xa5, 0x80, 0x89, 0xb8, 0x80, 0xa9, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x21, 0x81, 0x85, 0xab, 0x86, 0xb0,
    0x80, 0x82, 0xb6, 0x80, 0x81, 0x84, 0xa1, 0x86, 0x6d, 0x65, 0x3a, 0x53, 0x2c, 0x6b, 0x69, 0x64,
    0x73, 0x5b, 0x5e, 0xf3, 0x5d, 0x01, 0x00, 0x30, 0x60, 0xc1, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x7a, 0x80, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x4a,
  };
  c4_Storage s;
  VectorStream in(image);
  EXPECT_FALSE(s.LoadFromStream(in));
  MemStrategy strategy(image);
  c4_Storage opened(strategy, false, kModeReadOnly);
  EXPECT_EQ(opened.NumProperties(), 0);
}

}  // namespace
