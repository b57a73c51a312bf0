// c4_FileLock: advisory locks that keep storages on one datafile apart: one
// writer or any number of readers.
//
// The locks belong to the open file description (F_OFD_SETLK), not to the
// process: two storages on one file exclude each other in the same way
// whether they live in two processes, in two threads or side by side in one
// thread. Closing the description drops its locks; nothing unlocks
// explicitly.
//
// Ranges: the lock proper covers every byte a datafile can have, [0, 2^62)
// (a whole-file lock of another program conflicts with it). The byte at
// 2^62 is a gate that keeps writers from starving behind readers that come
// and go: a writer that has waited a while (100 ms) holds the gate
// exclusively until it gets its lock, and everyone else takes the gate
// (shared, for a moment) before the lock proper, so no one new gets in
// while such a writer waits for the readers that are in to leave. A reader
// whose process already holds the lock shared on the file (through another
// description) passes a shut gate: the writer waits for that lock anyway,
// and the one holding it may be the very thread that now opens again.
//
// Where the file system has no description locks, flock(2), which also
// follows the description, stands in (without the gate). Where it has no
// locks at all (some network and user-space file systems), files open
// unlocked. Advisory: only programs that lock are kept out.
//
// Test-only: a non-empty environment variable OVRIN_TEST_NO_OFD_LOCKS makes
// description locks count as refused (as before Linux 3.15), so that the
// flock path runs.
#pragma once

// How long to wait for a conflicting lock, and how.
struct c4_LockWait {
  int ms;                               // longest wait in all; 0: one try
  void (*pause)(void* context, int ms); // sleeps about ms between tries;
                                        // null: the thread sleeps
  void* context;                        // handed to pause
};

struct c4_FileLock {
  // Default time an open waits for a conflicting lock to go, in ms.
  static constexpr int kDefaultWait = 5000;
  static c4_LockWait DefaultWait() { return {kDefaultWait, nullptr, nullptr}; }

  // Takes a shared (exclusive false) or exclusive lock on descriptor fd.
  // While another description holds a conflicting lock it tries again, with
  // pauses of a few milliseconds, until wait.ms have passed. Returns 0 when
  // the lock is held, EAGAIN when it stayed taken, or the errno value of
  // another failure (then nothing is held).
  // REQUIRES: fd is open for reading (shared) or for writing (exclusive).
  static int Acquire(int fd, bool exclusive, const c4_LockWait& wait);
};
