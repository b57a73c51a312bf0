// c4_Field: parsing structure descriptions and writing their normal form.
#include "core/field.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NormalFormCase {
  const char* input;
  const char* normal;
};

const NormalFormCase kNormalForms[] = {
    {"", ""},
    {"x", "x:S"},
    {"a,b:i,c[d:m]", "a:S,b:I,c[d:B]"},
    {"tree[name:S,kids[^]]", "tree[name:S,kids[^]]"},
    {"v[]", "v[]"},
    {"a:I,A:S", "a:I"},                    // first of two equal names wins
    {"a:Ixyz,b:Lzz", "a:I,b:L"},           // text after the letter dropped
    {"p:v", "p[]"},                        // a 'V' letter without a list
    {"q:z", "q:Z"},                        // unknown letters are kept
    {"x:", "x:I"},                         // unparseable letters: an I column
    {"a:{,b:}", "a:I,b:I"},                // folded to brackets: written as I
    {" a :I", " a :I"},                    // no blanks are trimmed
    {"a: I", "a:I"},                       // a blank folds to type 0
    {"a[b,c", "a[b:S,c:S]"},               // the end closes open lists
    {"a[b[c", "a[b[c:S]]"},
    {"a]b", "a:S"},                        // the list ends at the first ']'
    {"a[b:I]c:S,d", "a[b:I]"},             // and after a sublist if no comma
    {"a,,b", "a:S,:S,b:S"},                // empty names are names
    {"n[x,X,y]", "n[x:S,y:S]"},
    {"^", ""},                             // nothing to repeat at the top
    {"t[^,extra:I]", "t[^]"},             // a list after '^' is ignored
};

TEST(Field, NormalForm) {
  for (const NormalFormCase& c : kNormalForms) {
    auto root = c4_Field::ParseStructure(c.input);
    EXPECT_EQ(root->DescribeSubfields(), c.normal) << c.input;
    EXPECT_EQ(root->Type(), 'V');
    // The normal form is a fixed point.
    auto again = c4_Field::ParseStructure(root->DescribeSubfields().c_str());
    EXPECT_EQ(again->DescribeSubfields(), c.normal) << c.input;
  }
}

TEST(Field, NamesAndTypes) {
  auto root = c4_Field::ParseStructure("name:s,age:I,items[sku,qty:i]");
  ASSERT_EQ(root->SubfieldCount(), 3);
  EXPECT_STREQ(root->Subfield(0).Name(), "name");
  EXPECT_EQ(root->Subfield(0).Type(), 'S');
  EXPECT_EQ(root->Subfield(1).Type(), 'I');
  const c4_Field& items = root->Subfield(2);
  EXPECT_EQ(items.Type(), 'V');
  ASSERT_EQ(items.SubfieldCount(), 2);
  EXPECT_EQ(items.Subfield(0).Type(), 'S');
  EXPECT_EQ(items.Subfield(1).Type(), 'I');
  EXPECT_EQ(items.Describe(), "items[sku:S,qty:I]");
}

TEST(Field, RecursiveFieldSharesTheEnclosingList) {
  auto root = c4_Field::ParseStructure("tree[name:S,kids[^]]");
  const c4_Field& tree = root->Subfield(0);
  const c4_Field& kids = tree.Subfield(1);
  EXPECT_TRUE(kids.IsRecursive());
  EXPECT_FALSE(tree.IsRecursive());
  ASSERT_EQ(kids.SubfieldCount(), 2);
  EXPECT_EQ(&kids.Subfield(0), &tree.Subfield(0));
  EXPECT_EQ(&kids.Subfield(1).Subfield(1), &kids);  // and so on down
  EXPECT_EQ(kids.DescribeSubfields(), "^");
}

TEST(Field, CursorStopsAfterOneField) {
  const char* text = "a:I,b";
  const char* cursor = text;
  c4_Field a(cursor);
  EXPECT_STREQ(a.Name(), "a");
  EXPECT_EQ(cursor, text + 3);

  const char* nested = "v[x:I,y:S],next";
  cursor = nested;
  c4_Field v(cursor);
  EXPECT_EQ(std::string(cursor), ",next");

  const char* trailing = "x:";
  cursor = trailing;
  c4_Field x(cursor);
  EXPECT_EQ(x.Type(), 0);  // the terminator after ':'
  EXPECT_EQ(x.Describe(), "x:I");

  const char* open = "v[x:I";
  cursor = open;
  c4_Field unbalanced(cursor);
  EXPECT_EQ(*cursor, '\0');  // never past the terminator
}

TEST(Field, DeepNestingIsCutOffNotFollowed) {
  std::string deep(200000, '[');
  auto root = c4_Field::ParseStructure(("v" + deep + "x:I").c_str());
  // Parsing, describing and destroying must not exhaust the stack.
  std::string text = root->DescribeSubfields();
  EXPECT_EQ(text.compare(0, 3, "v[["), 0);
  EXPECT_LT(text.size(), 3u * c4_Field::kMaxDepth);

  // Within the limit nesting is kept exactly.
  std::string inner = "a:I";
  for (int i = 0; i < 50; ++i) inner = "n[" + inner + "]";
  EXPECT_EQ(c4_Field::ParseStructure(inner.c_str())->DescribeSubfields(), inner);
}

// Structures up to the supported nesting parse whole; deeper ones are told
// apart before parsing, so that callers can refuse them.
TEST(Field, WithinDepthMarksWhatParsingKeepsWhole) {
  auto nested = [](int levels) {
    std::string text = "x:I";
    for (int i = 0; i < levels; ++i) text = "n[" + text + "]";
    return text;
  };
  std::string deepest = nested(c4_Field::kMaxNesting);
  EXPECT_TRUE(c4_Field::WithinDepth(deepest.c_str()));
  EXPECT_EQ(c4_Field::ParseStructure(deepest.c_str())->DescribeSubfields(), deepest);
  std::string deeper = nested(c4_Field::kMaxNesting + 1);
  EXPECT_FALSE(c4_Field::WithinDepth(deeper.c_str()));
  EXPECT_NE(c4_Field::ParseStructure(deeper.c_str())->DescribeSubfields(), deeper);

  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"", true},
      {"a,b[c]", true},
      {std::string(100000, ']') + "a", true},       // stray closers count nothing
      {std::string(c4_Field::kMaxNesting, '['), true},  // unbalanced, at the limit
      {std::string(c4_Field::kMaxNesting + 1, '['), false},
      {"a[]" + std::string(c4_Field::kMaxNesting + 1, '['), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c4_Field::WithinDepth(c.text.c_str()), c.within) << c.text.size();
  EXPECT_TRUE(c4_Field::WithinDepth(nullptr));
}

}  // namespace
