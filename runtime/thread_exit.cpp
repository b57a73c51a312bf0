// Threads end by returning from their start routine, never by unwinding.
//
// glibc's pthread_exit unwinds the thread's stack, and for that it loads
// libgcc_s.so.1 at that moment; the executables carry libgcc inside
// themselves, and on a machine that has only glibc (an installer's usual
// home) the load fails and the process aborts ("libgcc_s.so.1 must be
// installed for pthread_exit to work"). Tcl ends its threads with
// pthread_exit, after its own per-thread clean-up, from C frames that hold
// nothing to unwind. The link (--wrap) sends Tcl's pthread_create and
// pthread_exit here: each thread starts in a trampoline that records a
// return point, and pthread_exit jumps back to it, so the thread returns
// normally; thread-specific data and TLS are released as on any return.
// A thread started elsewhere (none here) takes the real pthread_exit.
// Both call glibc at the versions the floor allows (ovrin_glibc_*, see
// libc_floor.h).

#include <pthread.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>

extern "C" int ovrin_glibc_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                          void* (*start)(void*), void* arg);
extern "C" [[noreturn]] void ovrin_glibc_pthread_exit(void* value);

namespace {

struct Start {
  void* (*routine)(void*);
  void* arg;
};

// The return point of this thread's trampoline; null outside one.
thread_local std::jmp_buf* returnPoint = nullptr;
thread_local void* exitValue = nullptr;

void* Trampoline(void* p) {
  Start start = *static_cast<Start*>(p);
  std::free(p);
  std::jmp_buf here;
  if (setjmp(here) != 0) {
    returnPoint = nullptr;
    return exitValue;
  }
  returnPoint = &here;
  void* result = start.routine(start.arg);
  returnPoint = nullptr;
  return result;
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                     void* (*start)(void*), void* arg) {
  Start* record = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (record == nullptr) return EAGAIN;
  *record = Start{start, arg};
  int rc = ovrin_glibc_pthread_create(thread, attr, Trampoline, record);
  if (rc != 0) std::free(record);
  return rc;
}

extern "C" [[noreturn]] void __wrap_pthread_exit(void* value) {
  if (returnPoint != nullptr) {
    exitValue = value;
    std::longjmp(*returnPoint, 1);
  }
  ovrin_glibc_pthread_exit(value);
}
