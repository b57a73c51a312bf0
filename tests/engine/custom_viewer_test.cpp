// Custom viewer framework (c4_CustomSeq, c4_CustomHandler, key-search
// narrowing) and the remap-with viewer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "views/custom_viewer.h"
#include "views/remap_viewer.h"
#include "views/view_ops.h"

namespace {

const c4_Property kNum('I', "num");
const c4_Property kName('S', "name");

c4_View MakeTable(std::initializer_list<std::pair<int, const char*>> rows) {
  c4_View v;
  v.AddProperty(kNum);
  v.AddProperty(kName);
  for (auto& r : rows) {
    c4_Row row;
    c4_ValueRef(&row, kNum).SetInt(r.first);
    c4_ValueRef(&row, kName).SetString(r.second);
    v.Add(row);
  }
  return v;
}

int NumAt(const c4_View& v, int row) { return c4_ValueRef(c4_Cursor(v.Sequence(), row), kNum).GetInt(); }
std::string NameAt(const c4_View& v, int row) {
  return c4_ValueRef(c4_Cursor(v.Sequence(), row), kName).GetString();
}

// Passes everything to a parent view; what it accepts and how it narrows
// is set by the test.  Rows whose num is negative "have no value".
class PassViewer : public c4_CustomViewer {
 public:
  PassViewer(const c4_View& parent, bool writable) : parent_(parent), writable_(writable) {}
  c4_View GetTemplate() override { return parent_.Clone(); }
  int GetSize() override { return parent_.GetSize(); }
  int Lookup(c4_Cursor key, int& count) override {
    if (lookupFirst < -1) return c4_CustomViewer::Lookup(key, count);
    count = lookupCount;
    return lookupFirst;
  }
  bool GetItem(int row, int column, c4_Bytes& buf) override {
    if (NumAt(parent_, row) < 0) return false;
    return parent_.GetItem(row, column, buf);
  }
  bool SetItem(int row, int column, const c4_Bytes& value) override {
    if (!writable_) return false;
    parent_.SetItem(row, column, value);
    return true;
  }
  bool InsertRows(int pos, c4_Cursor value, int count) override {
    if (!writable_) return false;
    parent_.InsertAt(pos, *value, count);
    return true;
  }
  bool RemoveRows(int pos, int count) override {
    if (!writable_) return false;
    parent_.RemoveAt(pos, count);
    return true;
  }

  int lookupFirst = -2;  // below -1: the default Lookup
  int lookupCount = 0;

