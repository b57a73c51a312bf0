// Sequences, rows, value references and change notification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/field.h"
#include "core/handler.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "persist/persist.h"
#include "persist/storage.h"
#include "persist/stream.h"
#include "persist/stream_strategy.h"
#include "vector_stream.h"
#include "views/custom_viewer.h"
#include "views/view_ops.h"

namespace {

c4_Bytes Raw(const std::string& s) { return c4_Bytes(s.data(), static_cast<int>(s.size()), true); }

std::string Str(const c4_Bytes& b) {
  return std::string(reinterpret_cast<const char*>(b.Contents()), b.Size());
}

const c4_Property pA('I', "a");
const c4_Property pB('S', "b");
const c4_Property pC('D', "c");

TEST(Sequence, SettingMissingPropertyAddsColumnWithDefaults) {
  c4_View v;
  v.SetSize(3);
  v[1][pA].SetInt(7);
  EXPECT_EQ(v.NumProperties(), 1);
  EXPECT_EQ(v[0][pA].GetInt(), 0);
  EXPECT_EQ(v[1][pA].GetInt(), 7);
  EXPECT_EQ(v[2][pA].GetInt(), 0);
  // Reading never creates a column.
  EXPECT_STREQ(v[0][pB].GetString(), "");
  EXPECT_EQ(v.NumProperties(), 1);
}

TEST(Sequence, ColumnsMatchByNameAlone) {
  c4_View v;
  v.Add(c4_Row());
  v[0][pA].SetInt(5);
  // Same name, other case and type: finds the existing I column.
  c4_Property other('S', "A");
  EXPECT_EQ(v.FindProperty(other.Id()), 0);
  EXPECT_EQ(v.FindPropIndexByName("A"), 0);
  EXPECT_EQ(v.FindPropIndexByName("nope"), -1);
}

TEST(Sequence, InsertFromRowLackingPropertiesStoresDefaults) {
  c4_View v;
  c4_Row full;
  full[pA].SetInt(1);
  full[pB].SetString("one");
  full[pC].SetDouble(1.5);
  v.Add(full);
  c4_Row partial;
  partial[pB].SetString("two");
  v.InsertAt(0, partial, 2);
  ASSERT_EQ(v.GetSize(), 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(v[i][pA].GetInt(), 0);
    EXPECT_STREQ(v[i][pB].GetString(), "two");
    EXPECT_EQ(v[i][pC].GetDouble(), 0.0);
  }
  EXPECT_EQ(v[2][pA].GetInt(), 1);
  EXPECT_STREQ(v[2][pB].GetString(), "one");
  // A row inserted from the table itself, before itself.
  v.InsertAt(0, v[2]);
  EXPECT_EQ(v[0][pA].GetInt(), 1);
  EXPECT_STREQ(v[3][pB].GetString(), "one");
}

TEST(Sequence, SetAtReplacesAllValues) {
  c4_View v;
  c4_Row r;
  r[pA].SetInt(3);
  r[pB].SetString("x");
  v.Add(r);
  c4_Row other;
  other[pC].SetDouble(2.0);
  v.SetAt(0, other);
  EXPECT_EQ(v[0][pA].GetInt(), 0);
  EXPECT_STREQ(v[0][pB].GetString(), "");
  EXPECT_EQ(v[0][pC].GetDouble(), 2.0);
  // Row assignment copies too, within one table.
  v.Add(r);
  v[0] = v[1];
  EXPECT_EQ(v[0][pA].GetInt(), 3);
}

TEST(Sequence, CompareUsesDefaultForMissingProperty) {
  c4_View v;
  c4_Row r;
  r[pA].SetInt(0);
  r[pB].SetString("abc");
  v.Add(r);
  c4_Row key;
  key[pB].SetString("ABC");
  // This row's a (0) against the key's missing a (default 0), then b.
  EXPECT_EQ(v.Sequence()->Compare(0, &key), 0);
  v[0][pA].SetInt(-1);
  EXPECT_LT(v.Sequence()->Compare(0, &key), 0);
  // Properties only the other row has are not looked at.
  key[pC].SetDouble(9.0);
  v[0][pA].SetInt(0);
  EXPECT_EQ(v.Sequence()->Compare(0, &key), 0);
}

TEST(Sequence, ResizeAndMove) {
  c4_View v;
  v.SetSize(4);
  EXPECT_EQ(v.GetSize(), 4);
  for (int i = 0; i < 4; ++i) v[i][pA].SetInt(i);
  v.SetSize(6);
  EXPECT_EQ(v[5][pA].GetInt(), 0);
  v.SetSize(3);
  EXPECT_EQ(v.GetSize(), 3);
  v.Sequence()->Move(0, 3);
  EXPECT_EQ(v[0][pA].GetInt(), 1);
  EXPECT_EQ(v[2][pA].GetInt(), 0);
}

TEST(Sequence, MismatchedKindsReadAsDefaults) {
  // The same name as a string in one table and a nested view in another:
  // copying rows between them never reads one kind as the other.
  c4_Property sub('V', "b");
  c4_View strings;
  c4_Row r;
  r[pB].SetString("not a table");
  strings.Add(r);
  c4_View nested;
  nested.AddProperty(sub);
  nested.Add(strings[0]);
  EXPECT_EQ(nested[0][sub].GetView().GetSize(), 0);
  strings.Add(nested[0]);
  EXPECT_STREQ(strings[1][pB].GetString(), "");
  EXPECT_EQ(strings.Sequence()->Compare(0, &nested[0]), 1);
  EXPECT_EQ(strings[0][sub].GetView().GetSize(), 0);  // an S column is no table
}

// --- Change notification ---

// A dependent that logs its calls and answers with a notice of its own.
class Recorder : public c4_HandlerSeq {
 public:
  Recorder(const char* name, std::vector<std::string>& log, bool answer)
      : name_(name), log_(log), answer_(answer) {}

