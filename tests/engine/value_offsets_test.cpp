// c4_ValueOffsets: lazy entries from a sizes column, pending deltas, the
// delta tree and the bulk edits, all checked against a plain vector of
// offsets under every access pattern that switches between them.
#include "core/value_offsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/col_of_ints.h"

namespace {

// The plain form: every entry held, every change applied to all entries.
struct Model {
  std::vector<int64_t> e;

  int64_t At(int i) const { return e[std::min<size_t>(i, e.size() - 1)]; }
  void Add(int from, int32_t d) {
    if (from < 1 || from >= static_cast<int>(e.size())) return;
    for (size_t j = from; j < e.size(); ++j) e[j] += d;
  }
  void Grow(int count) {
    while (static_cast<int>(e.size()) < count) e.push_back(e.back());
  }
  void InsertRun(int index, int count, int32_t step) {
    int64_t start = e[index];
    e.insert(e.begin() + index, count, start);
    for (int k = 0; k < count; ++k) e[index + k] = start + int64_t{k} * step;
    for (size_t j = index + count; j < e.size(); ++j) e[j] += int64_t{count} * step;
  }
  void EraseRun(int first, int count) {
    int64_t a = At(first), b = At(first + count);
    size_t limit = e.size() - 1;
    if (static_cast<size_t>(first) < limit)
      e.erase(e.begin() + first, e.begin() + std::min<size_t>(first + count, limit));
    for (size_t j = first; j < e.size(); ++j) e[j] -= b - a;
  }
};

// A sizes column of rows entries, and the model's entries for it under
// limit: running sums of the positive sizes, capped.
Model Fill(c4_ColOfInts& sizes, const std::vector<int32_t>& values, int32_t limit) {
  sizes.ResizeRows(0, static_cast<int>(values.size()), true);
  for (size_t i = 0; i < values.size(); ++i) sizes.SetInt(static_cast<int>(i), values[i]);
  Model m;
  m.e.push_back(0);
  int64_t total = 0;
  for (int32_t v : values) {
    if (v > 0) total += v;
    m.e.push_back(std::min<int64_t>(total, limit));
  }
  return m;
}

void ExpectSame(c4_ValueOffsets& o, const Model& m, const char* when) {
  ASSERT_EQ(o.Count(), static_cast<int>(m.e.size())) << when;
  for (int i = 0; i < o.Count() + 2; ++i) ASSERT_EQ(o.At(i), m.At(i)) << when << ", entry " << i;
}

struct SizeCase {
  const char* what;
  int rows;
  int maxSize;       // sizes drawn from [minSize, maxSize]
  int minSize;
  double capShare;   // limit as a share of the uncapped total
};

const SizeCase kSizeCases[] = {
    {"8-bit sizes", 5000, 40, 0, 1.0},
    {"16-bit sizes", 3000, 2000, 0, 1.0},
    {"negative sizes count as 0", 3000, 100, -50, 1.0},
    {"capped at the data size", 4000, 30, 0, 0.5},
    {"32-bit sizes", 1500, 70000, 0, 1.0},
    {"4-bit sizes", 6000, 15, 0, 1.0},
};

TEST(ValueOffsets, LazyEntriesMatchTheSizes) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(c.rows);
    std::vector<int32_t> values(c.rows);
    int64_t total = 0;
    for (int32_t& v : values) {
      v = c.minSize + static_cast<int32_t>(rng() % (c.maxSize - c.minSize + 1));
      if (v > 0) total += v;
    }
    int32_t limit = static_cast<int32_t>(total * c.capShare);
    c4_ColOfInts sizes;
    Model m = Fill(sizes, values, limit);

    // A far read first (the way a reopened table reads one row), then
    // reads before, after and past the end of it, then everything.
    c4_ValueOffsets o;
    o.Load(c.rows + 1, sizes, limit);
    for (int i : {c.rows / 2, c.rows / 2 + 1, c.rows / 3, c.rows - 1, c.rows, c.rows + 7, 0, 1})
      ASSERT_EQ(o.At(i), m.At(i)) << "entry " << i;
    ExpectSame(o, m, "all after far reads");

