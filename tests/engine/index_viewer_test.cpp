// Index viewers (read-only, hash, blocked, ordered, indexed): the layouts of
// the hash map and the block table, key uniqueness and order, and each
// viewer kept consistent with a simple model under random changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/storage.h"
#include "views/hash_viewer.h"
#include "views/view_ops.h"

namespace {

const c4_Property kA('I', "a");
const c4_Property kB('S', "b");
const c4_Property kH('I', "_H");
const c4_Property kR('I', "_R");
const c4_Property kBlock('V', "_B");

c4_View Columns(std::initializer_list<c4_Property> props) {
  c4_View v;
  for (const c4_Property& p : props) v.AddProperty(p);
  return v;
}

c4_Row Row(int a, const std::string& b) {
  c4_Row row;
  row[kA].SetInt(a);
  row[kB].SetString(b.c_str());
  return row;
}

c4_Row Key(int a) {
  c4_Row row;
  row[kA].SetInt(a);
  return row;
}

int IntAt(const c4_View& v, int row, const c4_Property& p = kA) { return v[row][p].GetInt(); }
std::string StrAt(const c4_View& v, int row) { return v[row][kB].GetString(); }

std::string AValues(const c4_View& v) {
  std::string s;
  for (int i = 0; i < v.GetSize(); ++i) s += (i ? " " : "") + std::to_string(IntAt(v, i));
  return s;
}

// Checks the hash map's layout against its parent: a power-of-two table
// with its polynomial, every parent row in exactly one slot under its key's
// slot chain, and the deleted count right.
void CheckMap(const c4_View& parent, const c4_View& map) {
  int c = map.GetSize() - 1;
  ASSERT_GE(c, 4);
  ASSERT_EQ(c & (c - 1), 0);
  EXPECT_EQ(IntAt(map, c, kH), c4_HashViewer::Polynomial(c));
  std::vector<int> seen(parent.GetSize(), 0);
  int deleted = 0;
  for (int s = 0; s < c; ++s) {
    int r = IntAt(map, s, kR), h = IntAt(map, s, kH);
    if (r >= 0) {
      ASSERT_LT(r, parent.GetSize());
      ++seen[r];
      EXPECT_NE(h, 0);
    } else if (h < 0) {
      ++deleted;
    } else {
      EXPECT_EQ(h, 0);
    }
  }
  for (int r = 0; r < parent.GetSize(); ++r) EXPECT_EQ(seen[r], 1) << "row " << r;
  EXPECT_EQ(IntAt(map, c, kR), deleted);
  EXPECT_LT(3 * (parent.GetSize() + deleted), 2 * c);
}

TEST(ReadOnly, RefusesChangesAndNarrowsThroughItsParent) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  for (int k : {5, 3, 9}) hash.Add(Row(k, "v" + std::to_string(k)));
  c4_View ro = c4_ReadOnly(hash);
  EXPECT_EQ(ro.Find(Key(9)), 2);
  EXPECT_EQ(ro.Find(Key(4)), -1);
  int first = 0, count = 3;
  EXPECT_EQ(ro.RestrictSearch(Key(3), first, count), 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(count, 1);
  ro[0][kB].SetString("no");
  ro.Add(Row(1, "no"));
  ro.RemoveAt(0);
  EXPECT_EQ(AValues(parent), "5 3 9");
  EXPECT_EQ(StrAt(parent, 0), "v5");
}

TEST(Hash, EmptyParentGetsTheSmallestTable) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  ASSERT_EQ(map.GetSize(), 5);
  EXPECT_EQ(map.NthProperty(0).Name(), std::string("_R"));  // _R first, then _H
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(IntAt(map, s, kR), -1);
    EXPECT_EQ(IntAt(map, s, kH), 0);
  }
  EXPECT_EQ(IntAt(map, 4, kH), 7);
  EXPECT_EQ(IntAt(map, 4, kR), 0);
  EXPECT_EQ(hash.GetSize(), 0);
  EXPECT_EQ(hash.Find(Key(1)), -1);
}