 private:
  c4_View parent_;
  bool writable_;
};

TEST(CustomSeq, ReadsThroughViewerWithDefaultsForMissingValues) {
  c4_View parent = MakeTable({{1, "one"}, {-5, "hidden"}, {3, "three"}});
  c4_View v = c4_ViewOfViewer(std::make_unique<PassViewer>(parent, false));
  ASSERT_EQ(v.NumProperties(), 2);
  EXPECT_EQ(v.NthProperty(0).Id(), kNum.Id());
  EXPECT_EQ(v.NthProperty(1).Type(), 'S');
  ASSERT_EQ(v.GetSize(), 3);
  EXPECT_EQ(NumAt(v, 0), 1);
  EXPECT_EQ(NameAt(v, 2), "three");
  // No value: the type's default, and size 0.
  EXPECT_EQ(NumAt(v, 1), 0);
  EXPECT_EQ(NameAt(v, 1), "");
  EXPECT_EQ(v.Sequence()->ItemSize(1, kName.Id()), 0);
  EXPECT_EQ(v.Sequence()->ItemSize(2, kName.Id()), 6);
  // The size follows the parent.
  parent.Add(parent[0]);
  EXPECT_EQ(v.GetSize(), 4);
}

TEST(CustomSeq, RefusedChangesLeaveEverythingAlone) {
  c4_View parent = MakeTable({{1, "one"}, {2, "two"}});
  c4_View v = c4_ViewOfViewer(std::make_unique<PassViewer>(parent, false));
  c4_ValueRef(c4_Cursor(v.Sequence(), 0), kNum).SetInt(9);
  v.InsertAt(0, parent[1]);
  v.RemoveAt(0);
  v.Sequence()->Move(0, 2);
  EXPECT_EQ(v.GetSize(), 2);
  EXPECT_EQ(NumAt(parent, 0), 1);
  EXPECT_EQ(NumAt(v, 1), 2);
  // A property the viewer does not have: writes go nowhere, reads default.
  const c4_Property extra('I', "extra");
  c4_ValueRef(c4_Cursor(v.Sequence(), 0), extra).SetInt(7);
  EXPECT_EQ(c4_ValueRef(c4_Cursor(v.Sequence(), 0), extra).GetInt(), 0);
  EXPECT_EQ(parent.NumProperties(), 2);
}

TEST(CustomSeq, AcceptedChangesReachTheParent) {
  c4_View parent = MakeTable({{1, "one"}, {2, "two"}});
  c4_View v = c4_ViewOfViewer(std::make_unique<PassViewer>(parent, true));
  c4_ValueRef(c4_Cursor(v.Sequence(), 1), kName).SetString("TWO");
  EXPECT_EQ(NameAt(parent, 1), "TWO");
  c4_Row row;
  c4_ValueRef(&row, kNum).SetInt(5);
  v.InsertAt(1, row, 2);
  ASSERT_EQ(parent.GetSize(), 4);
  EXPECT_EQ(NumAt(parent, 2), 5);
  EXPECT_EQ(NameAt(v, 1), "");  // inserted rows hold the row's values only
  v.RemoveAt(0, 3);
  ASSERT_EQ(v.GetSize(), 1);
  EXPECT_EQ(NameAt(v, 0), "TWO");
  v.SetAt(0, row);  // replaces every value, the name included
  EXPECT_EQ(NumAt(parent, 0), 5);
  EXPECT_EQ(NameAt(parent, 0), "");
}

TEST(CustomSeq, NarrowSearchFollowsLookup) {
  struct Case {
    int lookupFirst, lookupCount;  // the viewer's answer (-1: cannot narrow)
    int first, count;              // range given
    bool result;
    int wantFirst, wantCount;
  };
  const Case cases[] = {
      {-1, 0, 2, 5, true, 2, 5},    // no narrowing
      {-1, 0, 2, 0, false, 2, 0},   // nothing to search
      {3, 2, 0, 10, true, 3, 2},    // candidates inside the range
      {3, 2, 4, 10, true, 4, 1},    // range starts inside the candidates
      {3, 2, 0, 3, false, 3, 0},    // range ends before them
      {3, 0, 0, 10, false, 0, 0},   // no candidates
      {0, 5, 1, 2, true, 1, 2},     // range inside the candidates
  };
  c4_View parent = MakeTable({{1, "a"}});
  for (const Case& c : cases) {
    auto viewer = std::make_unique<PassViewer>(parent, false);
    viewer->lookupFirst = c.lookupFirst;
    viewer->lookupCount = c.lookupCount;
    c4_View v = c4_ViewOfViewer(std::move(viewer));
    c4_Row key;
    int first = c.first, count = c.count;
    EXPECT_EQ(v.Sequence()->NarrowSearch(&key, first, count), c.result)
        << c.lookupFirst << "," << c.lookupCount << " " << c.first << "," << c.count;
    EXPECT_EQ(first, c.wantFirst) << c.lookupFirst << "," << c.lookupCount;
    EXPECT_EQ(count, c.wantCount) << c.lookupFirst << "," << c.lookupCount;
  }
}

TEST(CustomSeq, FindSearchesOnlyTheCandidates) {
  c4_View parent = MakeTable({{7, "a"}, {7, "b"}, {7, "c"}, {7, "d"}});
  auto viewer = std::make_unique<PassViewer>(parent, false);
  PassViewer* raw = viewer.get();
  c4_View v = c4_ViewOfViewer(std::move(viewer));
  c4_Row key;
  c4_ValueRef(&key, kNum).SetInt(7);
  EXPECT_EQ(v.Find(key), 0);  // default Lookup: all rows
  raw->lookupFirst = 2;
  raw->lookupCount = 1;
  EXPECT_EQ(v.Find(key), 2);
  raw->lookupCount = 0;
  EXPECT_EQ(v.Find(key), -1);
}

TEST(RemapWith, RowsInMapOrder) {
  c4_View parent = MakeTable({{10, "a"}, {11, "b"}, {12, "c"}});
  c4_View map(c4_Property('I', "index"));
  for (int r : {2, 0, 2, 7, -1}) {
    c4_Row row;
    c4_ValueRef(&row, c4_Property('I', "index")).SetInt(r);
    map.Add(row);
  }
  c4_View v = c4_RemapWith(parent, map);
  ASSERT_EQ(v.GetSize(), 5);
  EXPECT_EQ(NumAt(v, 0), 12);
  EXPECT_EQ(NameAt(v, 1), "a");
  EXPECT_EQ(NumAt(v, 2), 12);
  // Entries that name no parent row read as defaults and refuse writes.
  EXPECT_EQ(NumAt(v, 3), 0);
  EXPECT_EQ(NameAt(v, 4), "");
  c4_ValueRef(c4_Cursor(v.Sequence(), 3), kNum).SetInt(99);
  EXPECT_EQ(NumAt(v, 3), 0);
  // Writes go to the parent row.
  c4_ValueRef(c4_Cursor(v.Sequence(), 1), kName).SetString("A");
  EXPECT_EQ(NameAt(parent, 0), "A");
  // Rows cannot be added or removed through it.
  v.RemoveAt(0);
  v.InsertAt(0, parent[0]);
  EXPECT_EQ(v.GetSize(), 5);
  EXPECT_EQ(parent.GetSize(), 3);
  // The map's later changes show.
  map.SetSize(1);
  EXPECT_EQ(v.GetSize(), 1);
}

TEST(RemapWith, SortedMappingGivesMatchPositions) {
  // What a select with -sort does: sort the matched rows through the map.
  c4_View parent = MakeTable({{3, "c"}, {1, "x"}, {2, "b"}, {0, "a"}});
  const c4_Property index('I', "index");
  c4_View map(index);
  for (int r : {0, 2, 3}) {
    c4_Row row;
    c4_ValueRef(&row, index).SetInt(r);
    map.Add(row);
  }
  c4_View mapped = c4_RemapWith(parent, map);
  c4_View keys(kName);
  c4_View sorted = c4_SortOn(mapped, keys);
  ASSERT_EQ(sorted.GetSize(), 3);
  std::string order;
  for (int k = 0; k < 3; ++k) {
    int e = mapped.GetIndexOf(sorted[k]);
    ASSERT_GE(e, 0);
    order += NameAt(parent, c4_ValueRef(c4_Cursor(map.Sequence(), e), index).GetInt());
  }
  EXPECT_EQ(order, "abc");
}

}  // namespace
