// c4_FileLock: advisory whole-file locks that keep storages on one datafile
// apart: one writer or any number of readers.
//
// The locks belong to the open file description (F_OFD_SETLK), not to the
// process: two storages on one file exclude each other in the same way
// whether they live in two processes, in two threads or side by side in one
// thread. Closing the description drops its lock; nothing unlocks
// explicitly. Where the file system has no description locks, flock(2),
// which also follows the description, stands in. Where it has no locks at
// all (some network and user-space file systems), files open unlocked.
//
// Advisory: only programs that lock are kept out.
#ifndef COLVANE_PERSIST_FILE_LOCK_H
#define COLVANE_PERSIST_FILE_LOCK_H

struct c4_FileLock {
  // Default time an open waits for a conflicting lock to go, in ms.
  static constexpr int kDefaultWait = 5000;

  // Takes a shared (exclusive false) or exclusive lock on the whole file of
  // descriptor fd. While another description holds a conflicting lock it
  // tries again, with pauses of a few milliseconds, until waitMs have
  // passed (0: one try). Returns 0 when the lock is held, EAGAIN when it
  // stayed taken, or the errno value of another failure.
  // REQUIRES: fd is open for reading (shared) or for writing (exclusive).
  static int Acquire(int fd, bool exclusive, int waitMs);

  // One try, no waiting: as Acquire(fd, exclusive, 0).
  static int TryAcquire(int fd, bool exclusive);
};

#endif  // COLVANE_PERSIST_FILE_LOCK_H