TEST(Hash, TableGrowsAtTwoThirds) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  const int slotsAfter[] = {4, 4, 8, 8, 8, 16, 16, 16, 16, 16, 32};
  for (int i = 0; i < 11; ++i) {
    hash.Add(Row(i * 7, "x"));
    EXPECT_EQ(map.GetSize() - 1, slotsAfter[i]) << "after row " << i + 1;
  }
  CheckMap(parent, map);
  // Shrinks again when fewer than a third of the slots are used.
  hash.RemoveAt(0, 9);
  EXPECT_LE(map.GetSize() - 1, 8);
  CheckMap(parent, map);
}

TEST(Hash, SlotAndHashOfAnIntegerKey) {
  // Pins the row hash: key 1 is the bytes 01 00 00 00.
  uint32_t x = 1u << 7;
  for (uint8_t byte : {1, 0, 0, 0}) x = (x * 1000003u) ^ byte;
  x ^= 4u;
  int32_t h = static_cast<int32_t>(x ^ 0u);
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  hash.Add(Row(1, "one"));
  int slot = static_cast<int>(~static_cast<uint32_t>(h) & 3u);
  EXPECT_EQ(IntAt(map, slot, kH), h);
  EXPECT_EQ(IntAt(map, slot, kR), 0);
}

TEST(Hash, KeysStayUnique) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  for (int k : {1, 2, 3}) hash.Add(Row(k, "first"));
  // An existing key overwrites its row; the size stays.
  hash.InsertAt(0, Row(2, "second"));
  EXPECT_EQ(AValues(parent), "1 2 3");
  EXPECT_EQ(StrAt(parent, 1), "second");
  // Giving a row another row's key removes the other row.
  hash[2][kA].SetInt(1);
  EXPECT_EQ(AValues(parent), "2 1");
  EXPECT_EQ(StrAt(parent, 1), "first");
  EXPECT_EQ(hash.Find(Key(1)), 1);
  EXPECT_EQ(hash.Find(Key(3)), -1);
  // The inserted row's key is taken by property, whatever the row's
  // column order.
  c4_Row swapped;
  swapped[kB].SetString("third");
  swapped[kA].SetInt(2);
  hash.Add(swapped);
  EXPECT_EQ(AValues(parent), "2 1");
  EXPECT_EQ(StrAt(parent, 0), "third");
  CheckMap(parent, map);
}

TEST(Hash, CollidingLongKeysAreBothFound) {
  // Values over 200 bytes are hashed by their first and last 100 bytes only.
  const c4_Property kS('S', "s");
  c4_View parent = Columns({kS, kA});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  std::string a(300, 'x'), b(300, 'x');
  b[150] = 'y';
  for (const std::string* s : {&a, &b}) {
    c4_Row row;
    row[kS].SetString(s->c_str());
    hash.Add(row);
  }
  ASSERT_EQ(hash.GetSize(), 2);
  EXPECT_EQ(IntAt(map, map.GetSize() - 1, kR), 0);
  int used = 0;
  int32_t hashes[2];
  for (int s = 0; s < map.GetSize() - 1; ++s)
    if (IntAt(map, s, kR) >= 0) hashes[used++] = IntAt(map, s, kH);
  ASSERT_EQ(used, 2);
  EXPECT_EQ(hashes[0], hashes[1]);
  for (int i = 0; i < 2; ++i) {
    c4_Row key;
    key[kS].SetString(i ? b.c_str() : a.c_str());
    EXPECT_EQ(hash.Find(key), i);
  }
}

