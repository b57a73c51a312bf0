// c4_Property: interning by case-insensitive name, id reuse, threads.
#include "core/property.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Property, NamesDifferingInCaseShareOneId) {
  c4_Property a('I', "Quantity");
  c4_Property b('S', "qUANTITY");
  c4_Property c('I', "quantities");
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_NE(a.Id(), c.Id());
  EXPECT_STREQ(b.Name(), "Quantity");  // the first spelling registered
  EXPECT_EQ(a.Type(), 'I');
  EXPECT_EQ(b.Type(), 'S');
}

TEST(Property, TypeLettersAreKeptAsGiven) {
  // Only the description parser folds or maps letters; a property keeps
  // whatever it was made with.
  for (char type : {'I', 'L', 'F', 'D', 'S', 'B', 'V', 'M', 'x', '?'}) {
    c4_Property p(type, "typed");
    EXPECT_EQ(p.Type(), type);
  }
}

TEST(Property, EmptyAndNullNamesAreOneName) {
  c4_Property a('I', "");
  c4_Property b('I', nullptr);
  EXPECT_EQ(a.Id(), b.Id());
  EXPECT_STREQ(a.Name(), "");
}

TEST(Property, CopiesAndAssignmentsCountAsUses) {
  int id;
  {
    c4_Property original('I', "countedName");
    id = original.Id();
    c4_Property copy(original);
    c4_Property other('S', "someOtherName");
    other = original;
    EXPECT_EQ(other.Id(), id);
    EXPECT_EQ(other.Type(), 'I');
  }
  // All uses gone: the name is found again and revives its id.
  c4_Property again('D', "COUNTEDNAME");
  EXPECT_EQ(again.Id(), id);
  EXPECT_STREQ(again.Name(), "countedName");
}

TEST(Property, NewNameTakesLowestFreeIdAndOldNameIsGone) {
  // Every id below the ones made here is in use once they exist, since each
  // new name takes the lowest free id.
  std::vector<std::unique_ptr<c4_Property>> held;
  for (int i = 0; i < 16; ++i)
    held.emplace_back(new c4_Property('I', ("filler" + std::to_string(i)).c_str()));
  int freed = held[5]->Id();
  held[5].reset();

  c4_Property fresh('I', "brandNewName");
  EXPECT_EQ(fresh.Id(), freed);
  EXPECT_STREQ(fresh.Name(), "brandNewName");

  c4_Property old('I', "filler5");
  EXPECT_NE(old.Id(), freed);
  EXPECT_STREQ(old.Name(), "filler5");
}

TEST(Property, ConcurrentUseKeepsIdsConsistent) {
  c4_Property shared('I', "sharedAcrossThreads");
  const int id = shared.Id();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4000; ++i) {
        c4_Property mine('S', i % 2 ? "SHAREDACROSSTHREADS" : "sharedacrossthreads");
        if (mine.Id() != id) ++mismatches;
        c4_Property temp('I', ("t" + std::to_string(t) + "_" + std::to_string(i % 50)).c_str());
        c4_Property copy(temp);
        copy = mine;
        if (copy.Id() != id || std::string(copy.Name()) != "sharedAcrossThreads") ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Copies and drops that count without the lock, racing with names that
// come and go (enough of them to need more than the first block of counts):
// every property keeps its id and name while it lives.
TEST(Property, CopiesRaceWithNamesComingAndGoing) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<c4_Property> held;
      for (int i = 0; i < 400; ++i) {
        std::string name = "race" + std::to_string(t) + "_" + std::to_string(i);
        held.emplace_back('I', name.c_str());
        c4_Property copy(held[held.size() / 2]);
        for (int k = 0; k < 50; ++k) {
          c4_Property again(copy);
          copy = again;
        }
        if (std::string(copy.Name()) != std::string(held[held.size() / 2].Name())) ++mismatches;
        if (i % 7 == 0) held.erase(held.begin());  // some names go again
      }
      for (size_t i = 0; i < held.size(); ++i) {
        c4_Property same('S', held[i].Name());
        if (same.Id() != held[i].Id()) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(CompareNoCase, FoldsAsciiLettersOnly) {
  EXPECT_EQ(c4_CompareNoCase("Hello", "hELLO"), 0);
  EXPECT_LT(c4_CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(c4_CompareNoCase("abc", "AB"), 0);
  EXPECT_NE(c4_CompareNoCase("\xC4", "\xE4"), 0);  // not ASCII letters
  EXPECT_NE(c4_CompareNoCase("[", "{"), 0);        // differ only in bit 0x20
}

}  // namespace
