// Process-wide recursive lock of the binding (see binding_mutex.h).
#include "binding_mutex.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "obj_ref.h"

namespace {

// The main mutex is held for as long as count is above zero.  ownerThread
// is written only by the thread that holds main (its own id on taking it,
// no thread's on the last release), so a thread that reads its own id
// there holds the lock, and re-entering costs one load.
struct CvLockState {
  std::mutex main;
  std::atomic<std::thread::id> ownerThread{std::thread::id()};
  Tcl_Interp* owner = nullptr;  // the interpreter that took it; null when free
  int count = 0;                // levels held; only the holder touches it
};

CvLockState& State() {
  // Never destroyed: exit handlers of other packages may still take the
  // lock after static destructors have begun.
  static CvLockState* state = new CvLockState;
  return *state;
}

}  // namespace

void LockEnter(Tcl_Interp* owner) {
  CvLockState& s = State();
  std::thread::id self = std::this_thread::get_id();
  if (s.ownerThread.load(std::memory_order_relaxed) != self) {
    s.main.lock();
    s.ownerThread.store(self, std::memory_order_relaxed);
    s.owner = owner;
  }
  ++s.count;
}

void LockLeave() {
  CvLockState& s = State();
  if (--s.count == 0) {
    s.owner = nullptr;
    s.ownerThread.store(std::thread::id(), std::memory_order_relaxed);
    s.main.unlock();
  }
}

int EvalUnlocked(Tcl_Interp* interp, Tcl_Obj* script) {
  TclObjRef keep(script);
  LockLeave();
  int code = Tcl_EvalObjEx(interp, script, 0);
  LockEnter(interp);
  return code;
}

bool RunLoopBody(Tcl_Interp* interp, Tcl_Obj* body, const char* command, int* code) {
  *code = EvalUnlocked(interp, body);
  if (*code == TCL_OK || *code == TCL_CONTINUE) {
    *code = TCL_OK;
    return true;
  }
  if (*code == TCL_BREAK) {
    *code = TCL_OK;
  } else if (*code == TCL_ERROR) {
    char line[96];
    std::snprintf(line, sizeof line, "\n  (\"%s\" body line %d)", command,
                  Tcl_GetErrorLine(interp));
    Tcl_AddErrorInfo(interp, line);
  }
  return false;
}