TEST(Hash, KeyRowsAreReadByPosition) {
  const c4_Property kC('I', "c");
  c4_View parent = Columns({kA, kC, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map, 2);
  c4_Row row;
  row[kA].SetInt(1);
  row[kC].SetInt(2);
  hash.Add(row);
  c4_Row same;
  same[kA].SetInt(1);
  same[kC].SetInt(2);
  c4_Row reversed;
  reversed[kC].SetInt(2);
  reversed[kA].SetInt(1);
  EXPECT_EQ(hash.Find(same), 0);
  EXPECT_EQ(hash.Find(reversed), -1);
  // A key row without all key properties is not narrowed: a plain search.
  EXPECT_EQ(hash.Find(Key(1)), 0);
}

TEST(Hash, StoredMapIsReusedAndADamagedOneRebuilt) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  {
    c4_View hash = c4_Hash(parent, map);
    for (int k = 0; k < 20; ++k) hash.Add(Row(k * 3, "v"));
  }
  c4_View before = map.Duplicate();
  c4_View again = c4_Hash(parent, map);
  EXPECT_EQ(map.Compare(before), 0);
  EXPECT_EQ(again.Find(Key(27)), 9);
  // A map whose polynomial does not fit its size, or whose every slot is
  // taken, is rebuilt rather than trusted.
  map[map.GetSize() - 1][kH].SetInt(12345);
  c4_View rebuilt = c4_Hash(parent, map);
  CheckMap(parent, map);
  EXPECT_EQ(rebuilt.Find(Key(27)), 9);
  for (int s = 0; s < map.GetSize() - 1; ++s) {
    map[s][kR].SetInt(0);
    map[s][kH].SetInt(1);
  }
  c4_View full = c4_Hash(parent, map);  // reused (it looks complete): must not hang
  EXPECT_EQ(full.Find(Key(27)), -1);
  EXPECT_EQ(full.Find(Key(0)), -1);
  full.Add(Row(100, "new"));  // no free slot: the map is rebuilt
  CheckMap(parent, map);
  EXPECT_EQ(full.Find(Key(100)), 20);
  // A map emptied behind the viewer's back is rebuilt before use.
  map.SetSize(0);
  EXPECT_EQ(full.Find(Key(27)), 9);
  CheckMap(parent, map);
}

TEST(Hash, FollowsAModelUnderRandomChanges) {
  c4_View parent = Columns({kA, kB});
  c4_View map;
  c4_View hash = c4_Hash(parent, map);
  std::vector<std::pair<int, std::string>> model;  // parent rows in order
  std::mt19937 rng(7);
  auto find = [&](int key) {
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].first == key) return static_cast<int>(i);
    return -1;
  };
  for (int op = 0; op < 3000; ++op) {
    int size = static_cast<int>(model.size());
    int kind = rng() % 10;
    int key = rng() % 150;
    std::string val = std::to_string(op);
    if (kind < 5 || size == 0) {
      int pos = rng() % (size + 1);
      hash.InsertAt(pos, Row(key, val));
      int at = find(key);
      if (at >= 0)
        model[at].second = val;
      else
        model.insert(model.begin() + pos, {key, val});
    } else if (kind < 8) {
      int pos = rng() % size;
      int count = 1 + rng() % std::min(size - pos, 3);
      hash.RemoveAt(pos, count);
      model.erase(model.begin() + pos, model.begin() + pos + count);
    } else if (kind < 9) {
      int row = rng() % size;
      hash[row][kB].SetString(val.c_str());
      model[row].second = val;
    } else {
      int row = rng() % size;
      hash[row][kA].SetInt(key);
      int other = find(key);
      model[row].first = key;
      if (other >= 0 && other != row) model.erase(model.begin() + other);
    }
    ASSERT_EQ(parent.GetSize(), static_cast<int>(model.size())) << "op " << op;
    if (op % 100 == 99) {
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(IntAt(parent, i), model[i].first) << "op " << op;
        ASSERT_EQ(StrAt(parent, i), model[i].second) << "op " << op;
      }
      for (int k = 0; k < 150; ++k) ASSERT_EQ(hash.Find(Key(k)), find(k)) << "key " << k;
      CheckMap(parent, map);
    }
  }
}

