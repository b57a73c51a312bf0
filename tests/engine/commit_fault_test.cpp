// Commits that meet a failing read, write or flush: for every point of
// failure the commit reports it and the datafile still holds the previous
// version, and a later commit without faults succeeds. What only reached
// the file without a flush does not count as stored: at every point of
// failure a power cut must leave one version whole, and a commit that
// succeeded must have flushed all of itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "core/property.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "mem_strategy.h"
#include "persist/storage.h"
#include "storage_dump.h"

namespace {

const c4_Property pI('I', "i");
const c4_Property pS('S', "s");

using Step = std::function<void(c4_Storage&)>;

const std::vector<std::pair<const char*, Step>>& Steps() {
  static const std::vector<std::pair<const char*, Step>> steps = {
      {"first commit", [](c4_Storage& s) { FillSample(s, 5); }},
      {"change a value", [](c4_Storage& s) { s.ViewAs(kSampleLayout)[3][pS].SetString("x"); }},
      {"grow", [](c4_Storage& s) { FillSample(s, 40, 7); }},
      {"shrink", [](c4_Storage& s) { s.ViewAs(kSampleLayout).RemoveAt(1, 30); }},
  };
  return steps;
}

std::string Contents(const std::vector<uint8_t>& image) {
  MemStrategy strategy(image);
  c4_Storage s(strategy, false, kModeReadOnly);
  return Dump(s);
}

enum Kind { kRead, kWrite, kSync };

TEST(CommitFaults, PreviousVersionSurvives) {
  int afterCommitPoint = 0, failures = 0;
  for (c4_Mode mode : {kModeReadWrite, kModeExtend}) {
    std::vector<uint8_t> image;  // the datafile after the steps so far
    for (const auto& step : Steps()) {
      std::string before = Contents(image);
      for (Kind kind : {kRead, kWrite, kSync}) {
        bool failed = true;
        for (int n = 1; failed; ++n) {
          SCOPED_TRACE(std::string(step.first) + " mode " + std::to_string(mode) + " kind " +
                       std::to_string(kind) + " n " + std::to_string(n));
          std::string wanted;
          {
            MemStrategy copy(image);
            c4_Storage s(copy, false, mode);
            step.second(s);
            wanted = Dump(s);
          }
          // Not read beforehand: the commit itself loads what it needs.
          MemStrategy strategy(image);
          c4_Storage s(strategy, false, mode);
          step.second(s);
          int& fail = kind == kRead ? strategy.failRead
                      : kind == kWrite ? strategy.failWrite : strategy.failSync;
          fail = (kind == kRead ? strategy.reads : kind == kWrite ? strategy.writes
                                                                  : strategy.syncs) + n;
          failed = !s.Commit();
          // A power cut at this point keeps what was flushed and perhaps
          // some of what was written since: that must read as one version
          // whole. (Checked where the fault hit; when the commit went
          // through, everything must have been flushed.)
          if (failed) {
            for (const auto& crash : strategy.CrashImages()) {
              std::string got = Contents(crash);
              if (got != before) {
                ASSERT_EQ(got, wanted) << "after a power cut";
              }
            }
          } else {
            ASSERT_EQ(Contents(strategy.Durable()), wanted) << "not flushed";
          }
          if (failed) {
            // The strategy names the injected fault, not what the commit
            // recorded on its way out.
            EXPECT_EQ(strategy.firstError.kind, kind == kRead    ? c4_IoKind::kRead
                                                : kind == kWrite ? c4_IoKind::kWrite
                                                                 : c4_IoKind::kSync);
            // Up to the commit marker the previous version stays; a failure
            // after it (the header rewrite, the last flush) finds the new
            // version already in place. Never anything else.
            ++failures;
            std::string got = Contents(strategy.Bytes());
            if (got != before) {
              ASSERT_EQ(got, wanted);
              ++afterCommitPoint;
            }
            // After a failed write or flush nothing is lost in memory and
            // committing again works. (A failed read can leave a column
            // loaded incompletely: only the file is guaranteed then.)
            if (kind != kRead) {
              ASSERT_TRUE(s.Commit());
              EXPECT_EQ(strategy.firstError.kind, c4_IoKind::kNone);  // the commit cleared it
              ASSERT_EQ(Contents(strategy.Bytes()), wanted);
            }
          } else {
            ASSERT_EQ(Contents(strategy.Bytes()), wanted);
          }
          ASSERT_LT(n, 10000);
        }
      }
      MemStrategy strategy(image);
      {
        c4_Storage s(strategy, false, mode);
        step.second(s);
        ASSERT_TRUE(s.Commit());
      }
      image = strategy.Bytes();
    }
  }
  // The new version shows only for the few operations after the commit
  // marker; every earlier failure left the previous one.
  EXPECT_GT(failures, 10 * afterCommitPoint);
}

// A disk that fills up during the commit: every room from none to enough.
// The commit fails with ENOSPC, the file is cut back to where it ended (so
// the space comes back) and still holds the previous version; a commit
// once there is room writes the changes. Also for a first commit that
// appends a datafile to another program's bytes.
TEST(CommitFaults, FullDiskCutsTheFileBack) {
  std::vector<uint8_t> program(3000);
  for (size_t i = 0; i < program.size(); ++i) program[i] = (uint8_t)(i * 7 + 3);
  for (c4_Mode mode : {kModeReadWrite, kModeExtend}) {
    std::vector<uint8_t> image = program;
    for (const auto& step : Steps()) {
      std::string before = Contents(image);
      bool failed = true;
      for (int64_t room = 0; failed; room += 37) {
        SCOPED_TRACE(std::string(step.first) + " mode " + std::to_string(mode) + " room " +
                     std::to_string(room));
        MemStrategy strategy(image);
        c4_Storage s(strategy, false, mode);
        step.second(s);
        std::string wanted = Dump(s);
        strategy.capacity = (int64_t)image.size() + room;
        failed = !s.Commit();
        if (failed) {
          EXPECT_EQ(strategy.firstError.kind, c4_IoKind::kWrite);
          EXPECT_EQ(strategy.firstError.error, ENOSPC);
          ASSERT_EQ(strategy.Bytes().size(), image.size());
          ASSERT_EQ(Contents(strategy.Bytes()), before);
          // Appending commits never write inside the previous datafile.
          if (mode == 2) {
            ASSERT_EQ(strategy.Bytes(), image);
          }
          strategy.capacity = -1;
          ASSERT_TRUE(s.Commit());
        }
        ASSERT_EQ(Contents(strategy.Bytes()), wanted);
        ASSERT_LT(room, 1 << 22);
      }
      MemStrategy strategy(image);
      {
        c4_Storage s(strategy, false, mode);
        step.second(s);
        ASSERT_TRUE(s.Commit());
      }
      image = strategy.Bytes();
    }
  }
}

}  // namespace