    // Random reads only: far reads must give way to building.
    c4_ValueOffsets r;
    r.Load(c.rows + 1, sizes, limit);
    for (int k = 0; k < 200; ++k) {
      int i = static_cast<int>(rng() % (c.rows + 3));
      ASSERT_EQ(r.At(i), m.At(i)) << "random entry " << i;
    }
  }
}

TEST(ColOfInts, SumPositiveMatchesEntryByEntry) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.what);
    std::mt19937 rng(c.rows + 1);
    c4_ColOfInts sizes;
    sizes.ResizeRows(0, c.rows, true);
    for (int i = 0; i < c.rows; ++i)
      sizes.SetInt(i, c.minSize + static_cast<int32_t>(rng() % (c.maxSize - c.minSize + 1)));
    // Moves the column's gap into the middle of an entry run.
    sizes.InsertItems(c.rows / 3, c4_Bytes(), 1);
    sizes.RemoveItems(c.rows / 3, 1);
    for (int k = 0; k < 50; ++k) {
      int a = static_cast<int>(rng() % (c.rows + 1)), b = static_cast<int>(rng() % (c.rows + 1));
      if (a > b) std::swap(a, b);
      int64_t want = 0;
      for (int i = a; i < b; ++i) want += std::max(0, sizes.GetInt(i));
      ASSERT_EQ(sizes.SumPositive(a, b), want) << a << ".." << b;
    }
  }
}

// Changes in row order, in reverse, near each other and scattered, mixed
// with reads and bulk edits, on a freshly loaded table each round.
TEST(ValueOffsets, MatchesModelUnderChanges) {
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int rows = 500 + static_cast<int>(rng() % 3000);
    std::vector<int32_t> values(rows);
    for (int32_t& v : values) v = static_cast<int32_t>(rng() % 50);
    c4_ColOfInts sizes;
    Model m = Fill(sizes, values, 1 << 30);
    c4_ValueOffsets o;
    if (round % 4 == 3) {
      m.e.assign(1, 0);  // the unloaded form: one entry, grown by changes
    } else {
      o.Load(rows + 1, sizes, 1 << 30);
    }
    int cursor = 0;
    for (int step = 0; step < 1500; ++step) {
      int count = static_cast<int>(m.e.size());
      int op = static_cast<int>(rng() % 100);
      auto delta = [&] { return static_cast<int32_t>(rng() % 41) - 20; };
      if (op < 30) {  // in row order
        cursor = cursor + 1 < count ? cursor + 1 : 1;
        int32_t d = delta();
        o.Add(cursor, d);
        m.Add(cursor, d);
      } else if (op < 40) {  // near the last change
        int from = std::max(1, cursor - static_cast<int>(rng() % 300));
        int32_t d = delta();
        o.Add(from, d);
        m.Add(from, d);
      } else if (op < 55) {  // anywhere
        int from = 1 + static_cast<int>(rng() % (count + 2));
        int32_t d = delta();
        o.Add(from, d);
        m.Add(from, d);
      } else if (op < 60) {
        int to = count + static_cast<int>(rng() % 5);
        o.Grow(to);
        m.Grow(to);
      } else if (op < 63) {
        int at = static_cast<int>(rng() % count), n = 1 + static_cast<int>(rng() % 4);
        int32_t stepSize = static_cast<int32_t>(rng() % 30);
        o.InsertRun(at, n, stepSize);
        m.InsertRun(at, n, stepSize);
      } else if (op < 66) {
        int at = static_cast<int>(rng() % count), n = 1 + static_cast<int>(rng() % 4);
        o.EraseRun(at, n);
        m.EraseRun(at, n);
      } else if (op < 67) {
        o.Flatten();
      } else {  // reads: sequential runs and single random ones
        int at = static_cast<int>(rng() % (count + 2));
        int run = op < 80 ? 1 : static_cast<int>(rng() % 400);
        for (int i = at; i < at + run; ++i) ASSERT_EQ(o.At(i), m.At(i)) << "step " << step << " entry " << i;
      }
      ASSERT_EQ(o.Count(), static_cast<int>(m.e.size())) << "step " << step;
    }
    ExpectSame(o, m, "at the end");
  }
}

}  // namespace