// A storage with a block table of rows (a, b).
struct Blocks {
  c4_Storage storage;
  c4_View table = storage.ViewAs("blocks[_B[a:I,b:S]]");

  int BlockSize(int i) const { return table[i][kBlock].GetView().GetSize(); }
  int NumSeparators() const { return BlockSize(table.GetSize() - 1); }
};

// One removal of many rows from a hashed view leaves the map exactly as
// removing them one at a time does (shrinking on the way included), over a
// plain table, a viewer that takes the rows in one go (another hashed view)
// and a blocked view (which sees each row go on its own); and a whole
// table of a few thousand rows, removed at once, leaves a sound map.
TEST(Hash, RemovingManyRowsMatchesRemovingThemOneByOne) {
  enum Parent { kPlain, kHashed, kBlocked };
  struct Case { int rows, pos, count; Parent parent; };
  const Case cases[] = {{10, 0, 10, kPlain},   {10, 3, 4, kPlain},     {40, 5, 30, kPlain},
                        {40, 39, 1, kPlain},   {100, 0, 90, kPlain},   {40, 5, 30, kHashed},
                        {100, 2, 97, kHashed}, {100, 2, 97, kBlocked}, {1200, 10, 1100, kBlocked},
                        {4000, 0, 4000, kPlain}, {4000, 1, 3998, kHashed}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rows " + std::to_string(c.rows) + " at " + std::to_string(c.pos) + " count " +
                 std::to_string(c.count) + " parent " + std::to_string(c.parent));
    const bool compare = c.rows <= 1200;
    Blocks blocksA, blocksB;
    c4_View tableA = Columns({kA, kB}), tableB = Columns({kA, kB});
    c4_View innerA, innerB;
    auto parentOf = [&](c4_View& table, c4_View& inner, Blocks& blocks) {
      if (c.parent == kHashed) return c4_Hash(table, inner);
      if (c.parent == kBlocked) return c4_Blocked(blocks.table);
      return table;
    };
    c4_View parentA = parentOf(tableA, innerA, blocksA);
    c4_View parentB = parentOf(tableB, innerB, blocksB);
    c4_View mapA, mapB;
    c4_View a = c4_Hash(parentA, mapA), b = c4_Hash(parentB, mapB);
    for (int i = 0; i < c.rows; ++i) {
      a.Add(Row((i * 37) % 1000003, "x"));
      if (compare) b.Add(Row((i * 37) % 1000003, "x"));
    }
    a.RemoveAt(c.pos, c.count);
    CheckMap(parentA, mapA);
    EXPECT_EQ(parentA.GetSize(), c.rows - c.count);
    if (c.parent == kHashed) CheckMap(tableA, innerA);
    if (!compare) continue;
    for (int k = 0; k < c.count; ++k) b.RemoveAt(c.pos, 1);
    ASSERT_EQ(mapA.GetSize(), mapB.GetSize());
    for (int s = 0; s < mapA.GetSize(); ++s) {
      EXPECT_EQ(IntAt(mapA, s, kR), IntAt(mapB, s, kR)) << "slot " << s;
      EXPECT_EQ(IntAt(mapA, s, kH), IntAt(mapB, s, kH)) << "slot " << s;
    }
    EXPECT_EQ(AValues(parentA), AValues(parentB));
    if (c.parent == kBlocked) {
      ASSERT_EQ(blocksA.table.GetSize(), blocksB.table.GetSize());
      for (int i = 0; i < blocksA.table.GetSize(); ++i)
        EXPECT_EQ(blocksA.BlockSize(i), blocksB.BlockSize(i)) << "block " << i;
    }
  }
}

TEST(Blocked, EmptyTableGetsOneBlockAndSeparators) {
  Blocks b;
  c4_View v = c4_Blocked(b.table);
  EXPECT_EQ(b.table.GetSize(), 2);
  EXPECT_EQ(v.GetSize(), 0);
  EXPECT_EQ(v.NumProperties(), 2);
}

