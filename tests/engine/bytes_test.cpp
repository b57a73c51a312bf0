// c4_Bytes: referring versus copying, inline copies, equality, swapping.
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

// Both objects are built from one writable array, so a later write to it shows which of them holds
// its own bytes.
TEST(Bytes, RefersWithoutCopyAndCopiesOnRequest) {
  char text[] = "abcdefghijklmnopqrstuvwxyz";
  c4_Bytes ref(text, 26);
  EXPECT_EQ(ref.Contents(), reinterpret_cast<uint8_t*>(text));

  c4_Bytes copy(text, 26, true);
  EXPECT_NE(copy.Contents(), reinterpret_cast<uint8_t*>(text));
  text[0] = 'X';
  EXPECT_EQ(copy.Contents()[0], 'a');
  EXPECT_EQ(ref.Contents()[0], 'X');
}

TEST(Bytes, CopySemanticsFollowOwnership) {
  const char* long_text = "0123456789abcdefghij";  // 20 bytes: heap copy
  // 16 and 17 fall on either side of the inline limit, so both kinds of owned storage get copied
  // and assigned.
  for (int size : {0, 1, 16, 17, 20}) {
    c4_Bytes owned(long_text, size, true);
    c4_Bytes copied(owned);
    EXPECT_EQ(copied, owned);
    // An empty value has no bytes to keep apart, so only its equality is checked.
    if (size > 0) {
      EXPECT_NE(copied.Contents(), owned.Contents()) << size;
    }

    c4_Bytes ref(long_text, size);
    c4_Bytes shared(ref);
    EXPECT_EQ(shared.Contents(), ref.Contents()) << size;

    c4_Bytes assigned;
    assigned = owned;
    EXPECT_EQ(assigned, owned);
    assigned = assigned;  // self-assignment keeps the bytes
    EXPECT_EQ(assigned, owned);
  }
}

TEST(Bytes, SwapAndMoveKeepInlineContents) {
  c4_Bytes small("short", 5, true);
  c4_Bytes large("a long text of more than sixteen", 32, true);
  // Inline bytes live inside the object itself, so exchanging pointers alone would leave large
  // pointing into small.
  small.Swap(large);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(large.Contents()), large.Size()), "short");
  EXPECT_EQ(small.Size(), 32);
  EXPECT_EQ(std::memcmp(small.Contents(), "a long", 6), 0);

  c4_Bytes moved(std::move(large));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.Contents()), moved.Size()), "short");
  EXPECT_EQ(large.Size(), 0);
}

TEST(Bytes, SetBufferAndEquality) {
  c4_Bytes b;
  EXPECT_EQ(b.Size(), 0);
  uint8_t* p = b.SetBufferClear(40);
  EXPECT_EQ(b.Size(), 40);
  EXPECT_EQ(p[39], 0);
  // Writing through p changes b itself, which is why b equals the copy made from p next.
  std::memset(p, 7, 40);
  c4_Bytes same(p, 40, true);
  EXPECT_EQ(b, same);
  c4_Bytes prefix(p, 39);  // same address, other size
  EXPECT_NE(b, prefix);
  // A negative size gives an empty value, equal to a default-constructed one.
  same.SetBuffer(-3);
  EXPECT_EQ(same.Size(), 0);
  EXPECT_EQ(same, c4_Bytes());
}

}  // namespace
