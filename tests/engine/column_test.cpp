// c4_Column: segments and gap against a plain byte vector, copy-on-write of
// a mapped datafile, places, and reading straight from the mapping.
#include "core/column.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "persist/file_strategy.h"
#include "persist/persist.h"
#include "persist/stream_strategy.h"
#include "scratch_file.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int32_t kSeg = c4_Column::kSegSize;

// The layout rules every operation must leave behind.
void ExpectLayout(const c4_Column& col) {
  if (!col.IsLoaded()) return;
  int32_t physical = col.Size() + col.Slack();
  ASSERT_GE(col.Slack(), 0);
  ASSERT_LE(col.Gap(), col.Size());
  ASSERT_EQ(col.SegmentCount(), physical / kSeg + 1);
  for (int k = 0; k + 1 < col.SegmentCount(); ++k) ASSERT_NE(col.Segment(k), nullptr) << k;
  ASSERT_EQ(col.Segment(col.SegmentCount() - 1) == nullptr, physical % kSeg == 0);
  // TrimGap leaves no long gap ending on a segment boundary before a tail
  // of bytes that fits in one segment.
  int32_t end = col.Gap() + col.Slack();
  int32_t tail = col.Size() - col.Gap();
  if (col.Slack() > 0 && end % kSeg == 0 && tail > 0 && tail < kSeg) {
    ASSERT_LT(end, col.Size() + c4_Column::kTrimSlack);
  }
}

Bytes Contents(c4_Column& col, int32_t from, int32_t length) {
  c4_Bytes buffer;
  const uint8_t* p = col.ReadRange(from, length, buffer);
  return Bytes(p, p + length);
}