TEST(Blocked, FreeTableGetsItsBlockColumn) {
  c4_View table;
  c4_View v = c4_Blocked(table);
  ASSERT_EQ(table.GetSize(), 2);
  EXPECT_EQ(table.NthProperty(0).Type(), 'V');
  v.Add(Row(1, "x"));
  EXPECT_EQ(v.GetSize(), 1);
  EXPECT_EQ(table[0][kBlock].GetView().GetSize(), 1);
}

TEST(Blocked, AppendingFillsBlocksOf999) {
  Blocks b;
  c4_View v = c4_Blocked(b.table);
  for (int i = 0; i < 2500; ++i) v.Add(Row(i, "r"));
  ASSERT_EQ(b.table.GetSize(), 4);
  EXPECT_EQ(b.BlockSize(0), 999);
  EXPECT_EQ(b.BlockSize(1), 999);
  EXPECT_EQ(b.BlockSize(2), 500);
  c4_View seps = b.table[3][kBlock].GetView();
  ASSERT_EQ(seps.GetSize(), 2);
  EXPECT_EQ(IntAt(seps, 0), 999);
  EXPECT_EQ(IntAt(seps, 1), 1999);
  ASSERT_EQ(v.GetSize(), 2500);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(IntAt(v, i), i);
  // A range across separator 0 takes it along with rows on both sides.
  v.RemoveAt(990, 20);
  EXPECT_EQ(v.GetSize(), 2480);
  EXPECT_EQ(IntAt(v, 989), 989);
  EXPECT_EQ(IntAt(v, 990), 1010);
  // Block 2 falls below 500 and merges with block 1; the result is above
  // 1000 rows and is split again in half.
  v.RemoveAt(2000, 480);
  EXPECT_EQ(b.table.GetSize(), 4);
  EXPECT_EQ(b.BlockSize(1), 504);
  ASSERT_EQ(v.GetSize(), 2000);
  EXPECT_EQ(IntAt(v, 1999), 2019);
  // Writes land in the block (or separator) holding the row.
  v[999][kB].SetString("sep?");
  v[1500][kB].SetString("mid");
  EXPECT_EQ(StrAt(v, 999), "sep?");
  EXPECT_EQ(StrAt(v, 1500), "mid");
}

TEST(Blocked, SmallBlocksMerge) {
  Blocks b;
  c4_View v = c4_Blocked(b.table);
  for (int i = 0; i < 1200; ++i) v.Add(Row(i, "r"));
  ASSERT_EQ(b.table.GetSize(), 3);
  v.RemoveAt(0, 600);  // block 0 keeps 399 rows: merged with separator and block 1
  EXPECT_EQ(b.table.GetSize(), 2);
  EXPECT_EQ(b.BlockSize(0), 600);
  EXPECT_EQ(b.NumSeparators(), 0);
  EXPECT_EQ(IntAt(v, 0), 600);
  EXPECT_EQ(IntAt(v, 599), 1199);
}

TEST(Blocked, TableChangedBehindTheViewerIsRefitted) {
  Blocks b;
  c4_View one = c4_Blocked(b.table);
  c4_View two = c4_Blocked(b.table);
  for (int i = 0; i < 1500; ++i) one.Add(Row(i, "r"));
  // The second viewer's offsets are stale; its changes must still land
  // inside the blocks.
  two.RemoveAt(0, 1200);
  ASSERT_EQ(two.GetSize(), 300);
  EXPECT_EQ(IntAt(two, 0), 1200);
  b.table[0][kBlock].GetView().RemoveAt(0, 100);  // directly
  // A stale position past the end is refused; the offsets are refitted.
  one.Add(Row(-1, "stale"));
  EXPECT_EQ(one.GetSize(), 200);
  one.Add(Row(-2, "end"));
  ASSERT_EQ(one.GetSize(), 201);
  EXPECT_EQ(IntAt(one, 0), 1300);
  EXPECT_EQ(IntAt(one, 200), -2);
}