  std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& n) override {
    log_.push_back(name_ + " before " + Describe(n));
    if (!answer_) return nullptr;
    auto own = std::make_unique<c4_ChangeNotice>(*this, n);
    own->Start();
    return own;
  }
  void AfterChange(const c4_ChangeNotice& n) override {
    log_.push_back(name_ + " after " + Describe(n));
  }

  static std::string Describe(const c4_ChangeNotice& n) {
    return std::to_string(n.kind) + ":" + std::to_string(n.row) + ":" + std::to_string(n.count);
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
  bool answer_;
};

TEST(Notification, ChainedNoticeFinishedAfterItsDependent) {
  std::vector<std::string> log;
  c4_View table;
  table.SetSize(5);
  table[0][pA].SetInt(1);
  auto* first = new Recorder("first", log, true);
  auto* second = new Recorder("second", log, false);
  auto* grand = new Recorder("grand", log, false);
  for (c4_Sequence* s : {static_cast<c4_Sequence*>(first), static_cast<c4_Sequence*>(second),
                         static_cast<c4_Sequence*>(grand)})
    s->IncRef();
  table.Sequence()->Attach(first);
  table.Sequence()->Attach(second);
  first->Attach(grand);

  table.RemoveAt(1, 2);
  const std::vector<std::string> expected = {
      "first before 3:1:2", "grand before 3:1:2", "second before 3:1:2",
      "first after 3:1:2",  "grand after 3:1:2",  "second after 3:1:2",
  };
  EXPECT_EQ(log, expected);

  first->Detach(grand);
  table.Sequence()->Detach(first);
  table.Sequence()->Detach(second);
  first->DecRef();
  second->DecRef();
  grand->DecRef();
}

TEST(Notification, KindsAndArguments) {
  std::vector<std::string> log;
  c4_View table;
  table.SetSize(3);
  table[0][pA].SetInt(0);
  auto* dep = new Recorder("d", log, false);
  dep->IncRef();
  table.Sequence()->Attach(dep);
  c4_Row row;
  const struct {
    const char* what;
    std::function<void()> change;
    const char* expected;
  } cases[] = {
      {"set at", [&] { table.SetAt(2, row); }, "d before 1:2:0"},
      {"insert", [&] { table.InsertAt(1, row, 4); }, "d before 2:1:4"},
      {"remove", [&] { table.RemoveAt(0, 2); }, "d before 3:0:2"},
      {"move", [&] { table.Sequence()->Move(3, 1); }, "d before 4:3:1"},
      {"set value", [&] { table[1][pA].SetInt(5); }, "d before 5:1:0"},
  };
  for (const auto& c : cases) {
    log.clear();
    c.change();
    ASSERT_EQ(log.size(), 2u) << c.what;
    EXPECT_EQ(log[0], c.expected) << c.what;
  }
  table.Sequence()->Detach(dep);
  dep->DecRef();
}

TEST(Notification, ValueNoticeCarriesStoredValue) {
  struct Peek : c4_HandlerSeq {
    int32_t seen = -1;
    int propId = -1;
    std::unique_ptr<c4_ChangeNotice> BeforeChange(const c4_ChangeNotice& n) override {
      propId = n.propId;
      std::memcpy(&seen, n.bytes->Contents(), sizeof seen);  // 4 bytes even for an empty value
      return nullptr;
    }
  };
  c4_View table;
  table.SetSize(1);
  table[0][pA].SetInt(9);
  auto* dep = new Peek;
  dep->IncRef();
  table.Sequence()->Attach(dep);
  table[0][pA].SetData(c4_Bytes());
  EXPECT_EQ(dep->seen, 0);
  EXPECT_EQ(dep->propId, pA.Id());
  table.Sequence()->Detach(dep);
  dep->DecRef();
}

// --- Structure ---

TEST(Restructure, MovesCreatesAndKeepsColumns) {
  c4_View v;
  auto* t = static_cast<c4_HandlerSeq*>(v.Sequence());
  t->Restructure(c4_Field::ParseStructure("a:I,b:S"));
  v.SetSize(2);
  v[0][pA].SetInt(10);
  v[1][pA].SetInt(20);
  v[0][pB].SetString("x");
  v[1][pB].SetString("y");
  c4_Property extra('I', "extra");
  v[1][extra].SetInt(99);  // a column outside the structure

  t->Restructure(c4_Field::ParseStructure("b:S,c:D,a:I"));
  EXPECT_STREQ(v.Description(), "b:S,c:D,a:I");
  ASSERT_EQ(v.NumProperties(), 4);
  EXPECT_STREQ(v.NthProperty(0).Name(), "b");
  EXPECT_STREQ(v.NthProperty(1).Name(), "c");
  EXPECT_STREQ(v.NthProperty(2).Name(), "a");
  EXPECT_STREQ(v.NthProperty(3).Name(), "extra");
  EXPECT_EQ(t->NumFields(), 3);
  EXPECT_EQ(v[0][pA].GetInt(), 10);
  EXPECT_EQ(v[1][pA].GetInt(), 20);
  EXPECT_STREQ(v[1][pB].GetString(), "y");
  EXPECT_EQ(v[1][pC].GetDouble(), 0.0);
  EXPECT_EQ(v[1][extra].GetInt(), 99);
}

TEST(Restructure, TypeChangeGivesFreshColumnOfNewType) {
  c4_View v;
  auto* t = static_cast<c4_HandlerSeq*>(v.Sequence());
  t->Restructure(c4_Field::ParseStructure("a:I,b:S"));
  v.SetSize(2);
  v[0][pA].SetInt(10);
  v[0][pB].SetString("keep");
  t->Restructure(c4_Field::ParseStructure("a:S,b:S"));
  EXPECT_STREQ(v.Description(), "a:S,b:S");
  EXPECT_EQ(v.Sequence()->HandlerAt(0).Type(), 'S');
  c4_Property aText('S', "a");
  EXPECT_STREQ(v[0][aText].GetString(), "");
  EXPECT_STREQ(v[0][pB].GetString(), "keep");
  v[1][aText].SetString("new");
  EXPECT_STREQ(v[1][aText].GetString(), "new");
  // M in a description is B; an unknown letter is served as I.
  t->Restructure(c4_Field::ParseStructure("a:M,b:S,q:Z"));
  EXPECT_EQ(v.Sequence()->HandlerAt(0).Type(), 'B');
  EXPECT_EQ(v.Sequence()->HandlerAt(2).Type(), 'I');
  EXPECT_STREQ(v.Description(), "a:B,b:S,q:Z");
}

// The saved description and the saved columns must agree after a type
// change, or the datafile would not load back: the changed column starts
// empty, the others keep their values, and a reload gives the same table.
TEST(Restructure, TypeChangeSurvivesSaveAndLoad) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"t[a:I,b:S]", "t[a:S,b:S]"},
      {"t[a:S,b:S]", "t[a:D,b:S]"},
      {"t[a[x:I],b:S]", "t[a:L,b:S]"},
      {"t[a:B,b:S]", "t[a[x:I],b:S]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    c4_Storage storage;
    c4_View t = storage.ViewAs(c.before);
    t.SetSize(3);
    for (int i = 0; i < 3; ++i) {
      t[i][pB].SetString(("keep" + std::to_string(i)).c_str());
      // Some value of the old type.
      if (t.NthProperty(0).Type() == 'V')
        t[i][t.NthProperty(0)].GetView().SetSize(i + 1);
      else
        t.SetItem(i, 0, Raw("12345678"));
    }
    c4_View changed = storage.ViewAs(c.after);
    ASSERT_EQ(changed.GetSize(), 3);
    std::string inner(c.after + 2, std::strlen(c.after) - 3);  // inside "t[...]"
    EXPECT_EQ(std::string(changed.Description()), inner);
    c4_Property a(changed.NthProperty(0));
    c4_Bytes value, def;
    changed.Sequence()->HandlerAt(0).DefaultValue(def);
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(changed[i][pB].GetString(), ("keep" + std::to_string(i)).c_str());
      if (a.Type() != 'V') {
        changed.GetItem(i, 0, value);
        EXPECT_EQ(value, def) << i;
      } else {
        EXPECT_EQ(changed[i][a].GetView().GetSize(), 0);
      }
    }
    changed[1][a].SetData(a.Type() == 'S' ? Raw(std::string("new\0", 4)) : a.Type() == 'V' ? c4_Bytes() : Raw("87654321"));

    VectorStream stream;
    storage.SaveToStream(stream);
    c4_Storage back;
    ASSERT_TRUE(back.LoadFromStream(stream));
    EXPECT_STREQ(back.Description(), storage.Description());
    c4_View loaded = back.ViewAs(c.after);
    EXPECT_EQ(loaded.Compare(changed), 0);
    EXPECT_EQ(loaded.Sequence()->HandlerAt(0).Type(), a.Type());
  }
}

