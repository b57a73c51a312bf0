// The binding-wide mutex: one process-wide recursive lock around the engine.
//
// The engine is not thread-safe, so every entry into it from a script
// (each cv:: command, each view-object method, each operation of the
// "cvCursor" object type) runs between LockEnter and LockLeave.  The lock
// is owned by an interpreter and is re-entrant for its owner: the owner may
// enter any number of times, another interpreter waits until the count has
// dropped to zero.
//
// Re-entrance is decided by thread: Tcl interpreters are bound to their
// thread, so "the owner enters again" and "the owner's thread enters again"
// are the same for a single interpreter.  Deciding by thread also lets a
// second interpreter on the owner's thread in (it could never wait for the
// owner, which cannot run again to release it), and never lets two threads
// in at once, whatever owner they name.  The engine is thus used by one
// thread at a time, which is all the lock has to guarantee.

// Script callbacks run with one level released (EvalUnlocked), so that a
// callback can hand the engine to another interpreter.
#pragma once

#include <tcl.h>

// Takes one level of the lock for owner, waiting while another thread's
// interpreter holds it.
void LockEnter(Tcl_Interp* owner);

// Releases one level; the last level frees the lock.
// REQUIRES: the calling thread holds the lock.
void LockLeave();

// Evaluates script in interp (no flags) with one level of the lock
// released, then re-enters with owner interp.  Returns the evaluation's
// code; the result and error information are the interpreter's.
int EvalUnlocked(Tcl_Interp* interp, Tcl_Obj* script);

// Runs one pass of a looping command's body (EvalUnlocked) and says what the
// loop does next, the same for every looping command: true, go on (the body
// ended normally or with continue); false, stop, with *code TCL_OK after a
// break, else the body's code (an error gets "("command" body line N)" in
// the error information).
bool RunLoopBody(Tcl_Interp* interp, Tcl_Obj* body, const char* command, int* code);

// Holds one level of the lock for the guard's lifetime.
class CvLockGuard {
 public:
  explicit CvLockGuard(Tcl_Interp* owner) { LockEnter(owner); }
  ~CvLockGuard() { LockLeave(); }
  CvLockGuard(const CvLockGuard&) = delete;
  CvLockGuard& operator=(const CvLockGuard&) = delete;
};
