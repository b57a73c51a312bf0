// Locks where the kernel refuses description locks (before Linux 3.15):
// flock stands in, and two descriptions of one file still exclude each other
// as with description locks.  OVRIN_TEST_NO_OFD_LOCKS makes the refusal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "persist/file_lock.h"
#include "scratch_file.h"

namespace {

const c4_LockWait kNoWait{0, nullptr, nullptr};

// Sets the switch for the life of the object.
class RefuseDescriptionLocks {
 public:
  explicit RefuseDescriptionLocks(bool refuse) {
    if (refuse) setenv("OVRIN_TEST_NO_OFD_LOCKS", "1", 1);
  }
  ~RefuseDescriptionLocks() { unsetenv("OVRIN_TEST_NO_OFD_LOCKS"); }
};

// The kinds of lock (/proc/locks: "FLOCK", "OFDLCK", "POSIX") held on the
// file open as fd, each once, space-separated.  (Each once: a storage may
// hold more than one range of its file, as the writer's gate does.)
std::string LockKinds(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "fstat failed";
  std::ifstream locks("/proc/locks");
  std::string line, kinds;
  // Lines name the file as MAJOR:MINOR:INODE, the device numbers in hex.
  char id[64];
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  while (std::getline(locks, line)) {
    if (line.find(id) == std::string::npos) continue;
    std::string::size_type start = line.find(' ');
    while (start != std::string::npos && line[start] == ' ') ++start;
    std::string::size_type end = line.find(' ', start);
    std::string kind = line.substr(start, end - start);
    if ((" " + kinds + " ").find(" " + kind + " ") != std::string::npos) continue;
    if (!kinds.empty()) kinds += ' ';
    kinds += kind;
  }
  return kinds;
}

TEST(FileLockFallback, FlockStandsInAndExcludesAlike) {
  const struct {
    bool refuse;
    const char* kind;  // of the lock held
  } cases[] = {{false, "OFDLCK"}, {true, "FLOCK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse ? "description locks refused" : "description locks");
    RefuseDescriptionLocks refuse(c.refuse);
    ScratchFile file;
    int writer = open(file.path(), O_RDWR | O_CLOEXEC);
    int reader = open(file.path(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(c4_FileLock::Acquire(writer, true, kNoWait), 0);
    EXPECT_EQ(LockKinds(writer), c.kind);
    // A second description waits for the writer, and gets in once it is gone.
    EXPECT_EQ(c4_FileLock::Acquire(reader, false, kNoWait), EAGAIN);
    close(writer);
    EXPECT_EQ(c4_FileLock::Acquire(reader, false, kNoWait), 0);
    // Readers share; a writer waits for them.
    int second = open(file.path(), O_RDONLY | O_CLOEXEC);
    int late = open(file.path(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(c4_FileLock::Acquire(second, false, kNoWait), 0);
    EXPECT_EQ(c4_FileLock::Acquire(late, true, kNoWait), EAGAIN);
    close(reader);
    close(second);
    EXPECT_EQ(c4_FileLock::Acquire(late, true, kNoWait), 0);
    close(late);
  }
}

}  // namespace