// A serialised table: 0, the description, the row count, then the places.
std::vector<uint8_t> Serialised(const std::string& desc, uint8_t rows,
                                std::initializer_list<uint8_t> places) {
  std::vector<uint8_t> bytes = {0x80, static_cast<uint8_t>(0x80 + desc.size())};
  for (char ch : desc) bytes.push_back(static_cast<uint8_t>(ch));
  bytes.push_back(static_cast<uint8_t>(0x80 + rows));
  for (uint8_t b : places) bytes.push_back(b);
  return bytes;
}

TEST(LoadStructure, ReadsColumnsAndRejectsTruncation) {
  // The datafile bytes the places point at: at 8, three nested-table
  // entries "0, 0" (no nested table).
  c4_StreamStrategy strategy(14);
  const uint8_t entries[6] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  strategy.WriteAt(8, entries, 6);
  c4_Persist persist(strategy, false, kModeReadOnly);

  // a: size 0; b: data size 0, catalogue size 0; t: 6 bytes at 8.
  std::vector<uint8_t> bytes = Serialised("a:I,b:S,t[x:I]", 3, {0x80, 0x80, 0x80, 0x86, 0x88});
  c4_View v(new c4_HandlerSeq(&persist));
  auto* t = static_cast<c4_HandlerSeq*>(v.Sequence());
  const uint8_t* p = bytes.data();
  ASSERT_TRUE(t->LoadStructure(&p, bytes.data() + bytes.size(), true));
  EXPECT_EQ(p, bytes.data() + bytes.size());
  EXPECT_STREQ(v.Description(), "a:I,b:S,t[x:I]");
  ASSERT_EQ(v.GetSize(), 3);
  c4_Property pT('V', "t");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v[i][pA].GetInt(), 0);
    EXPECT_STREQ(v[i][pB].GetString(), "");
    c4_View sub = v[i][pT].GetView();
    EXPECT_EQ(sub.GetSize(), 0);
    EXPECT_STREQ(sub.Description(), "x:I");
  }

  for (size_t len = 0; len < bytes.size(); ++len) {
    c4_View w(new c4_HandlerSeq(&persist));
    const uint8_t* q = bytes.data();
    EXPECT_FALSE(static_cast<c4_HandlerSeq*>(w.Sequence())->LoadStructure(&q, bytes.data() + len, true))
        << len;
  }
}

