#include "persist/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr off_t kGate = off_t{1} << 62;  // the gate byte; the lock proper lies before it
constexpr int kFirstPauseMs = 1;         // pauses double from here ...
constexpr int kLastPauseMs = 4;          // ... up to this
constexpr int kUnsupported = -1;         // no description locks here
// A writer takes the gate once it has waited this long: until then readers
// and writers get in as the lock allows, after it the readers that are in
// drain and no new ones come.
constexpr int kGateAfterMs = 100;

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void Sleep(void*, int ms) {
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The file system keeps no locks of this kind (or none at all).
bool Unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP;
}

// Test-only: a non-empty OVRIN_TEST_NO_OFD_LOCKS makes description locks
// count as refused, as kernels before 3.15 refuse them (EINVAL), so that
// the flock path runs.
bool DescriptionLocksRefusedForTest() {
  const char* value = std::getenv("OVRIN_TEST_NO_OFD_LOCKS");
  return value != nullptr && *value != '\0';
}

// One range lock (or unlock): 0, EAGAIN, kUnsupported or an errno value.
int SetRange(int fd, short type, off_t start, off_t length) {
  if (DescriptionLocksRefusedForTest()) return kUnsupported;
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return EAGAIN;
    return Unsupported(errno) ? kUnsupported : errno;
  }
}

int TryFlock(int fd, bool exclusive) {
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return EAGAIN;
    return Unsupported(errno) ? 0 : errno;
  }
}

// Passes the gate: takes it shared and lets it go again. EAGAIN while a
// writer that has waited holds it.
int PassGate(int fd) {
  int result = SetRange(fd, F_RDLCK, kGate, 1);
  if (result == 0) SetRange(fd, F_UNLCK, kGate, 1);
  return result;
}

// Whether the fdinfo text of a description lists a shared lock proper.
// Its lock lines read "lock:\t1: OFDLCK ADVISORY  READ -1 dev:ino 0 END".
bool ListsSharedLock(const char* path) {
  FILE* info = std::fopen(path, "re");
  if (!info) return false;
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, info)) {
    char kind[16], mode[16], type[16], pid[24], file[64];
    long long start = -1, end = -1;
    if (std::strncmp(line, "lock:", 5) != 0) continue;
    const char* p = std::strchr(line, ':');
    p = p ? std::strchr(p + 1, ':') : nullptr;  // after the lock's number
    if (p && std::sscanf(p + 1, "%15s %15s %15s %23s %63s %lld %lld", kind, mode, type, pid, file,
                         &start, &end) == 7)
      found = std::strcmp(kind, "OFDLCK") == 0 && std::strcmp(type, "READ") == 0 && start == 0 &&
              end == kGate - 1;
  }
  std::fclose(info);
  return found;
}

// Whether another open description of this process holds the shared lock
// proper on fd's file. Such a process must not wait behind the gate: the
// writer holding it waits for that very lock to go, which cannot happen
// while this open waits (the same thread may hold it). The kernel lists each
// description's locks in /proc/self/fdinfo; without /proc the answer is
// no, and the open waits as any other. Runs only while the gate is shut.
bool ProcessHoldsShared(int fd) {
  struct stat self;
  if (fstat(fd, &self) != 0) return false;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool held = false;
  while (!held) {
    dirent* entry = readdir(dir);
    if (!entry) break;
    char* end = nullptr;
    long other = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != 0 || other == fd || other < 0 || other > INT_MAX) continue;
    // By the link's name, not the descriptor: it may be another thread's,
    // closed or reused meanwhile (then it names some other file).
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%ld", other);
    struct stat st;
    if (stat(path, &st) != 0 || st.st_dev != self.st_dev || st.st_ino != self.st_ino) continue;
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%ld", other);
    held = ListsSharedLock(path);
  }
  closedir(dir);
  return held;
}

// What a reader knows of its own process while the gate is shut.
enum class c4_Held { kUnknown, kNo, kYes };

// One try for the lock proper. A writer that has waited long enough
// (holdGate) takes the gate and keeps it (*gate) until it gets the lock;
// everyone else first passes the gate, so no one new gets in while such a
// writer waits: except a reader whose process already holds the lock
// shared (*held, looked up once), which the writer waits for anyway.
int TryOnce(int fd, bool exclusive, bool holdGate, bool* gate, c4_Held* held) {
  int result = 0;  // 0 when past the gate (or holding it)
  if (!*gate && exclusive && holdGate) {
    result = SetRange(fd, F_WRLCK, kGate, 1);
    *gate = result == 0;
  } else if (!*gate) {
    result = PassGate(fd);
    if (result == EAGAIN && !exclusive) {
      if (*held == c4_Held::kUnknown) *held = ProcessHoldsShared(fd) ? c4_Held::kYes : c4_Held::kNo;
      if (*held == c4_Held::kYes) result = 0;
    }
  }
  if (result == kUnsupported) return TryFlock(fd, exclusive);
  if (result != 0) return result;
  result = SetRange(fd, exclusive ? F_WRLCK : F_RDLCK, 0, kGate);
  if (result == kUnsupported) return TryFlock(fd, exclusive);
  if (result == 0 && *gate) {
    SetRange(fd, F_UNLCK, kGate, 1);
    *gate = false;
  }
  return result;
}

}  // namespace

int c4_FileLock::Acquire(int fd, bool exclusive, const c4_LockWait& wait) {
  int64_t start = NowMs();
  int64_t deadline = start + (wait.ms > 0 ? wait.ms : 0);
  int pause = kFirstPauseMs;
  bool gate = false;
  c4_Held held = c4_Held::kUnknown;
  for (;;) {
    int result = TryOnce(fd, exclusive, NowMs() - start >= kGateAfterMs, &gate, &held);
    int64_t left = deadline - NowMs();
    if (result != EAGAIN || left <= 0) {
      if (gate) SetRange(fd, F_UNLCK, kGate, 1);
      return result;
    }
    (wait.pause ? wait.pause : Sleep)(wait.context, left < pause ? static_cast<int>(left) : pause);
    if (pause < kLastPauseMs) pause *= 2;
  }
}
