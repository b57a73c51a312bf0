// c4_ColOfInts: width rules and tables, packing, growth against a vector of
// values, reversed byte order, and damaged sizes.
#include "core/col_of_ints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "persist/persist.h"
#include "persist/stream_strategy.h"

namespace {

TEST(ColOfInts, WidthOf) {
  const struct {
    int64_t value;
    int width;
  } cases[] = {
      {0, 0},          {1, 1},           {2, 2},          {3, 2},
      {4, 4},          {15, 4},          {16, 8},         {127, 8},
      {-1, 8},         {-128, 8},        {128, 16},       {-129, 16},
      {32767, 16},     {-32768, 16},     {32768, 32},     {-32769, 32},
      {INT32_MAX, 32}, {INT32_MIN, 32},
      {int64_t{1} << 32, 0},  // only the low 32 bits count
      {(int64_t{1} << 32) + 5, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(c4_ColOfInts::WidthOf(c.value), c.width) << c.value;
}

c4_Bytes Value32(int32_t v, uint8_t (&buf)[4]) {
  std::memcpy(buf, &v, 4);
  return c4_Bytes(buf, 4);
}

// For the few rows where sizes are ambiguous, the width a reader infers
// from a column's saved size is the width the column was written at; a
// size no writer produces reads as no width.
TEST(ColOfInts, WidthFromSizeTable) {
  const struct {
    int width;
    int32_t value;
  } widths[] = {{1, 1}, {2, 3}, {4, 15}, {8, 127}, {16, 32767}, {32, INT32_MAX}};
  for (int rows = 1; rows <= 7; ++rows) {
    int written[7] = {};  // width written at each saved size of 1..6 bytes
    for (const auto& w : widths) {
      c4_ColOfInts col;
      uint8_t buf[4];
      col.InsertItems(0, Value32(0, buf), rows);
      for (int r = 0; r < rows; ++r) col.SetInt(r, r % 2 ? w.value : w.value - (w.value > 1));
      col.SetInt(rows - 1, w.value);
      ASSERT_EQ(col.Width(), w.width);
      col.FixSize(true);
      c4_Bytes bytes;
      col.ReadRange(0, col.Size(), bytes, true);
      c4_ColOfInts back;
      back.InsertBytes(0, bytes.Size());
      back.WriteRange(0, bytes);
      back.SetRowCount(rows);
      EXPECT_EQ(back.Width(), w.width) << rows << " rows";
      for (int r = 0; r < rows; ++r) EXPECT_EQ(back.GetInt(r), col.GetInt(r)) << rows << " rows";
      if (col.Size() >= 1 && col.Size() <= 6) {
        EXPECT_EQ(written[col.Size()], 0) << "two widths share a size";
        written[col.Size()] = w.width;
      }
    }
    for (int bytes = 1; bytes <= 6; ++bytes)
      EXPECT_EQ(c4_ColOfInts::WidthFromSize(rows, bytes), written[bytes])
          << rows << " rows, " << bytes << " bytes";
  }
  const struct {
    int rows, bytes, width;
  } general[] = {
      {1, 0, 0}, {7, 0, 0}, {1, 7, 56}, {1, 8, 64}, {8, 1, 1}, {8, 8, 8},
      {10, 20, 16}, {100, 13, 1}, {3, 10, 26}, {1000, 3, 0},
  };
  for (const auto& c : general)
    EXPECT_EQ(c4_ColOfInts::WidthFromSize(c.rows, c.bytes), c.width) << c.rows << "/" << c.bytes;
}

TEST(ColOfInts, SavedSizes) {
  const int padded[3][4] = {{6, 1, 2, 2}, {5, 5, 1, 1}, {3, 3, 4, 5}};
  const int widths[3] = {4, 2, 1};
  for (int w = 0; w < 3; ++w) {
    for (int rows = 1; rows <= 4; ++rows) {
      int size = padded[w][rows - 1];
      EXPECT_EQ(c4_ColOfInts::SizeFor(rows, widths[w], true), size);
      // The padded size is what lets a reader tell the width.
      EXPECT_EQ(c4_ColOfInts::WidthFromSize(rows, size), widths[w]);
      EXPECT_EQ(c4_ColOfInts::SizeFor(rows, widths[w], false), (rows * widths[w] + 7) / 8);
    }
  }
  EXPECT_EQ(c4_ColOfInts::SizeFor(5, 1, true), 1);
  EXPECT_EQ(c4_ColOfInts::SizeFor(3, 8, true), 3);
  EXPECT_EQ(c4_ColOfInts::SizeFor(3, 64, false), 24);
  EXPECT_EQ(c4_ColOfInts::SizeFor(0, 4, true), 0);
}

TEST(ColOfInts, ItemSizeFollowsTheWidth) {
  const struct {
    int width, itemSize;
  } cases[] = {{0, 0}, {1, -1}, {2, -2}, {4, -4}, {8, 1}, {16, 2}, {32, 4}, {64, 8}};
  for (const auto& c : cases) {
    c4_ColOfInts col;
    col.SetWidth(c.width);
    EXPECT_EQ(col.Width(), c.width);
    EXPECT_EQ(col.ItemSize(), c.itemSize) << c.width;
  }
  c4_ColOfInts col;
  col.SetWidth(8);
  col.SetWidth(3);  // not a width: ignored
  EXPECT_EQ(col.Width(), 8);
}

std::vector<int64_t> Values(c4_ColOfInts& col) {
  std::vector<int64_t> v;
  for (int r = 0; r < col.RowCount(); ++r) v.push_back(col.GetLong(r));
  return v;
}

TEST(ColOfInts, WidensAndRepacksAsValuesGrow) {
  c4_ColOfInts col;
  uint8_t buf[4];
  col.InsertItems(0, Value32(0, buf), 10);
  EXPECT_EQ(col.Width(), 0);
  EXPECT_EQ(col.Size(), 0);
  col.SetInt(3, 0);  // fits width 0: no bytes
  EXPECT_EQ(col.Size(), 0);

  const struct {
    int row;
    int32_t value;
    int width;
  } steps[] = {{3, 1, 1}, {4, 3, 2}, {5, 9, 4}, {6, -1, 8}, {7, 200, 16}, {8, -70000, 32}};
  std::vector<int64_t> expect(10, 0);
  for (const auto& s : steps) {
    col.SetInt(s.row, s.value);
    expect[s.row] = s.value;
    EXPECT_EQ(col.Width(), s.width) << s.value;
    EXPECT_EQ(col.Size(), c4_ColOfInts::SizeFor(10, s.width, false));
    EXPECT_EQ(Values(col), expect);
  }
  col.SetInt(8, 0);  // never narrows by itself
  EXPECT_EQ(col.Width(), 32);
  // A short value is read no further than it goes; the rest counts as 0.
  const uint8_t one = 1;
  col.SetItem(7, c4_Bytes(&one, 1));
  EXPECT_EQ(col.GetInt(7), 1);
  col.SetItem(7, c4_Bytes());
  EXPECT_EQ(col.GetInt(7), 0);
}

TEST(ColOfInts, PaddedColumnsReadBackTheirWidth) {
  const struct {
    int rows;
    int32_t value;
    int width, size;
  } cases[] = {{1, 1, 1, 3}, {2, 9, 4, 1}, {3, 2, 2, 1}, {4, 1, 1, 5}};
  for (const auto& c : cases) {
    c4_ColOfInts col;
    uint8_t buf[4];
    col.InsertItems(0, Value32(0, buf), c.rows);
    col.SetInt(c.rows - 1, c.value);
    ASSERT_EQ(col.Width(), c.width);
    col.FixSize(true);
    EXPECT_EQ(col.Size(), c.size);

    c4_Bytes bytes;
    col.ReadRange(0, col.Size(), bytes, true);
    c4_ColOfInts back;
    back.InsertBytes(0, bytes.Size());
    back.WriteRange(0, bytes);
    back.SetRowCount(c.rows);
    EXPECT_EQ(back.Width(), c.width);
    EXPECT_EQ(back.GetInt(c.rows - 1), c.value);
  }
}

TEST(ColOfInts, InsertInsideASubByteColumnKeepsNeighbours) {
  c4_ColOfInts col;
  uint8_t buf[4];
  col.InsertItems(0, Value32(0, buf), 12);
  std::vector<int64_t> expect;
  for (int r = 0; r < 12; ++r) {
    int32_t v = (r * 7 + 1) % 2;
    col.SetInt(r, v);
    expect.push_back(v);
  }
  ASSERT_EQ(col.Width(), 1);
  col.InsertItems(5, Value32(1, buf), 3);
  expect.insert(expect.begin() + 5, 3, 1);
  EXPECT_EQ(Values(col), expect);
  EXPECT_EQ(col.Size(), 2);
  col.RemoveItems(2, 9);
  expect.erase(expect.begin() + 2, expect.begin() + 11);
  EXPECT_EQ(Values(col), expect);
  EXPECT_EQ(col.Size(), 1);
}

// Random inserts, removals and writes with values that grow over time,
// checked against a vector; now and then the column is saved padded and
// read back from its bytes and row count alone.
void RunModel(c4_ColOfInts& col, int itemSize, int steps, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int64_t> model;
  std::set<int> widthsRead;  // widths at which the run readers were checked
  auto value = [&](int step) -> int64_t {
    static const int kBits[] = {1, 2, 4, 7, 15, 31, 63};
    int phase = std::min(6, step * 7 / steps + static_cast<int>(rng() % 2));
    if (itemSize == 4 && phase == 6) phase = 5;
    int bits = kBits[rng() % (phase + 1)];
    int64_t v = static_cast<int64_t>(rng() & ((uint64_t{1} << bits) - 1));
    if (bits > 4 && rng() % 2) v = ~v;
    if (rng() % 4 == 0) v = 0;
    return v;
  };
  auto bytesOf = [&](int64_t v, uint8_t (&buf)[8]) {
    if (itemSize == 8) {
      std::memcpy(buf, &v, 8);
    } else {
      int32_t v32 = static_cast<int32_t>(v);
      std::memcpy(buf, &v32, 4);
    }
    return c4_Bytes(buf, itemSize);
  };

  for (int step = 0; step < steps; ++step) {
    int rows = static_cast<int>(model.size());
    int row = static_cast<int>(rng() % (rows + 1));
    uint32_t op = rng() % 10;
    if (rows > 3000) op = 9;
    uint8_t buf[8];
    if (op < 4) {
      int count = 1 + static_cast<int>(rng() % (rng() % 8 ? 8 : 200));
      int64_t v = value(step);
      col.InsertItems(row, bytesOf(v, buf), count);
      model.insert(model.begin() + row, count, v);
    } else if (op < 7 && rows > 0) {
      row = std::min(row, rows - 1);
      int64_t v = value(step);
      col.SetItem(row, bytesOf(v, buf));
      model[row] = v;
    } else if (rows > 0) {
      row = std::min(row, rows - 1);
      int count = std::min(rows - row, 1 + static_cast<int>(rng() % (rng() % 8 ? 6 : 100)));
      col.RemoveItems(row, count);
      model.erase(model.begin() + row, model.begin() + row + count);
    }

    rows = static_cast<int>(model.size());
    ASSERT_EQ(col.RowCount(), rows) << "step " << step;
    ASSERT_GE(col.Size(), c4_ColOfInts::SizeFor(rows, col.Width(), false)) << "step " << step;
    for (int r = std::max(0, row - 3); r < std::min(rows, row + 40); ++r)
      ASSERT_EQ(col.GetLong(r), model[r]) << "step " << step << " row " << r;
    // The run readers, at whatever width the column has now: a range
    // around the change, with ends at any entry within a byte.
    if (rows > 0 && step % 8 == 0) {
      int from = std::max(0, row - static_cast<int>(rng() % 20));
      int to = std::min(rows, row + static_cast<int>(rng() % 600));
      std::vector<int32_t> run(static_cast<size_t>(to - from) + 1, -7);
      col.GetInts(from, to - from, run.data());
      int64_t sum = 0;
      for (int r = from; r < to; ++r) {
        int32_t v = static_cast<int32_t>(model[r]);
        ASSERT_EQ(run[r - from], v) << "step " << step << " width " << col.Width() << " row " << r;
        if (v > 0) sum += v;
      }
      ASSERT_EQ(run[to - from], -7) << "step " << step;  // nothing past the range
      ASSERT_EQ(col.SumPositive(from, to), sum) << "step " << step << " width " << col.Width();
      widthsRead.insert(col.Width());
    }

    if (step % 500 == 499) {
      ASSERT_EQ(Values(col), model) << "step " << step;
      col.FixSize(true);
      c4_Bytes bytes;
      col.ReadRange(0, col.Size(), bytes, true);
      c4_ColOfInts back(col.Persist(), itemSize);
      back.InsertBytes(0, bytes.Size());
      back.WriteRange(0, bytes);
      back.SetRowCount(rows);
      if (rows > 0) {
        ASSERT_EQ(back.Width(), col.Width()) << "step " << step;
      }
      ASSERT_EQ(Values(back), model) << "step " << step;
    }
  }
  EXPECT_GE(col.Width(), itemSize == 8 ? 64 : 32);  // the values did grow
  // Columns of 64-bit values leave width 0 straight for 64 bits.
  std::set<int> widths = itemSize == 8 ? std::set<int>{64} : std::set<int>{1, 2, 4, 8, 16, 32};
  for (int w : widths) EXPECT_TRUE(widthsRead.count(w)) << "width " << w;
}

// The run readers over columns of many segments, with the gap inside the
// range: every width, against the one-entry getter.
TEST(ColOfInts, RunReadersCrossSegmentsAndTheGap) {
  for (int bits : {1, 2, 4, 8, 16, 32}) {
    c4_ColOfInts col(nullptr, 4);
    std::mt19937 rng(bits);
    int32_t top = bits >= 32 ? INT32_MAX : (1 << (bits < 8 ? bits : bits - 1)) - 1;
    col.InsertItems(0, c4_Bytes(), 70000);
    for (int r = 0; r < 70000; ++r) col.SetInt(r, static_cast<int32_t>(rng() % (uint32_t(top) + 1)));
    if (bits >= 8) col.SetInt(5, -top);  // signed entries: negatives are left out of sums
    ASSERT_EQ(col.Width(), bits);
    // Opens the gap in the middle of the column, mid-byte for sub-byte widths.
    col.InsertItems(33333, c4_Bytes(), 3);
    col.SetInt(33334, 1);
    int rows = col.RowCount();
    std::vector<int32_t> run(rows);
    for (int from : {0, 1, 33330, 40001}) {
      int to = rows - (from % 7);
      col.GetInts(from, to - from, run.data());
      int64_t sum = 0;
      for (int r = from; r < to; ++r) {
        int32_t v = col.GetInt(r);
        ASSERT_EQ(run[r - from], v) << "bits " << bits << " row " << r;
        if (v > 0) sum += v;
      }
      EXPECT_EQ(col.SumPositive(from, to), sum) << "bits " << bits << " from " << from;
    }
  }
}

TEST(ColOfIntsModel, Int32Values) {
  c4_ColOfInts col(nullptr, 4);
  RunModel(col, 4, 100000, 11);
}

TEST(ColOfIntsModel, Int64Values) {
  c4_ColOfInts col(nullptr, 8);
  RunModel(col, 8, 100000, 12);
}

TEST(ColOfIntsModel, ReversedByteOrder) {
  c4_StreamStrategy strategy(0);
  strategy.swapBytes = true;
  c4_Persist persist(strategy, false, kModeReadOnly);
  for (int itemSize : {4, 8}) {
    c4_ColOfInts col(&persist, itemSize);
    RunModel(col, itemSize, 20000, 13 + itemSize);
  }
}

TEST(ColOfInts, ReversedEntriesAreStoredSwapped) {
  c4_StreamStrategy strategy(0);
  strategy.swapBytes = true;
  c4_Persist persist(strategy, false, kModeReadOnly);
  c4_ColOfInts swapped(&persist);
  c4_ColOfInts native;
  uint8_t buf[4];
  for (c4_ColOfInts* col : {&swapped, &native}) {
    col->InsertItems(0, Value32(0, buf), 2);
    col->SetInt(0, 0x0102);
    col->SetInt(1, -2);
    ASSERT_EQ(col->Width(), 16);
  }
  c4_Bytes raw;
  swapped.ReadRange(0, 4, raw, true);
  const uint8_t bigEndian[4] = {0x01, 0x02, 0xFF, 0xFE};
  EXPECT_EQ(raw, c4_Bytes(bigEndian, 4));
  EXPECT_EQ(Values(swapped), Values(native));

  // Flipping a native column gives the bytes the reversed accessors read.
  native.FlipEntries();
  c4_Bytes flipped;
  native.ReadRange(0, 4, flipped, true);
  EXPECT_EQ(flipped, raw);
  native.FlipEntries();
  EXPECT_EQ(native.GetInt(0), 0x0102);
}

TEST(ColOfInts, SixtyFourBitValuesAreNeverCutTo32Bits) {
  const int64_t big = (int64_t{1} << 40) + 3;
  c4_ColOfInts col(nullptr, 8);
  uint8_t zero[8] = {};
  col.InsertItems(0, c4_Bytes(zero, 8), 3);
  EXPECT_EQ(col.Width(), 0);
  col.SetLong(1, int64_t{1} << 32);  // low 32 bits zero
  EXPECT_EQ(col.Width(), 64);
  EXPECT_EQ(col.Size(), 24);
  EXPECT_EQ(Values(col), (std::vector<int64_t>{0, int64_t{1} << 32, 0}));

  // A column that came out narrower (from a damaged size) widens to 64.
  c4_ColOfInts narrow(nullptr, 8);
  narrow.InsertBytes(0, 3, true);
  narrow.SetRowCount(3);
  ASSERT_EQ(narrow.Width(), 8);
  narrow.SetLong(2, big);
  EXPECT_EQ(narrow.Width(), 64);
  EXPECT_EQ(Values(narrow), (std::vector<int64_t>{0, 0, big}));
}

TEST(ColOfInts, DamagedSizesStayInsideTheirBytes) {
  // Each column is read in place from a buffer of exactly its bytes, so any
  // read past them would leave the allocation.
  const struct {
    int rows, bytes, width;
  } cases[] = {
      {3, 10, 16},      // 26 bits: the widest width that fits
      {9, 7, 4},        // 6 bits
      {1, 100, 64},     // 800 bits
      {2, 6, 0},        // table entries no writer produces
      {5, 4, 0},
      {100000, 10, 0},  // less than a bit per row
  };
  for (const auto& c : cases) {
    c4_StreamStrategy strategy(8 + c.bytes);
    std::vector<uint8_t> junk(c.bytes, 0xA5);
    strategy.WriteAt(8, junk.data(), c.bytes);
    c4_Persist persist(strategy, false, kModeReadOnly);
    c4_ColOfInts col(&persist);
    col.SetPlace(8, c.bytes);
    col.SetRowCount(c.rows);
    ASSERT_TRUE(col.InMappedFile());
    EXPECT_EQ(col.Width(), c.width) << c.rows << "/" << c.bytes;
    for (int r = 0; r < c.rows; ++r) col.GetItem(r);
    col.SetInt(c.rows - 1, 123456);
    EXPECT_EQ(col.GetInt(c.rows - 1), 123456);
    // A width-0 column reads 0 everywhere, and its damaged bytes do not
    // turn into values when it widens.
    if (c.width == 0) {
      for (int r = 0; r + 1 < c.rows; ++r) ASSERT_EQ(col.GetInt(r), 0) << c.rows << "/" << r;
    }
    EXPECT_EQ(std::vector<uint8_t>(strategy.Buffer() + 8, strategy.Buffer() + 8 + c.bytes), junk);
  }
}

}  // namespace
