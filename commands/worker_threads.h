// Worker threads that never take the process's signals.
//
// The interpreter's thread installs the signal handlers (SIGINT and
// SIGTERM end an install with its rollback); a worker that took a signal
// would run them on the wrong thread.  So workers are started with every
// signal blocked, and the caller's mask is restored after.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>
#include <vector>

// Starts count threads running body (copied into each).
template <typename Body>
std::vector<std::thread> StartWorkers(int count, Body body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) workers.emplace_back(body);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return workers;
}
