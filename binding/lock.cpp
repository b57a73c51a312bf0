// Process-wide recursive lock of the binding (see lock.h).
#include "lock.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "obj_ref.h"

namespace {

// The small mutex guards owner, ownerThread and count; the main mutex is
// held for as long as count is above zero.
struct CvLockState {
  std::mutex main;
  std::mutex small;
  Tcl_Interp* owner = nullptr;   // the interpreter that took it; null when free
  std::thread::id ownerThread;   // the thread that holds main
  int count = 0;                 // levels held by the owner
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
  std::unique_lock<std::mutex> small(s.small);
  if (s.count == 0 || s.ownerThread != std::this_thread::get_id()) {
    small.unlock();
    s.main.lock();
    small.lock();
    s.owner = owner;
    s.ownerThread = std::this_thread::get_id();
  }
  ++s.count;
}

void LockLeave() {
  CvLockState& s = State();
  std::lock_guard<std::mutex> small(s.small);
  if (--s.count == 0) {
    s.owner = nullptr;
    s.ownerThread = std::thread::id();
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
