// Locks on datafiles: one writer or many readers, between storages of one
// process, of two threads and of two processes alike.
#include "persist/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "persist/file_strategy.h"
#include "persist/persist.h"
#include "persist/storage.h"
#include "scratch_file.h"
#include "storage_dump.h"

namespace {

const c4_LockWait kNoWait{0, nullptr, nullptr};

// A file that holds a datafile of two rows.
std::vector<unsigned char> Datafile() {
  ScratchFile file;
  {
    c4_Storage s(file.path(), kModeReadWrite);
    FillSample(s, 2);
    EXPECT_TRUE(s.Commit());
  }
  return file.Read();
}

TEST(FileLock, WritersExcludeEveryoneReadersOnlyWriters) {
  const struct {
    c4_Mode first, second;
    bool together;
  } cases[] = {
      {kModeReadOnly, kModeReadOnly, true},    {kModeReadOnly, kModeReadWrite, false},
      {kModeReadOnly, kModeExtend, false},     {kModeReadWrite, kModeReadOnly, false},
      {kModeReadWrite, kModeReadWrite, false}, {kModeExtend, kModeReadOnly, false},
      {kModeExtend, kModeReadWrite, false},    {kModeReadWrite, kModeExtend, false},
  };
  std::vector<unsigned char> bytes = Datafile();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
    ScratchFile file(bytes);
    {
      c4_Storage first(file.path(), c.first, kNoWait);
      ASSERT_TRUE(first.Strategy().IsUsable());
      c4_Storage second(file.path(), c.second, kNoWait);
      EXPECT_EQ(second.Strategy().IsUsable(), c.together);
      if (c.together) {
        EXPECT_EQ(second.ViewAs(kSampleLayout).GetSize(), 2);
      } else {
        EXPECT_EQ(second.Strategy().firstError.error, EAGAIN);
        EXPECT_EQ(second.Strategy().firstError.kind, c4_IoKind::kLock);
        // Refused: nothing loaded, nothing written, nothing to commit to.
        EXPECT_EQ(second.NumProperties(), 0);
        FillSample(second, 5);
        EXPECT_FALSE(second.Commit());
      }
    }
    EXPECT_EQ(file.Read(), bytes);
    // Closing drops the lock.
    c4_Storage again(file.path(), c.second, kNoWait);
    EXPECT_TRUE(again.Strategy().IsUsable());
  }
}

// A writer that creates the file while another storage holds it keeps its
// content (the file is never truncated on the way to the lock).
TEST(FileLock, RefusedCreatorLeavesTheFile) {
  ScratchFile file;
  std::string path = std::string(file.path()) + ".new";
  {
    c4_Storage first(path.c_str(), kModeReadWrite, kNoWait);
    ASSERT_TRUE(first.Strategy().IsUsable());
    FillSample(first, 3);
    ASSERT_TRUE(first.Commit());
    c4_Storage second(path.c_str(), kModeReadWrite, kNoWait);
    EXPECT_FALSE(second.Strategy().IsUsable());
  }
  c4_Storage s(path.c_str(), kModeReadOnly, kNoWait);
  EXPECT_EQ(s.ViewAs(kSampleLayout).GetSize(), 3);
  unlink(path.c_str());
}

// In another thread the holder closes after a while; an open that waits
// gets the file then, one that does not wait fails at once.
TEST(FileLock, OpenWaitsForTheHolder) {
  ScratchFile file(Datafile());
  auto* holder = new c4_Storage(file.path(), kModeReadWrite, kNoWait);
  ASSERT_TRUE(holder->Strategy().IsUsable());
  {
    c4_Storage now(file.path(), kModeReadOnly, kNoWait);
    EXPECT_EQ(now.Strategy().firstError.error, EAGAIN);
  }
  std::thread closer([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    delete holder;
  });
  c4_Storage waited(file.path(), kModeReadWrite, c4_LockWait{60000, nullptr, nullptr});
  closer.join();
  ASSERT_TRUE(waited.Strategy().IsUsable());
  EXPECT_EQ(waited.ViewAs(kSampleLayout).GetSize(), 2);
}

// Whether some description holds the writers' gate byte (after the lock
// proper, which covers [0, 2^62)) exclusively.
bool GateShut(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe = {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = off_t{1} << 62;
  probe.l_len = 1;
  bool shut = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
  close(fd);
  return shut;
}

// In a child made by fork: closes the descriptors it inherited (but
// keep), so that it shares no locked description with its parent.
void CloseInherited(int keep1 = -1, int keep2 = -1) {
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep1 && fd != keep2) close(fd);
}