// Row counts that the columns cannot hold are damage: refused before any
// per-row memory is taken (a huge count would otherwise exhaust memory).
TEST(LoadStructure, RejectsRowCountsTheColumnsCannotHold) {
  c4_StreamStrategy strategy(64);
  c4_Persist persist(strategy, false, kModeReadOnly);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // 3 rows need 6 bytes of nested-table entries; 4 are there.
      {"nested entries", Serialised("t[x:I]", 3, {0x84, 0x88})},
      {"no nested entries", Serialised("t[x:I]", 3, {0x80})},
      // Inline bytes with a sizes column too short for one bit per row:
      // 10 bytes at 8, sizes 1 byte at 20, catalogue empty; 100 rows.
      {"string sizes", Serialised("s:S", 100, {0x8A, 0x88, 0x81, 0x94, 0x80})},
      // A row count near the limit of 32 bits.
      {"huge count", [] {
         std::vector<uint8_t> b = {0x80, 0x86, 't', '[', 'x', ':', 'I', ']',
                                   0x07, 0x7F, 0x7F, 0x7F, 0xFF, 0x80};
         return b;
       }()},
  };
  for (const auto& c : cases) {
    c4_View w(new c4_HandlerSeq(&persist));
    const uint8_t* q = c.bytes.data();
    EXPECT_FALSE(static_cast<c4_HandlerSeq*>(w.Sequence())
                     ->LoadStructure(&q, c.bytes.data() + c.bytes.size(), true))
        << c.what;
  }
}