TEST(Blocked, BulkInsertIsCutIntoBlocks) {
  Blocks b;
  c4_View v = c4_Blocked(b.table);
  v.InsertAt(0, Row(1, "bulk"), 4500);
  EXPECT_EQ(v.GetSize(), 4500);
  int z = b.table.GetSize() - 1;
  EXPECT_EQ(b.NumSeparators(), z - 1);
  for (int i = 0; i < z; ++i) EXPECT_LE(b.BlockSize(i), 1001) << "block " << i;
}

TEST(Blocked, FollowsAModelUnderRandomChanges) {
  Blocks b;
  c4_View v = c4_Blocked(b.table);
  std::vector<int> model;
  std::mt19937 rng(11);
  int next = 0;
  v.InsertAt(0, Row(0, ""), 3000);
  model.assign(3000, 0);
  for (int i = 0; i < 3000; ++i) {
    v[i][kA].SetInt(next);
    model[i] = next++;
  }
  for (int op = 0; op < 3000; ++op) {
    int size = static_cast<int>(model.size());
    int kind = rng() % 10;
    if (kind < 5 || size == 0) {
      int pos = rng() % (size + 1);
      int count = rng() % 8 == 0 ? 1 + rng() % 300 : 1;
      v.InsertAt(pos, Row(next, ""), count);
      model.insert(model.begin() + pos, count, next++);
    } else if (kind < 9) {
      int pos = rng() % size;
      int count = 1 + rng() % std::min(size - pos, rng() % 6 == 0 ? 1500 : 3);
      v.RemoveAt(pos, count);
      model.erase(model.begin() + pos, model.begin() + pos + count);
    } else {
      int row = rng() % size;
      v[row][kA].SetInt(next);
      model[row] = next++;
    }
    ASSERT_EQ(v.GetSize(), static_cast<int>(model.size())) << "op " << op;
    if (op % 50 == 49) {
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(IntAt(v, i), model[i]) << "op " << op;
      int z = b.table.GetSize() - 1;
      ASSERT_EQ(b.NumSeparators(), z - 1);
      for (int i = 0; i < z; ++i) ASSERT_LE(b.BlockSize(i), 1001) << "op " << op;
    }
  }
  // A new viewer recomputes the offsets from the stored blocks.
  c4_View again = c4_Blocked(b.table);
  ASSERT_EQ(again.GetSize(), static_cast<int>(model.size()));
  for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(IntAt(again, i), model[i]);
}

TEST(Ordered, RowsGoToTheirKeysPlace) {
  c4_View parent = Columns({kA, kB});
  c4_View v = c4_Ordered(parent);
  for (int k : {5, 1, 9, 3}) v.InsertAt(0, Row(k, "v"));
  EXPECT_EQ(AValues(parent), "1 3 5 9");
  v.Add(Row(3, "dup"));  // overwrites
  EXPECT_EQ(AValues(parent), "1 3 5 9");
  EXPECT_EQ(StrAt(parent, 1), "dup");
  EXPECT_EQ(v.Find(Key(9)), 3);
  EXPECT_EQ(v.Find(Key(4)), -1);
  v[0][kA].SetInt(7);  // moves
  EXPECT_EQ(AValues(parent), "3 5 7 9");
  v[0][kA].SetInt(9);  // merges with the row holding 9
  EXPECT_EQ(AValues(parent), "5 7 9");
  EXPECT_EQ(StrAt(parent, 2), "dup");
  v[0][kB].SetString("x");  // not a key: stays
  EXPECT_EQ(StrAt(parent, 0), "x");
  v.RemoveAt(0);
  EXPECT_EQ(AValues(parent), "7 9");
}