Bytes Pattern(int32_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Random inserts, deletes and overwrites at offsets biased towards segment
// ends and the gap, checked against a vector after every step.
void RunModel(c4_Column& col, Bytes model, int steps, uint32_t seed, int32_t maxSize = 60000) {
  std::mt19937 rng(seed);
  auto below = [&](int32_t n) { return n > 0 ? static_cast<int32_t>(rng() % n) : 0; };
  auto offset = [&](int32_t size) {
    int32_t at;
    switch (rng() % 4) {
      case 0:  // around a segment end
        at = (below(size / kSeg + 2)) * kSeg + below(9) - 4;
        break;
      case 1:  // around the gap
        at = col.Gap() + below(9) - 4;
        break;
      default:
        at = below(size + 1);
    }
    return std::clamp(at, 0, size);
  };
  auto count = [&]() {
    uint32_t r = rng() % 100;
    if (maxSize < kSeg * 2) return 1 + below(r < 90 ? 16 : 2 * kSeg);
    if (r < 70) return 1 + below(64);
    if (r < 95) return 1 + below(5000);
    return 1 + below(12000);
  };

  for (int step = 0; step < steps; ++step) {
    int32_t size = static_cast<int32_t>(model.size());
    uint32_t op = rng() % 10;
    if (size > maxSize) op = 9;  // keep the column small enough to check often
    int32_t at = offset(size);
    int32_t n = count();
    if (op < 4) {
      bool clear = rng() % 2;
      col.InsertBytes(at, n, clear);
      Bytes fresh = clear ? Bytes(n, 0) : Pattern(n, step);
      if (!clear) col.WriteRange(at, fresh.data(), n);
      model.insert(model.begin() + at, fresh.begin(), fresh.end());
    } else if (op < 7) {
      n = std::min(n, size - at);
      Bytes fresh = Pattern(n, step + 7);
      col.WriteRange(at, fresh.data(), n);
      std::copy(fresh.begin(), fresh.end(), model.begin() + at);
    } else {
      n = std::min(n, size - at);
      col.DeleteBytes(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    }

    size = static_cast<int32_t>(model.size());
    ASSERT_EQ(col.Size(), size) << "step " << step;
    ExpectLayout(col);
    if (::testing::Test::HasFatalFailure()) FAIL() << "layout at step " << step;
    // Cheap check: the bytes around the change.
    int32_t from = std::max(0, at - 16);
    int32_t to = std::min(size, at + 16);
    ASSERT_EQ(Contents(col, from, to - from), Bytes(model.begin() + from, model.begin() + to))
        << "step " << step;
    if (step % 1000 == 999 || step + 1 == steps) {
      ASSERT_EQ(Contents(col, 0, size), model) << "step " << step;
      // The run iterator sees the same bytes.
      Bytes runs;
      c4_ColIter it(col, 0, size);
      while (it.Next()) runs.insert(runs.end(), it.Buffer(), it.Buffer() + it.Length());
      ASSERT_EQ(runs, model);
    }
  }
}

TEST(ColumnModel, InMemoryRandomOperations) {
  c4_Column col;
  RunModel(col, {}, 150000, 20240601);
}

// Around one segment's size: the sized-to-need block of a small column,
// its growth and the step to and from full segments.
TEST(ColumnModel, SmallColumnRandomOperations) {
  c4_Column col;
  RunModel(col, {}, 100000, 4242, kSeg);
}

// A small column holds a block sized to its bytes, not a full segment:
// a nested view of a few rows then costs memory in proportion to them.
TEST(Column, SmallColumnHoldsABlockSizedToNeed) {
  struct Case {
    std::vector<int32_t> inserts;  // appended one after the other
    int32_t maxPhysical;           // size + slack at most
  } cases[] = {
      {{1}, c4_Column::kSmallMin},
      {{8, 8, 8, 8, 8, 8}, 64},
      {{100}, 104},
      {{1000, 1000}, 2000 * 2},
      {{4000}, 4000},
      {{4088}, 4088},
      {{4089}, 2 * kSeg},  // past the small limit: full segments
  };
  for (const Case& c : cases) {
    c4_Column col;
    Bytes model;
    for (int32_t n : c.inserts) {
      Bytes fresh = Pattern(n, n);
      col.InsertBytes(col.Size(), n);
      col.WriteRange(col.Size() - n, fresh.data(), n);
      model.insert(model.end(), fresh.begin(), fresh.end());
    }
    EXPECT_LE(col.Size() + col.Slack(), c.maxPhysical) << c.inserts.size();
    EXPECT_EQ((col.Size() + col.Slack()) % 8, 0) << "alignment of 8-byte entries";
    ExpectLayout(col);
    EXPECT_EQ(Contents(col, 0, col.Size()), model);
  }
  // Inserting in the middle of a small column keeps both sides.
  c4_Column col;
  Bytes model = Pattern(20, 3);
  col.InsertBytes(0, 20);
  col.WriteRange(0, model.data(), 20);
  Bytes middle = Pattern(50, 4);
  col.InsertBytes(7, 50);
  col.WriteRange(7, middle.data(), 50);
  model.insert(model.begin() + 7, middle.begin(), middle.end());
  EXPECT_EQ(Contents(col, 0, col.Size()), model);
  EXPECT_LT(col.Size() + col.Slack(), 256);
}

// A datafile image: 8 bytes of header room, then the column's bytes.
struct MappedFile {
  explicit MappedFile(const Bytes& column) : file(Image(column)) {
    strategy.Open(file.path(), 0);
  }
  static Bytes Image(const Bytes& column) {
    // Sized once and copied into: g++ 12 at -O3 reports a false bounds
    // error for an insert that grows an 8-byte vector.
    Bytes image(8 + column.size(), 0xEE);
    std::copy(column.begin(), column.end(), image.begin() + 8);
    return image;
  }
  ScratchFile file;
  c4_FileStrategy strategy;
};

TEST(ColumnModel, MappedRandomOperationsNeverWriteTheMapping) {
  Bytes original = Pattern(50000, 99);
  MappedFile mapped(original);
  ASSERT_NE(mapped.strategy.mapBase, nullptr);
  c4_Persist persist(mapped.strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(8, static_cast<int32_t>(original.size()));
  ASSERT_TRUE(col.InMappedFile());
  RunModel(col, original, 100000, 7);
  const uint8_t* map = mapped.strategy.mapBase;
  EXPECT_EQ(Bytes(map + 8, map + 8 + original.size()), original);
  EXPECT_EQ(mapped.file.Read(), MappedFile::Image(original));
}

TEST(Column, ExactSegmentMultipleHasAnEmptyLastEntry) {
  Bytes original = Pattern(8192, 1);
  MappedFile mapped(original);
  c4_Persist persist(mapped.strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(8, 8192);
  EXPECT_EQ(Contents(col, 0, 8192), original);
  ASSERT_EQ(col.SegmentCount(), 3);
  EXPECT_EQ(col.Segment(2), nullptr);

  c4_Column memory;
  memory.InsertBytes(0, 8192, true);
  memory.DropGap();
  ASSERT_EQ(memory.SegmentCount(), 3);
  EXPECT_EQ(memory.Segment(2), nullptr);
}

TEST(Column, WritesCopyOnlyTheTouchedSegment) {
  Bytes original = Pattern(3 * kSeg + 100, 5);
  MappedFile mapped(original);
  c4_Persist persist(mapped.strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(8, static_cast<int32_t>(original.size()));
  EXPECT_FALSE(col.IsDirty());

  const uint8_t patch[3] = {1, 2, 3};
  col.WriteRange(kSeg + 10, patch, 3);
  EXPECT_TRUE(col.IsDirty());
  for (int k = 0; k < col.SegmentCount(); ++k) EXPECT_EQ(col.SegmentIsOwned(k), k == 1) << k;
  EXPECT_EQ(Contents(col, kSeg + 10, 3), Bytes(patch, patch + 3));
  EXPECT_EQ(Bytes(mapped.strategy.mapBase + 8, mapped.strategy.mapBase + 8 + original.size()),
            original);
  EXPECT_FALSE(col.PointsIntoMap(col.Segment(1)));
  EXPECT_TRUE(col.PointsIntoMap(col.Segment(0)));

  // Dropping the segments forgets the private copy: the file is read again.
  col.DropSegments();
  EXPECT_FALSE(col.IsDirty());
  EXPECT_EQ(Contents(col, 0, col.Size()), original);
}

TEST(Column, ReadRangeReturnsTheMappingWithoutCopying) {
  Bytes original = Pattern(3 * kSeg, 8);
  MappedFile mapped(original);
  c4_Persist persist(mapped.strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(8, static_cast<int32_t>(original.size()));

  c4_Bytes buffer;
  // Crossing two segment ends: still one run in memory.
  const uint8_t* p = col.ReadRange(kSeg - 5, kSeg + 10, buffer);
  EXPECT_EQ(p, mapped.strategy.mapBase + 8 + kSeg - 5);

  c4_Bytes copy;
  const uint8_t* q = col.ReadRange(kSeg - 5, kSeg + 10, copy, true);
  EXPECT_NE(q, p);
  EXPECT_EQ(copy, buffer);

  c4_ColIter it(col, 0, col.Size());
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Length(), col.Size());
  EXPECT_FALSE(it.Next());
}

TEST(Column, ReadRangeOutsideTheColumnReadsZeros) {
  c4_Column col;
  col.InsertBytes(0, 4, false);
  const uint8_t abcd[4] = {'a', 'b', 'c', 'd'};
  col.WriteRange(0, abcd, 4);
  EXPECT_EQ(Contents(col, 2, 4), (Bytes{'c', 'd', 0, 0}));
  EXPECT_EQ(Contents(col, -2, 4), (Bytes{0, 0, 'a', 'b'}));
  c4_Bytes none;
  col.ReadRange(1, 0, none);
  EXPECT_EQ(none.Size(), 0);
}

TEST(Column, GapThresholds) {
  // After inserting 5096 bytes the gap stands at the end, 3096 long.
  auto fresh = [] {
    auto col = std::make_unique<c4_Column>();
    col->InsertBytes(0, 5096, true);
    return col;
  };
  {
    auto col = fresh();
    EXPECT_EQ(col->Slack(), 3096);
    // Moving down by 96 with 904 bytes before it in its segment: copied.
    col->MoveGap(5000);
    EXPECT_EQ(col->Slack(), 3096);
    // Moving down by 904 more with 96 bytes after the gap: dropped instead.
    col->MoveGap(4096);
    EXPECT_EQ(col->Slack(), 0);
    EXPECT_EQ(col->Gap(), 4096);
  }
  // Deleting before the segment end leaves the 1000-byte tail behind a gap
  // ending at 4096; it is trimmed once the gap is 500 bytes longer.
  struct Case {
    int32_t count;
    int32_t slack;
    bool lastEmpty;
  } cases[] = {{1499, 1499, false}, {1500, 500, true}};
  for (const Case& c : cases) {
    auto col = fresh();
    col->DeleteBytes(4096 - c.count, c.count);
    EXPECT_EQ(col->Slack(), c.slack) << c.count;
    EXPECT_EQ(col->Segment(col->SegmentCount() - 1) == nullptr, c.lastEmpty) << c.count;
    ExpectLayout(*col);
  }
}

TEST(Column, EmptyingKeepsAUsableColumn) {
  c4_Column col;
  col.InsertBytes(0, 3 * kSeg + 7, true);
  col.DeleteBytes(0, col.Size());
  EXPECT_EQ(col.Size(), 0);
  ExpectLayout(col);
  col.InsertBytes(0, 3, true);
  EXPECT_EQ(Contents(col, 0, 3), Bytes(3, 0));
}

TEST(Column, PlacesAndDirtiness) {
  c4_Column col;
  col.SetPlace(0, 10);
  EXPECT_TRUE(col.IsDirty());
  EXPECT_EQ(Contents(col, 0, 10), Bytes(10, 0));
  col.SetPlace(100, 10);
  EXPECT_FALSE(col.IsDirty());
  EXPECT_FALSE(col.InMappedFile());  // no persistence object

  struct Case {
    Bytes entry;
    int32_t size, position;
    size_t used;  // bytes the entry takes
  } cases[] = {
      {{0x80, 0x99}, 0, 0, 1},              // size 0: no position follows
      {{0x85, 0x02, 0xAC}, 5, 300, 3},
      {{0x01, 0x80, 0x00, 0x80}, 128, -1, 4},  // an aside entry
  };
  for (const Case& c : cases) {
    c4_Column a;
    const uint8_t* cursor = c.entry.data();
    a.ReadPlace(cursor);
    EXPECT_EQ(a.Size(), c.size);
    EXPECT_EQ(a.Position(), c.position);
    EXPECT_FALSE(a.IsDirty());
    EXPECT_EQ(cursor, c.entry.data() + c.used);

    c4_Column b;
    const uint8_t* bounded = c.entry.data();
    EXPECT_TRUE(b.ReadPlace(bounded, c.entry.data() + c.entry.size()));
    EXPECT_EQ(b.Position(), c.position);
    EXPECT_EQ(bounded, cursor);
  }
}

TEST(Column, DamagedPlacesAreRefused) {
  Bytes original = Pattern(100, 3);
  MappedFile mapped(original);
  c4_Persist persist(mapped.strategy, false, kModeReadOnly);
  const Bytes bad[] = {
      {0x85},              // size without position
      {0x01},              // truncated size
      {0x00, 0x84, 0x88},  // negative size
      {0x01, 0x80, 0x88},  // 128 bytes at 8: beyond the 108-byte mapping
  };
  for (const Bytes& entry : bad) {
    c4_Column col(&persist);
    const uint8_t* cursor = entry.data();
    EXPECT_FALSE(col.ReadPlace(cursor, entry.data() + entry.size()));
    EXPECT_EQ(col.Size(), 0);
    EXPECT_EQ(col.Position(), 0);
  }
  // A place beyond the mapping set directly is read through the file, as
  // far as the file goes, instead of from outside the mapping.
  c4_Column col(&persist);
  col.SetPlace(60, 100);
  Bytes expect(original.begin() + 52, original.end());
  expect.resize(100, 0);
  EXPECT_EQ(Contents(col, 0, 100), expect);
}

// A strategy without mapping that records writes and can fail.
class RecordingStrategy : public c4_Strategy {
 public:
  bool IsUsable() const override { return true; }
  int ReadAt(int32_t pos, void* buffer, int length) override {
    int n = std::max(0, std::min(length, static_cast<int>(data.size()) - pos));
    std::memcpy(buffer, data.data() + pos, n);
    return n;
  }
  void WriteAt(int32_t pos, const void* buffer, int length) override {
    writes.push_back({pos, length});
    if (static_cast<int>(writes.size()) >= failAfter)
      RecordFailure({c4_IoKind::kWrite, 0, "write"});
    if (data.size() < static_cast<size_t>(pos + length)) data.resize(pos + length);
    std::memcpy(data.data() + pos, buffer, length);
  }
  Bytes data;
  std::vector<std::pair<int32_t, int>> writes;
  int failAfter = 1 << 30;
};

TEST(Column, LoadsThroughReadAtWhenNotMapped) {
  RecordingStrategy strategy;
  strategy.data = Pattern(kSeg + 50, 4);
  c4_Persist persist(strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(10, kSeg + 60);  // the last 20 bytes lie past the data
  EXPECT_FALSE(col.InMappedFile());
  Bytes expect(strategy.data.begin() + 10, strategy.data.end());
  expect.resize(kSeg + 60, 0);
  EXPECT_EQ(Contents(col, 0, col.Size()), expect);
  EXPECT_TRUE(col.SegmentIsOwned(0));
}

TEST(Column, WriteOutInRunsAndStopsAtFailure) {
  c4_Column col;
  Bytes data = Pattern(2 * kSeg + 300, 6);
  col.InsertBytes(0, static_cast<int32_t>(data.size()));
  col.WriteRange(0, data.data(), static_cast<int32_t>(data.size()));
  col.DeleteBytes(100, 50);  // leaves a gap inside
  data.erase(data.begin() + 100, data.begin() + 150);

  RecordingStrategy all;
  int32_t position = 40;
  col.WriteOut(all, position);
  EXPECT_EQ(position, 40 + col.Size());
  EXPECT_EQ(Bytes(all.data.begin() + 40, all.data.end()), data);
  for (auto& w : all.writes) EXPECT_LE(w.second, kSeg);

  RecordingStrategy failing;
  failing.failAfter = 1;
  position = 0;
  col.WriteOut(failing, position);
  EXPECT_EQ(failing.writes.size(), 1u);
}

TEST(Column, NegativePositionWithoutDifferencesReadsZeros) {
  c4_StreamStrategy strategy(64);
  c4_Persist persist(strategy, false, kModeReadOnly);
  c4_Column col(&persist);
  col.SetPlace(~3, 12);
  EXPECT_EQ(Contents(col, 0, 12), Bytes(12, 0));
}

}  // namespace