// A child process that holds the file read-only until its pipe closes.
struct ReaderProcess {
  explicit ReaderProcess(const std::string& path) {
    int ready[2], done[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done), 0);
    pid = fork();
    if (pid == 0) {
      CloseInherited(ready[1], done[0]);
      c4_Storage s(path.c_str(), kModeReadOnly, kNoWait);
      char c = s.Strategy().IsUsable() ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      while (read(done[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    release = done[1];
    char c = 0;
    holds = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~ReaderProcess() { Close(); }
  void Close() {
    if (release < 0) return;
    close(release);
    release = -1;
    int status = 0;
    waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
  int release = -1;
  bool holds = false;
};

// Readers that come and go do not starve a writer: once it has waited a
// while, new readers are kept out until it has had its turn (the reader
// that is in belongs to another process: see the next test).
TEST(FileLock, WaitingWriterKeepsNewReadersOut) {
  ScratchFile file(Datafile());
  auto* reader = new ReaderProcess(file.path());
  ASSERT_TRUE(reader->holds);
  bool writerIn = false;
  std::thread writer([&] {
    c4_Storage w(file.path(), kModeReadWrite, c4_LockWait{60000, nullptr, nullptr});
    writerIn = w.Strategy().IsUsable();
  });
  bool keptOut = false;
  for (int i = 0; i < 60000 && !keptOut; ++i) {
    c4_Storage next(file.path(), kModeReadOnly, kNoWait);
    keptOut = !next.Strategy().IsUsable();
    if (!keptOut) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(keptOut);
  delete reader;
  writer.join();
  EXPECT_TRUE(writerIn);
}

// A process that holds the file read-only opens it read-only once more
// while a writer of another process waits at the gate: it gets in (the
// writer waits for its first reader anyway, which this very thread holds),
// and the writer follows once both are closed.
TEST(FileLock, HoldingProcessPassesTheGate) {
  ScratchFile file(Datafile());
  // The writer is made first: a child made later would inherit the
  // reader's mapping, which holds its locked description open.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CloseInherited(go[0]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    c4_Storage w(file.path(), kModeReadWrite, c4_LockWait{60000, nullptr, nullptr});
    _exit(w.Strategy().IsUsable() ? 0 : 1);
  }
  close(go[0]);
  auto* first = new c4_Storage(file.path(), kModeReadOnly, kNoWait);
  ASSERT_TRUE(first->Strategy().IsUsable());
  ASSERT_EQ(write(go[1], "w", 1), 1);
  close(go[1]);
  for (int i = 0; i < 60000 && !GateShut(file.path()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(GateShut(file.path()));
  // Another process with no reader in is kept out (the mapping it inherits
  // is not a descriptor of its own).
  ReaderProcess other(file.path());
  EXPECT_FALSE(other.holds);
  other.Close();
  auto* second = new c4_Storage(file.path(), kModeReadOnly, c4_LockWait{20000, nullptr, nullptr});
  EXPECT_TRUE(second->Strategy().IsUsable());
  EXPECT_EQ(second->ViewAs(kSampleLayout).GetSize(), 2);
  delete first;
  delete second;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The same between processes: a child opens while the parent holds the
// file, and reports by its exit status.
TEST(FileLock, ProcessesExcludeEachOther) {
  ScratchFile file(Datafile());
  const struct {
    c4_Mode parent, child;
    bool together;
  } cases[] = {{kModeReadOnly, kModeReadOnly, true},
               {kModeReadOnly, kModeReadWrite, false},
               {kModeReadWrite, kModeReadOnly, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.parent) + " and " + std::to_string(c.child));
    c4_Storage held(file.path(), c.parent, kNoWait);
    ASSERT_TRUE(held.Strategy().IsUsable());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      c4_Storage s(file.path(), c.child, kNoWait);
      int status = s.Strategy().IsUsable() ? 0 : s.Strategy().firstError.error == EAGAIN ? 1 : 2;
      _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.together ? 0 : 1);
  }
}

// A file refused for writing because of a damaged datafile is not held:
// readers open it at once.
TEST(FileLock, RefusedDamagedFileIsNotHeld) {
  std::vector<unsigned char> bytes = Datafile();
  bytes[0] = 'X';
  ScratchFile file(bytes);
  c4_Storage writer(file.path(), kModeReadWrite, kNoWait);
  EXPECT_FALSE(writer.Strategy().IsUsable());
  EXPECT_EQ(writer.Persist()->Damage(), c4_Damage::kTail);
  c4_Storage reader(file.path(), kModeReadOnly, kNoWait);
  EXPECT_TRUE(reader.Strategy().IsUsable());
}

TEST(FileLock, AcquireReportsOtherFailures) {
  EXPECT_EQ(c4_FileLock::Acquire(-1, false, kNoWait), EBADF);
  EXPECT_EQ(c4_FileLock::Acquire(-1, true, kNoWait), EBADF);
}

}  // namespace