// The same for commits through an aside storage: the datafile is never
// written, and a failure while the aside storage commits leaves the aside
// file showing the previous version of the whole.
namespace {

std::string AsideContents(const std::vector<uint8_t>& data, const std::vector<uint8_t>& aside) {
  MemStrategy d(data), a(aside);
  c4_Storage s(d, false, kModeReadOnly);
  c4_Storage side(a, false, kModeReadWrite);
  s.UseAside(side);
  return Dump(s);
}

TEST(CommitFaults, AsideKeepsThePreviousVersion) {
  std::vector<uint8_t> data;
  {
    MemStrategy strategy;
    c4_Storage s(strategy, false, kModeReadWrite);
    FillSample(s, 3);
    ASSERT_TRUE(s.Commit());
    data = strategy.Bytes();
  }
  int afterCommitPoint = 0, failures = 0;
  std::vector<uint8_t> aside;  // the aside file after the steps so far
  for (const auto& step : Steps()) {
    std::string before = AsideContents(data, aside);
    std::string wanted;
    {
      MemStrategy d(data), a(aside);
      c4_Storage s(d, false, kModeReadOnly);
      c4_Storage side(a, false, kModeReadWrite);
      s.UseAside(side);
      step.second(s);
      wanted = Dump(s);
    }
    for (Kind kind : {kWrite, kSync}) {
      bool failed = true;
      for (int n = 1; failed; ++n) {
        SCOPED_TRACE(std::string(step.first) + " kind " + std::to_string(kind) + " n " +
                     std::to_string(n));
        MemStrategy d(data), a(aside);
        c4_Storage s(d, false, kModeReadOnly);
        c4_Storage side(a, false, kModeReadWrite);
        s.UseAside(side);
        step.second(s);
        ASSERT_TRUE(s.Commit());
        int& fail = kind == kWrite ? a.failWrite : a.failSync;
        fail = (kind == kWrite ? a.writes : a.syncs) + n;
        failed = !side.Commit();
        std::string got = AsideContents(data, a.Bytes());
        if (failed) {
          ++failures;
          if (got != before) {
            ASSERT_EQ(got, wanted);
            ++afterCommitPoint;
          }
          // Nothing is lost in memory: committing again works.
          ASSERT_TRUE(side.Commit());
          ASSERT_EQ(AsideContents(data, a.Bytes()), wanted);
        } else {
          ASSERT_EQ(got, wanted);
        }
        ASSERT_EQ(d.Bytes(), data);
        ASSERT_LT(n, 10000);
      }
    }
    MemStrategy d(data), a(aside);
    {
      c4_Storage s(d, false, kModeReadOnly);
      c4_Storage side(a, false, kModeReadWrite);
      s.UseAside(side);
      step.second(s);
      ASSERT_TRUE(s.Commit());
      ASSERT_TRUE(side.Commit());
    }
    aside = a.Bytes();
  }
  EXPECT_GT(failures, 10 * afterCommitPoint);
}

}  // namespace