// --- Partial access to byte values ---

// A one-value viewer without columns of its own: Access and Modify rebuild
// its value instead of working on a column.
class OneBlob : public c4_CustomViewer {
 public:
  explicit OneBlob(std::string& value) : value_(value) {}
  c4_View GetTemplate() override { return c4_View(c4_Property('B', "blob")); }
  int GetSize() override { return 1; }
  bool GetItem(int, int, c4_Bytes& buf) override {
    buf = c4_Bytes(value_.data(), static_cast<int>(value_.size()));
    return true;
  }
  bool SetItem(int, int, const c4_Bytes& v) override {
    value_ = Str(v);
    return true;
  }

 private:
  std::string& value_;
};

TEST(ValueRef, ModifyAndAccessOnBothPaths) {
  const c4_Property blob('B', "blob");
  const struct {
    const char* bytes;
    int offset, growth;
    std::string expected;
  } cases[] = {
      {"abc", 2, 0, "01abc56789"},
      {"abc", 2, 3, "01abc23456789"},
      {"abc", 2, -2, "01abc789"},
      {"abc", 2, 5, std::string("01abc\0\0" "23456789", 15)},
      {"abc", 12, 0, std::string("0123456789\0\0abc", 15)},
      {"", 4, -3, "0123789"},
      {"xy", 9, 0, "012345678xy"},
  };
  for (int path = 0; path < 2; ++path) {
    for (const auto& c : cases) {
      std::string held = "0123456789";
      c4_View v = path == 0 ? c4_View() : c4_ViewOfViewer(std::make_unique<OneBlob>(held));
      if (path == 0) {
        v.SetSize(1);
        v[0][blob].SetData(Raw(held));
      }
      c4_Bytes given(c.bytes, static_cast<int>(std::strlen(c.bytes)));
      ASSERT_TRUE(v[0][blob].Modify(given, c.offset, c.growth));
      c4_Bytes got;
      v[0][blob].GetData(got);
      EXPECT_EQ(Str(got), c.expected) << "path " << path << " offset " << c.offset << " growth " << c.growth;
    }
  }
}

