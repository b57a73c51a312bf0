// Free-space list: first fit, occupying, releasing, compaction.
#include "persist/allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int32_t> Entries(const c4_Allocator& a) {
  std::vector<int32_t> v;
  for (int i = 0; i < a.NumEntries(); ++i)
    v.push_back(a.Entry(i));
  return v;
}

const int32_t E = c4_Allocator::kEnd;

TEST(Allocator, InitializeAndFirstAllocation) {
  c4_Allocator a;
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 1, E}));
  EXPECT_EQ(a.Allocate(10), 1);
  EXPECT_EQ(a.Limit(), 11);
  a.Initialize(0);  // nothing free at all
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, E, E}));
  EXPECT_EQ(a.Allocate(1), 0);
}

TEST(Allocator, OccupyCases) {
  struct Case {
    const char* what;
    int32_t pos, len;
    std::vector<int32_t> after;
  } cases[] = {
      {"tail of a range", 150, 50, {0, 0, 100, 150, 300, E}},
      {"middle splits", 120, 10, {0, 0, 100, 120, 130, 200, 300, E}},
      {"head of a range", 100, 30, {0, 0, 130, 200, 300, E}},
      {"whole range", 100, 100, {0, 0, 300, E}},
      {"already in use", 250, 10, {0, 0, 100, 200, 300, E}},
      {"head of final range", 300, 8, {0, 0, 100, 200, 308, E}},
      {"from used bytes into a range", 50, 100, {0, 0, 150, 200, 300, E}},
      {"across used bytes into the next", 150, 200, {0, 0, 100, 150, 350, E}},
      {"over a whole range and beyond", 90, 300, {0, 0, 390, E}},
      {"inside final range", 400, 8, {0, 0, 100, 200, 300, 400, 408, E}},
  };
  for (const Case& c : cases) {
    c4_Allocator a;
    a.Initialize(100);
    a.Occupy(200, 100);
    ASSERT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 100, 200, 300, E}));
    a.Occupy(c.pos, c.len);
    EXPECT_EQ(Entries(a), c.after) << c.what;
  }
}

TEST(Allocator, FirstFitUsesGapsBeforeTheEnd) {
  c4_Allocator a;
  a.Initialize(100);
  a.Occupy(110, 890);  // free: [100,110) and [1000, E)
  EXPECT_EQ(a.Allocate(20), 1000);
  EXPECT_EQ(a.Allocate(10), 100);  // exact fit removes the gap
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 1020, E}));
}

TEST(Allocator, ReleaseMergesAndRestores) {
  c4_Allocator a;
  a.Initialize(100);
  a.Occupy(100, 300);  // free from 400
  a.Release(150, 50);
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 150, 200, 400, E}));
  a.Release(200, 50);  // extends the range that ends at 200
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 150, 250, 400, E}));
  a.Release(250, 150);  // fills the hole: the ranges meet
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 150, E}));
}

TEST(Allocator, ReleaseTouchingTheNextRangeKeepsItInUse) {
  // A block that reaches the start of the following free range is not
  // joined to it: the list stays as it was (the space is merely not reused).
  c4_Allocator a;
  a.Occupy(1, 99);
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 100, E}));
  a.Release(90, 10);
  EXPECT_EQ(Entries(a), (std::vector<int32_t>{0, 0, 100, E}));
}

TEST(Allocator, CountFree) {
  c4_Allocator a;
  EXPECT_EQ(a.CountFree(), 0);
  a.Occupy(1, 1000);
  a.Release(10, 5);
  a.Release(100, 20);
  int32_t bytes = -1;
  EXPECT_EQ(a.CountFree(&bytes), 2);
  EXPECT_EQ(bytes, 25);
}

TEST(Allocator, AllocationNeverWraps) {
  c4_Allocator a;
  a.Initialize(E - 10);
  EXPECT_EQ(a.Allocate(20), 0);
  EXPECT_EQ(a.Allocate(10), E - 10);
  EXPECT_EQ(a.Limit(), E);
  EXPECT_EQ(a.Allocate(1), 0);
  a.Occupy(E - 5, 100);  // clipped, keeps the final pair
  EXPECT_EQ(a.Entry(a.NumEntries() - 1), E);
}

TEST(Allocator, LongListIsCompacted) {
  // Punch many small holes and a few big ones; once the list passes 7500
  // entries, small holes go until fewer than 5000 entries remain.
  c4_Allocator a;
  const int32_t span = 1 << 24;
  a.Occupy(1, span);
  for (int i = 0; i < 30; ++i)
    a.Release(1000 + i * 100000, 5000);  // big: above span >> 12
  int lastCount = a.NumEntries();
  bool compacted = false;
  for (int32_t p = 4000000; p < span && !compacted; p += 10) {
    a.Release(p, 2);
    compacted = a.NumEntries() < lastCount;
    lastCount = a.NumEntries();
    ASSERT_LE(a.NumEntries(), c4_Allocator::kCompactTrigger);
  }
  ASSERT_TRUE(compacted);
  EXPECT_LT(a.NumEntries(), c4_Allocator::kCompactGoal);
  EXPECT_EQ(a.CountFree(), 30);  // only the big holes survive
  EXPECT_EQ(a.Limit(), span + 1);
}

TEST(Allocator, CompactStopsAtTheSmallestThreshold) {
  // Ranges above limit / 64 survive even when too many remain.
  c4_Allocator a;
  a.Occupy(1, 100000);  // limit 100001: thresholds 24 .. 1562
  for (int i = 0; i < 40; ++i) {
    a.Release(1000 + i * 2400, 2000);  // kept
    a.Release(1000 + i * 2400 + 2100, 100);  // dropped
  }
  EXPECT_EQ(a.CountFree(), 80);
  EXPECT_EQ(a.Compact(10, 12, 6), 40 * 100);
  EXPECT_EQ(a.CountFree(), 40);
  EXPECT_EQ(a.Limit(), 100001);
}

}  // namespace