// What a caller learns of a sequence without knowing its type: whether it
// is a stored table, and the key order an ordered view keeps.
TEST(Ordered, SequencesTellTheirKeyOrderAndWhetherTheyAreStored) {
  c4_View parent = Columns({kA, kB});
  for (int k : {30, 10, 20}) parent.Add(Row(k, "p"));
  c4_View ordered = c4_Ordered(Columns({kA, kB}));
  for (int k : {30, 10, 20}) ordered.Add(Row(k, "o"));
  c4_View hashed = c4_Hash(Columns({kA, kB}), Columns({kH, kR}), 1);
  EXPECT_TRUE(parent.Sequence()->IsStoredTable());
  for (const c4_View& v : {ordered, hashed, c4_SortOn(parent, Columns({kA}))}) {
    EXPECT_FALSE(v.Sequence()->IsStoredTable());
  }
  EXPECT_EQ(ordered.Sequence()->NumOrderedKeys(), 1);
  EXPECT_EQ(hashed.Sequence()->NumOrderedKeys(), 0);
  EXPECT_EQ(parent.Sequence()->NumOrderedKeys(), 0);
  int found = -1;
  // Rows 10 20 30: a key's place is the first row not before it.
  const std::pair<int, std::pair<int, int>> cases[] = {
      {5, {0, 0}}, {10, {0, 1}}, {15, {1, 0}}, {30, {2, 1}}, {31, {3, 0}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ordered.Sequence()->PlaceOfKey(&Key(c.first), found), c.second.first) << c.first;
    EXPECT_EQ(found, c.second.second) << c.first;
  }
  // Without the key property the key has no place; nor in a table that
  // keeps no order.
  c4_Row noKey;
  noKey[kB].SetString("x");
  EXPECT_EQ(ordered.Sequence()->PlaceOfKey(&noKey, found), -1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(parent.Sequence()->PlaceOfKey(&Key(10), found), -1);
  EXPECT_EQ(hashed.Sequence()->PlaceOfKey(&Key(10), found), -1);
}

TEST(Ordered, SearchComparesTheKeysAlone) {
  const c4_Property kN('I', "n");
  c4_View parent = Columns({kA, kN});
  c4_View v = c4_Ordered(parent);
  c4_Row row;
  row[kA].SetInt(4);
  row[kN].SetInt(-8);  // below the key row's default for n
  v.Add(row);
  EXPECT_EQ(v.Find(Key(4)), 0);
}

TEST(Ordered, FollowsAModelUnderRandomChanges) {
  c4_View parent = Columns({kA, kB});
  c4_View v = c4_Ordered(parent);
  std::map<int, std::string> model;
  std::mt19937 rng(5);
  for (int op = 0; op < 3000; ++op) {
    int size = static_cast<int>(model.size());
    int kind = rng() % 10;
    int key = rng() % 200;
    std::string val = std::to_string(op);
    if (kind < 5 || size == 0) {
      v.InsertAt(rng() % (size + 1), Row(key, val));
      model[key] = val;
    } else if (kind < 8) {
      int pos = rng() % size;
      v.RemoveAt(pos);
      model.erase(std::next(model.begin(), pos));
    } else {
      int pos = rng() % size;
      auto it = std::next(model.begin(), pos);
      std::string old = it->second;
      v[pos][kA].SetInt(key);
      model.erase(it);
      model[key] = old;
    }
    ASSERT_EQ(parent.GetSize(), static_cast<int>(model.size())) << "op " << op;
    if (op % 100 == 99) {
      int i = 0;
      for (auto& kv : model) {
        ASSERT_EQ(IntAt(parent, i), kv.first) << "op " << op;
        ASSERT_EQ(StrAt(parent, i), kv.second) << "op " << op;
        ++i;
      }
    }
  }
}

TEST(Indexed, MapListsRowsInIndexOrderAndFollowsRemovals) {
  c4_View parent = Columns({kA, kB});
  for (int k : {30, 10, 20, 40}) parent.Add(Row(k, "v"));
  const c4_Property kIdx('I', "idx");
  c4_View map(kIdx);
  c4_View v = c4_Indexed(parent, map, c4_View(kA));
  std::string entries;
  for (int i = 0; i < map.GetSize(); ++i) entries += std::to_string(IntAt(map, i, kIdx));
  EXPECT_EQ(entries, "1203");
  // A map of the parent's size is left alone.
  c4_View again = c4_Indexed(parent, map, c4_View(kA));
  EXPECT_EQ(map.GetSize(), 4);
  v.RemoveAt(1);  // parent row 1 (10): its entry goes, later rows shift
  entries.clear();
  for (int i = 0; i < map.GetSize(); ++i) entries += std::to_string(IntAt(map, i, kIdx));
  EXPECT_EQ(entries, "102");
  EXPECT_EQ(AValues(parent), "30 20 40");
  // Writes go to the parent as they are.
  v[0][kA].SetInt(35);
  EXPECT_EQ(AValues(parent), "35 20 40");
}

TEST(Indexed, LookupAndInsertOnASortedParent) {
  c4_View parent = Columns({kA, kB});
  for (int k : {10, 20, 30}) parent.Add(Row(k, "v"));
  c4_View map(c4_Property('I', "idx"));
  c4_View v = c4_Indexed(parent, map, c4_View(kA), true);
  EXPECT_EQ(v.Find(Key(20)), 1);
  EXPECT_EQ(v.Find(Key(25)), -1);
  v.Add(Row(25, "new"));
  v.InsertAt(0, Row(10, "over"));
  EXPECT_EQ(AValues(parent), "10 20 25 30");
  EXPECT_EQ(StrAt(parent, 0), "over");
  // A key row lacking the index property is not narrowed.
  c4_Row other;
  other[kB].SetString("new");
  EXPECT_EQ(v.Find(other), 2);
}

TEST(Indexed, FollowsAModelUnderRandomChanges) {
  c4_View parent = Columns({kA, kB});
  std::map<int, std::string> model;
  for (int k = 0; k < 400; k += 2) {
    parent.Add(Row(k, "v"));
    model[k] = "v";
  }
  const c4_Property kIdx('I', "idx");
  c4_View map(kIdx);
  c4_View v = c4_Indexed(parent, map, c4_View(kA));
  std::vector<int> entries;  // the map: written once, then kept on removals
  for (int i = 0; i < 200; ++i) entries.push_back(i);
  std::mt19937 rng(3);
  for (int op = 0; op < 3000; ++op) {
    int size = static_cast<int>(model.size());
    int kind = rng() % 10;
    int key = rng() % 400;
    std::string val = std::to_string(op);
    if (kind < 4 || size == 0) {
      v.InsertAt(rng() % (size + 1), Row(key, val));
      model[key] = val;
    } else if (kind < 8) {
      int pos = rng() % size;
      int count = 1 + rng() % std::min(size - pos, 3);
      v.RemoveAt(pos, count);
      model.erase(std::next(model.begin(), pos), std::next(model.begin(), pos + count));
      std::vector<int> kept;
      for (int e : entries)
        if (e < pos || e >= pos + count) kept.push_back(e >= pos + count ? e - count : e);
      entries.swap(kept);
    } else {
      int pos = rng() % size;
      v[pos][kB].SetString(val.c_str());
      std::next(model.begin(), pos)->second = val;
    }
    if (op % 100 == 99) {
      ASSERT_EQ(parent.GetSize(), static_cast<int>(model.size())) << "op " << op;
      int i = 0;
      for (auto& kv : model) {
        ASSERT_EQ(IntAt(parent, i), kv.first) << "op " << op;
        ASSERT_EQ(StrAt(parent, i), kv.second) << "op " << op;
        ASSERT_EQ(v.Find(Key(kv.first)), i) << "op " << op;
        ++i;
      }
      ASSERT_EQ(map.GetSize(), static_cast<int>(entries.size())) << "op " << op;
      for (size_t e = 0; e < entries.size(); ++e) ASSERT_EQ(IntAt(map, e, kIdx), entries[e]);
    }
  }
}

}  // namespace
