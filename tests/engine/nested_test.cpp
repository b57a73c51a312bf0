// Nested tables (V columns): insert, set, copy, restructure, move, detach;
// and the memory many small nested tables hold: in proportion to their
// values, not a fixed segment per nested column (the bytes held are counted
// through this executable's own operator new).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "core/column.h"
#include "core/field.h"
#include "core/format_view.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"

namespace {

// Bytes handed out by operator new and not yet given back.
long long gLive = 0;

// Each block carries its size in a header of the strictest alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  gLive += static_cast<long long>(n);
  return static_cast<char*>(p) + kHeader;
}

void Free(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  gLive -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

// Exercises V columns, whose cells are tables themselves, by checking both the values and which
// sequence object holds them. MakeOrders builds a table in which row i has i items, so a row can
// be told by its name and item count, and ExpectOrders checks that whole pattern. The tests change
// such a table and compare Sequence() pointers to tell a nested table that stayed with its row
// from one that was copied. Views held across a change show what becomes of a nested table when
// its row, its column or its root goes away.
const c4_Property pName('S', "name");
const c4_Property pQty('I', "qty");
const c4_Property pItems('V', "items");
const c4_Property pKids('V', "kids");

// A table "orders" with structure name:S,items[name:S,qty:I] and n rows,
// row i holding i items named "i/j" with qty j.
c4_View MakeOrders(int n) {
  c4_View v;
  // The structure is set while the table is empty, so the nested tables get their columns from it
  // and the Add calls below only fill them.
  static_cast<c4_HandlerSeq*>(v.Sequence())
      ->Restructure(c4_Field::ParseStructure("name:S,items[name:S,qty:I]"));
  for (int i = 0; i < n; ++i) {
    c4_Row row;
    row[pName].SetString(std::to_string(i).c_str());
    v.Add(row);
    // GetView gives the row's own table, not a copy, so adding to items changes v. For row 0 the
    // inner loop does not run, but this read still leaves an empty table there.
    c4_View items = v[i][pItems].GetView();
    for (int j = 0; j < i; ++j) {
      c4_Row item;
      item[pName].SetString((std::to_string(i) + "/" + std::to_string(j)).c_str());
      item[pQty].SetInt(j);
      items.Add(item);
    }
  }
  return v;
}

// Returns void because ASSERT_* needs that. A failed ASSERT leaves only this helper, and the
// calling test carries on.
void ExpectOrders(const c4_View& v, int n) {
  ASSERT_EQ(v.GetSize(), n);
  for (int i = 0; i < n; ++i) {
    EXPECT_STREQ(v[i][pName].GetString(), std::to_string(i).c_str());
    c4_View items = v[i][pItems].GetView();
    ASSERT_EQ(items.GetSize(), i) << i;
    for (int j = 0; j < i; ++j) {
      EXPECT_STREQ(items[j][pName].GetString(), (std::to_string(i) + "/" + std::to_string(j)).c_str());
      EXPECT_EQ(items[j][pQty].GetInt(), j);
    }
  }
}

TEST(Nested, TablesFollowTheStructure) {
  c4_View v = MakeOrders(4);
  ExpectOrders(v, 4);
  c4_View items = v[2][pItems].GetView();
  EXPECT_STREQ(items.Description(), "name:S,qty:I");
  auto* nested = static_cast<c4_HandlerSeq*>(items.Sequence());
  EXPECT_EQ(nested->Parent(), v.Sequence());
  // For a V column the item size is a row count, not a byte count: row 3 holds 3 items.
  EXPECT_EQ(v.Sequence()->ItemSize(3, pItems.Id()), 3);
}

TEST(Nested, ReadingMissingTableCreatesEmptyOne) {
  c4_View v;
  v.AddProperty(pItems);
  v.SetSize(2);
  // The cast is valid because items, a V column, is the only column and so sits at index 0.
  // HasSubview looks without creating a table, which GetView would do.
  auto& h = static_cast<c4_FormatV&>(v.Sequence()->HandlerAt(0));
  EXPECT_FALSE(h.HasSubview(0));
  EXPECT_EQ(v[0][pItems].GetView().GetSize(), 0);
  EXPECT_TRUE(h.HasSubview(0));
  EXPECT_FALSE(h.HasSubview(1));
}

TEST(Nested, SetCopiesTheTable) {
  c4_View v = MakeOrders(3);
  c4_View source;
  c4_Row r;
  r[pQty].SetInt(42);
  source.Add(r);
  v[0][pItems].SetView(source);
  source[0][pQty].SetInt(7);  // the copy is independent
  c4_View items = v[0][pItems].GetView();
  ASSERT_EQ(items.GetSize(), 1);
  EXPECT_EQ(items[0][pQty].GetInt(), 42);
  // Setting a row's own table is a no-op; a row's table from another row copies.
  v[0][pItems].SetView(items);
  EXPECT_EQ(v[0][pItems].GetView().Sequence(), items.Sequence());
  v[1][pItems].SetView(v[2][pItems].GetView());
  EXPECT_EQ(v[1][pItems].GetView().GetSize(), 2);
  EXPECT_NE(v[1][pItems].GetView().Sequence(), v[2][pItems].GetView().Sequence());
  // Setting no table leaves the row without one.
  v[2][pItems].SetData(c4_Bytes());
  EXPECT_EQ(v[2][pItems].GetView().GetSize(), 0);
}

TEST(Nested, TableCanBeSetToAnAncestor) {
  c4_View v = MakeOrders(3);
  c4_View inner = v[2][pItems].GetView();
  // Copying the outer table into one of its own rows' tables terminates and
  // takes a snapshot.
  inner[0][pKids].SetView(v);
  // Walks down from the root again instead of using inner, so it shows that the copy landed in v
  // itself. The items structure has no kids column; setting the value added one.
  c4_View kids = v[2][pItems].GetView()[0][pKids].GetView();
  ExpectOrders(kids, 3);
}

TEST(Nested, DuplicateIsDeep) {
  c4_View v = MakeOrders(4);
  c4_View copy = v.Duplicate();
  ExpectOrders(copy, 4);
  copy[3][pItems].GetView()[1][pQty].SetInt(100);
  // Removing item 0 shifts the item just set to 100 from index 1 to index 0, where it is checked
  // below.
  copy[3][pItems].GetView().RemoveAt(0);
  copy[1][pName].SetString("changed");
  ExpectOrders(v, 4);
  EXPECT_EQ(copy[3][pItems].GetView()[0][pQty].GetInt(), 100);
  EXPECT_EQ(v.Compare(copy), -1);  // row 1: "1" sorts before "changed"
}

TEST(Nested, InsertAndRemoveRowsAroundTables) {
  c4_View v = MakeOrders(3);
  c4_View kept = v[2][pItems].GetView();
  v.InsertAt(1, c4_Row(), 2);  // new rows have no tables
  EXPECT_EQ(v[1][pItems].GetView().GetSize(), 0);
  // Two rows inserted at 1 push the old row 2 to row 4, and its table goes along as the same
  // object.
  EXPECT_EQ(v[4][pItems].GetView().Sequence(), kept.Sequence());
  // Inserting a row of the table copies its nested table.
  v.InsertAt(0, v[4]);
  EXPECT_EQ(v[0][pItems].GetView().GetSize(), 2);
  EXPECT_NE(v[0][pItems].GetView().Sequence(), kept.Sequence());
  v.RemoveAt(0, 3);  // the copy, "0" and one new row
  // Before the removal the names were "2", "0", "", "", "1", "2". Dropping the first three leaves
  // "", "1", "2", so the kept table is now at row 2.
  EXPECT_STREQ(v[0][pName].GetString(), "");
  EXPECT_STREQ(v[1][pName].GetString(), "1");
  EXPECT_EQ(v[2][pItems].GetView().Sequence(), kept.Sequence());
}

TEST(Nested, MoveKeepsTheTable) {
  c4_View v = MakeOrders(4);
  c4_Sequence* t3 = v[3][pItems].GetView().Sequence();
  v.Sequence()->Move(3, 0);
  EXPECT_STREQ(v[0][pName].GetString(), "3");
  EXPECT_EQ(v[0][pItems].GetView().Sequence(), t3);
  EXPECT_EQ(v[0][pItems].GetView().GetSize(), 3);
  // The order is now 3, 0, 1, 2, so the last row is the old row 2 with its two items.
  EXPECT_EQ(v[3][pItems].GetView().GetSize(), 2);
}

TEST(Nested, DetachedTableKeepsItsRowsAndValues) {
  c4_View v = MakeOrders(3);
  c4_View held = v[2][pItems].GetView();
  // The reference in held keeps the nested sequence alive, so removing the row only cuts its link
  // to the parent.
  v.RemoveAt(2);
  auto* t = static_cast<c4_HandlerSeq*>(held.Sequence());
  EXPECT_EQ(t->Parent(), nullptr);
  EXPECT_EQ(held.Description(), nullptr);  // no structure any more
  ASSERT_EQ(held.GetSize(), 2);
  EXPECT_EQ(held[1][pQty].GetInt(), 1);
  EXPECT_STREQ(held[0][pName].GetString(), "2/0");
  held[0][pQty].SetInt(5);  // still a working in-memory table
  EXPECT_EQ(held[0][pQty].GetInt(), 5);
}

TEST(Nested, HeldTableOutlivesItsRoot) {
  c4_View held;
  {
    c4_View v = MakeOrders(3);
    // v goes away at the closing brace while held still refers to the table of row 1.
    held = v[1][pItems].GetView();
  }
  ASSERT_EQ(held.GetSize(), 1);
  EXPECT_STREQ(held[0][pName].GetString(), "1/0");
}

TEST(Nested, RestructureKeepsValues) {
  c4_View v = MakeOrders(3);
  auto* t = static_cast<c4_HandlerSeq*>(v.Sequence());
  c4_View before = v[2][pItems].GetView();
  t->Restructure(c4_Field::ParseStructure("items[qty:I,note:S,name:S],name:S"));
  EXPECT_STREQ(v.Description(), "items[qty:I,note:S,name:S],name:S");
  c4_View items = v[2][pItems].GetView();
  // The nested table is rearranged in place: a view taken before the change still refers to the
  // same sequence and sees the new column order.
  EXPECT_EQ(items.Sequence(), before.Sequence());
  EXPECT_STREQ(items.Description(), "qty:I,note:S,name:S");
  EXPECT_STREQ(items.NthProperty(0).Name(), "qty");
  ExpectOrders(v, 3);
  // Dropping the nested view from the structure leaves its tables without
  // structure but with their values.
  t->Restructure(c4_Field::ParseStructure("name:S"));
  EXPECT_EQ(items.Description(), nullptr);
  EXPECT_EQ(items[1][pQty].GetInt(), 1);
}

TEST(Nested, RecursiveStructure) {
  c4_View v;
  static_cast<c4_HandlerSeq*>(v.Sequence())
      ->Restructure(c4_Field::ParseStructure("name:S,kids[^]"));
  v.Add(c4_Row());
  c4_View kids = v[0][pKids].GetView();
  // The description keeps the marker as written, although the table has the columns of the
  // enclosing level, as the grandkids' first column shows below.
  EXPECT_STREQ(kids.Description(), "^");
  kids.Add(c4_Row());
  c4_View grandkids = kids[0][pKids].GetView();
  grandkids.SetSize(2);
  grandkids[1][pName].SetString("deep");
  EXPECT_STREQ(grandkids.NthProperty(0).Name(), "name");
  EXPECT_STREQ(v[0][pKids].GetView()[0][pKids].GetView()[1][pName].GetString(), "deep");
}

TEST(Nested, RelocateRowsMovesTables) {
  c4_View v = MakeOrders(6);
  c4_Sequence* t1 = v[1][pItems].GetView().Sequence();
  // The destination counts rows as they stand before the move: rows 0 and 1 land in front of old
  // row 5, so row 1 ends up at index 4.
  ASSERT_TRUE(v.RelocateRows(0, 2, v, 5));
  ASSERT_EQ(v.GetSize(), 6);
  const char* names[] = {"2", "3", "4", "0", "1", "5"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(v[i][pName].GetString(), names[i]) << i;
  EXPECT_EQ(v[4][pItems].GetView().Sequence(), t1);
  EXPECT_EQ(v[5][pItems].GetView().GetSize(), 5);

  c4_View other = MakeOrders(1);
  // A destination of -1 appends. Row 1 of v is "3" after the first move, and it becomes row 1 of
  // other, with its nested table now parented there.
  ASSERT_TRUE(v.RelocateRows(1, 1, other, -1));
  EXPECT_EQ(v.GetSize(), 5);
  ASSERT_EQ(other.GetSize(), 2);
  EXPECT_STREQ(other[1][pName].GetString(), "3");
  c4_View moved = other[1][pItems].GetView();
  EXPECT_EQ(static_cast<c4_HandlerSeq*>(moved.Sequence())->Parent(), other.Sequence());
  EXPECT_EQ(moved.GetSize(), 3);
  EXPECT_STREQ(moved[2][pName].GetString(), "3/2");
}

const c4_Property pParent('I', "parent");
const c4_Property pFiles('V', "files");
const c4_Property pSize('L', "size");
const c4_Property pMode('I', "mode");
const c4_Property pDigest('B', "digest");
const c4_Property pMethod('S', "method");

constexpr const char* kStructure =
    "name:S,parent:I,files[name:S,size:L,mtime:L,mode:I,crc:L,contents:B,link:S,"
    "uid:I,gid:I,method:S,block:I,offset:L,digest:B]";

// Appends dirs rows of files nested rows each, with short values.
void Fill(c4_View& v, int dirs, int files) {
  std::string digest(32, '\x01');
  for (int d = 0; d < dirs; ++d) {
    c4_Row row;
    row[pName].SetString(("dir" + std::to_string(d)).c_str());
    row[pParent].SetInt(d / 2);
    v.Add(row);
    c4_View nested = v[d][pFiles].GetView();
    for (int f = 0; f < files; ++f) {
      c4_Row file;
      file[pName].SetString(("file" + std::to_string(f) + ".py").c_str());
      file[pSize].SetLong(1234 + f);
      file[pMode].SetInt(0644);
      file[pMethod].SetString("zstd");
      file[pDigest].SetData(c4_Bytes(digest.data(), static_cast<int>(digest.size())));
      nested.Add(file);
    }
  }
}

TEST(NestedMemory, SmallNestedTablesCostInProportionToTheirValues) {
  constexpr int kDirs = 300;
  constexpr int kFiles = 6;
  auto make = [] {
    c4_View v;
    static_cast<c4_HandlerSeq*>(v.Sequence())->Restructure(c4_Field::ParseStructure(kStructure));
    return v;
  };
  {
    // Property names are registered once, for the process.
    c4_View warm = make();
    Fill(warm, 1, 1);
  }
  long long before = gLive;
  {
    c4_View v = make();
    Fill(v, kDirs, kFiles);
    long long perDir = (gLive - before) / kDirs;
    // The values of a directory take about 400 bytes and its nested
    // table's handlers about 4 KB; a full segment for each column that
    // holds values made it about 37 KB.
    EXPECT_LT(perDir, 3 * c4_Column::kSegSize) << perDir << " bytes per directory";

    // The values read back as written.
    ASSERT_EQ(v.GetSize(), kDirs);
    for (int d = 0; d < kDirs; d += 37) {
      c4_View nested = v[d][pFiles].GetView();
      ASSERT_EQ(nested.GetSize(), kFiles);
      EXPECT_EQ(std::string(nested[kFiles - 1][pName].GetString()), "file5.py");
      EXPECT_EQ(nested[2][pSize].GetLong(), 1236);
      EXPECT_EQ(nested[0][pMode].GetInt(), 0644);
    }
  }
  // Everything goes with the view.
  EXPECT_EQ(gLive, before);
}

}  // namespace
