#include "persist/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr int kFirstPauseMs = 1;  // pauses double from here ...
constexpr int kLastPauseMs = 16;  // ... up to this

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void PauseMs(int ms) {
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// The file system keeps no locks of this kind (or none at all).
bool Unsupported(int error) {
  return error == EINVAL || error == ENOLCK || error == ENOSYS || error == EOPNOTSUPP;
}

int TryFlock(int fd, bool exclusive) {
  for (;;) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return EAGAIN;
    return Unsupported(errno) ? 0 : errno;
  }
}

}  // namespace

int c4_FileLock::TryAcquire(int fd, bool exclusive) {
  struct flock lock = {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, however long it grows
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return EAGAIN;
    return Unsupported(errno) ? TryFlock(fd, exclusive) : errno;
  }
}

int c4_FileLock::Acquire(int fd, bool exclusive, int waitMs) {
  int64_t deadline = NowMs() + (waitMs > 0 ? waitMs : 0);
  int pause = kFirstPauseMs;
  for (;;) {
    int result = TryAcquire(fd, exclusive);
    if (result != EAGAIN) return result;
    int64_t left = deadline - NowMs();
    if (left <= 0) return EAGAIN;
    PauseMs(left < pause ? static_cast<int>(left) : pause);
    if (pause < kLastPauseMs) pause *= 2;
  }
}