TEST(ValueRef, AccessRanges) {
  const c4_Property blob('B', "blob");
  c4_View v;
  v.SetSize(1);
  v[0][blob].SetData(Raw("0123456789"));
  const struct {
    int offset, length;
    const char* expected;
  } cases[] = {{2, 3, "234"}, {8, 0, "89"}, {8, 5, "89"}, {0, 0, "0123456789"}, {10, 0, ""}, {11, 2, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(Str(v[0][blob].Access(c.offset, c.length)), c.expected) << c.offset << "," << c.length;
    EXPECT_EQ(Str(v[0][blob].Access(c.offset, c.length, true)), c.expected) << c.offset << "," << c.length;
  }
  c4_Property missing('B', "missing");
  EXPECT_EQ(v[0][missing].Access(0).Size(), 0);
  EXPECT_FALSE(v[0][missing].Modify(Raw("x"), 0));
  // A nested table's value is an address: partial writes are refused.
  c4_Property sub('V', "sub");
  v.AddProperty(sub);
  v[0][sub].GetView().SetSize(2);
  EXPECT_FALSE(v[0][sub].Modify(Raw("12345678"), 0));
  EXPECT_EQ(v[0][sub].GetView().GetSize(), 2);
}

TEST(ValueRef, EqualityAndAssignment) {
  c4_View v;
  v.SetSize(3);
  v[0][pA].SetInt(4);
  v[1][pA].SetInt(5);
  EXPECT_FALSE(v[0][pA] == v[1][pA]);  // same column, different rows
  v[1][pA] = v[0][pA];
  EXPECT_TRUE(v[0][pA] == v[1][pA]);
  c4_View w;
  w.SetSize(1);
  c4_Property zero('I', "zero");
  v[2][zero].SetInt(0);
  EXPECT_TRUE(w[0][zero] == v[2][zero]);  // absent counts as zero bytes
  EXPECT_FALSE(w[0][pA] == v[0][pA]);
}

// Typed reads remember where they last found a column: they must follow the
// columns when these move, and read short or foreign values zero-padded on
// every kind of sequence.
TEST(ValueRef, TypedReadsFollowColumnChanges) {
  c4_View v;
  auto* t = static_cast<c4_HandlerSeq*>(v.Sequence());
  t->Restructure(c4_Field::ParseStructure("a:I,b:S"));
  v.SetSize(2);
  v[0][pA].SetInt(10);
  v[1][pA].SetInt(20);
  v[1][pB].SetString("y");
  EXPECT_EQ(v[1][pA].GetInt(), 20);  // found at column 0
  t->Restructure(c4_Field::ParseStructure("b:S,c:D,a:I"));
  EXPECT_EQ(v[1][pA].GetInt(), 20);  // now at column 2
  EXPECT_EQ(v[0][pC].GetDouble(), 0.0);
  EXPECT_EQ(v[1][pA].GetLong(), 20);  // 4 bytes, zero-padded
  c4_Property missing('I', "missing");
  EXPECT_EQ(v[0][missing].GetInt(), 0);

  c4_Property raw('B', "raw");
  uint8_t one = 5;
  v[0][raw].SetData(c4_Bytes(&one, 1));
  c4_Property rawAsLong('L', "raw");
  c4_View all = c4_Select(v, c4_Row());  // a derived sequence: reads through Get
  for (c4_View* w : {&v, &all}) {
    EXPECT_EQ((*w)[0][rawAsLong].GetLong(), 5);  // one byte, zero-padded
    EXPECT_EQ((*w)[1][rawAsLong].GetLong(), 0);  // no bytes at all
    EXPECT_EQ((*w)[1][pA].GetInt(), 20);
    EXPECT_STREQ((*w)[1][pB].GetString(), "y");
  }
}

// Rows added one by one map their columns onto the table's by name, in any
// order; a column only the row has is added with defaults for earlier rows.
TEST(Sequence, AddMapsRowColumnsByName) {
  c4_View v;
  c4_Row first;
  first[pA].SetInt(1);
  first[pB].SetString("one");
  v.Add(first);
  c4_Row second;  // other order, one new column, one missing
  second[pC].SetDouble(2.5);
  second[pA].SetInt(2);
  EXPECT_EQ(v.Add(second), 1);
  EXPECT_EQ(v.Add(second), 2);
  ASSERT_EQ(v.NumProperties(), 3);
  EXPECT_EQ(v[0][pC].GetDouble(), 0.0);
  EXPECT_STREQ(v[0][pB].GetString(), "one");
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(v[i][pA].GetInt(), 2);
    EXPECT_STREQ(v[i][pB].GetString(), "");
    EXPECT_EQ(v[i][pC].GetDouble(), 2.5);
  }
}

}  // namespace
