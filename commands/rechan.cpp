// The rechan command and its channel driver.  See rechan.h for the script
// interface.
//
// Each channel owns one RechanInstance, allocated with ckalloc and released
// through Tcl_EventuallyFree by the close procedure.  Three things may hold
// it past that point, each through Tcl_Preserve:
//   1. a driver procedure evaluating a script (DriverCall);
//   2. a close deferred until the event loop is idle (DriverCall);
//   3. the deletion callback on the creating interpreter, which clears the
//      record's interpreter pointer.  A channel shared into another
//      interpreter can outlive its creator, and the creator must not be kept
//      alive instead: its deletion is what closes its channels.

// The interpreter library is built with threads; without this the mutex
// calls below would compile to nothing.
#ifndef TCL_THREADS
#define TCL_THREADS 1
#endif

#include "rechan.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "obj_ref.h"

namespace {

// Interval of the timer that simulates readiness while events are watched.
constexpr int kPollMilliseconds = 5;

// Only these bits of a mode are access bits; the rest of a channel's flag
// word belongs to the channel layer and must not be set from a script.
constexpr int kAccessBits = TCL_READABLE | TCL_WRITABLE;

// The channel layer owns the record: it is allocated with ckalloc and freed
// by Tcl_EventuallyFree(TCL_DYNAMIC), which runs no destructor.  So its five
// references are counted by hand: taken in RechanCmd, given back in
// CloseProc, the driver's close.
struct RechanInstance {
  Tcl_Channel channel;    // the channel this record drives
  int mode;               // access mask from creation (TCL_READABLE 2, TCL_WRITABLE 4)
  int readyMask;          // events the next timer notification reports
  Tcl_Interp* interp;     // where the command is evaluated; NULL once deleted
  Tcl_Obj* command;       // command prefix (a list); one reference
  Tcl_Obj* seekWord;      // "seek"; one reference
  Tcl_Obj* readWord;      // "read"; one reference
  Tcl_Obj* writeWord;     // "write"; one reference
  Tcl_Obj* name;          // the channel's name; one reference
  Tcl_TimerToken timer;   // pending notification timer, or NULL
  bool closePending;      // FinishDetachedClose is queued as an idle call
};

int CloseProc(ClientData instanceData, Tcl_Interp* interp);
int InputProc(ClientData instanceData, char* buf, int toRead, int* errorCodePtr);
int OutputProc(ClientData instanceData, const char* buf, int toWrite, int* errorCodePtr);
int SeekProc(ClientData instanceData, long offset, int mode, int* errorCodePtr);
Tcl_WideInt WideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                         int* errorCodePtr);
void WatchProc(ClientData instanceData, int mask);
int GetHandleProc(ClientData instanceData, int direction, ClientData* handlePtr);
void TimerProc(ClientData clientData);
void InterpDeletedProc(ClientData clientData, Tcl_Interp* interp);
void FinishDetachedClose(ClientData clientData);

// The channel layer prefers wideSeekProc; seekProc stays because its
// presence is what makes a channel seekable, but it can only answer
// positions that fit an int.
const Tcl_ChannelType kRechanType = {
    "rechan",               // typeName
    TCL_CHANNEL_VERSION_5,  // version
    CloseProc,              // closeProc; whole-channel close only
    InputProc,              // inputProc
    OutputProc,             // outputProc
    SeekProc,               // seekProc
    nullptr,                // setOptionProc: only the generic options
    nullptr,                // getOptionProc: only the generic options
    WatchProc,              // watchProc
    GetHandleProc,          // getHandleProc
    nullptr,                // close2Proc: no half-close
    nullptr,                // blockModeProc: nothing below that blocks
    nullptr,                // flushProc (unused by the channel layer)
    nullptr,                // handlerProc: not stackable
    WideSeekProc,           // wideSeekProc
    nullptr,                // threadActionProc
    nullptr,                // truncateProc
};

// Process-wide channel-name counter; incremented before use, so the first
// channel is rechan1.
Tcl_Mutex counterMutex;
int channelCounter = 0;

int NextChannelNumber() {
  Tcl_MutexLock(&counterMutex);
  int number = ++channelCounter;
  Tcl_MutexUnlock(&counterMutex);
  return number;
}

// Brackets a script call made by a driver procedure from inside the channel
// layer.  The channel layer does not survive its channel being closed under
// one of its own driver calls, so the call holds a reference on the channel:
// a script's close then only detaches the channel from its interpreters, and
// the real close follows when the event loop is next idle.  A channel that no
// interpreter holds (one being closed) cannot be reached by a script and is
// not held.
class DriverCall {
 public:
  explicit DriverCall(RechanInstance* rec) : rec_(rec) {
    Tcl_Preserve(rec_);
    Tcl_RegisterChannel(nullptr, rec_->channel);
    held_ = Tcl_IsChannelShared(rec_->channel) != 0;
    if (!held_) Tcl_UnregisterChannel(nullptr, rec_->channel);
  }
  ~DriverCall() {
    if (held_) {
      // A pending deferred close holds a reference of its own, so the
      // channel still counts as shared and no second one is queued.
      if (Tcl_IsChannelShared(rec_->channel)) {
        Tcl_UnregisterChannel(nullptr, rec_->channel);
      } else {
        rec_->closePending = true;
        Tcl_Preserve(rec_);
        Tcl_DoWhenIdle(FinishDetachedClose, rec_);
      }
    }
    Tcl_Release(rec_);
  }
  DriverCall(const DriverCall&) = delete;
  DriverCall& operator=(const DriverCall&) = delete;

 private:
  RechanInstance* rec_;
  bool held_;  // this call took a reference on the channel
};

// Drops the reference a DriverCall kept after every interpreter let go of
// the channel, which closes it.
void FinishDetachedClose(ClientData clientData) {
  auto* rec = static_cast<RechanInstance*>(clientData);
  rec->closePending = false;
  Tcl_UnregisterChannel(nullptr, rec->channel);
  Tcl_Release(rec);
}

// Evaluates "{*}command word name {*}args" at global level in the record's
// interpreter, leaving the interpreter's result and error state as they
// were.  On TCL_OK stores the script's result in *result and returns true;
// returns false when the evaluation fails or the interpreter is gone.
bool Invoke(RechanInstance* rec, Tcl_Obj* word, int argc, const TclObjRef* args,
            TclObjRef* result) {
  Tcl_Interp* interp = rec->interp;
  if (interp == nullptr || Tcl_InterpDeleted(interp)) return false;

  TclObjRef cmd(Tcl_DuplicateObj(rec->command));
  if (Tcl_ListObjAppendElement(nullptr, cmd.get(), word) != TCL_OK ||
      Tcl_ListObjAppendElement(nullptr, cmd.get(), rec->name) != TCL_OK) {
    return false;
  }
  for (int i = 0; i < argc; ++i) {
    if (Tcl_ListObjAppendElement(nullptr, cmd.get(), args[i].get()) != TCL_OK) {
      return false;
    }
  }

  Tcl_Preserve(interp);
  Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
  int code = Tcl_EvalObjEx(interp, cmd.get(), TCL_EVAL_DIRECT | TCL_EVAL_GLOBAL);
  if (code == TCL_OK && result != nullptr) result->Reset(Tcl_GetObjResult(interp));
  Tcl_RestoreInterpState(interp, saved);
  Tcl_Release(interp);
  return code == TCL_OK;
}

/*
 * CloseProc --
 *   Calls "command close name", ignoring its outcome, and releases the
 *   record.  Results: 0; the channel is closed in any case.
 */
int CloseProc(ClientData instanceData, Tcl_Interp*) {
  auto* rec = static_cast<RechanInstance*>(instanceData);
  Tcl_Preserve(rec);
  TclObjRef closeWord(Tcl_NewStringObj("close", -1));
  Invoke(rec, closeWord.get(), 0, nullptr, nullptr);

  if (rec->timer != nullptr) {
    Tcl_DeleteTimerHandler(rec->timer);
    rec->timer = nullptr;
  }
  // Closed by other means (the process is exiting) before the idle call ran.
  if (rec->closePending) {
    Tcl_CancelIdleCall(FinishDetachedClose, rec);
    rec->closePending = false;
    Tcl_Release(rec);
  }
  // By hand: the record is the channel layer's (see RechanInstance).
  Tcl_DecrRefCount(rec->command);
  Tcl_DecrRefCount(rec->seekWord);
  Tcl_DecrRefCount(rec->readWord);
  Tcl_DecrRefCount(rec->writeWord);
  Tcl_DecrRefCount(rec->name);
  rec->channel = nullptr;

  // While the interpreter is being deleted its callback is already on its
  // way and drops that share of the record itself.
  bool detach = rec->interp != nullptr && !Tcl_InterpDeleted(rec->interp);
  if (detach) {
    Tcl_DontCallWhenDeleted(rec->interp, InterpDeletedProc, rec);
    rec->interp = nullptr;
  }
  Tcl_EventuallyFree(rec, TCL_DYNAMIC);
  if (detach) Tcl_Release(rec);
  Tcl_Release(rec);
  return 0;
}

/*
 * InputProc --
 *   Calls "command read name toRead".  Results: the number of bytes copied
 *   to buf, 0 at end of file (an empty answer), or -1 with EBADF when the
 *   channel is not readable, the script fails or it answers too many bytes.
 *   Side effects: end of file clears the readable bit of the ready mask.
 */
int InputProc(ClientData instanceData, char* buf, int toRead, int* errorCodePtr) {
  auto* rec = static_cast<RechanInstance*>(instanceData);
  if ((rec->mode & TCL_READABLE) == 0) {
    *errorCodePtr = EBADF;
    return -1;
  }
  TclObjRef count(Tcl_NewIntObj(toRead));
  TclObjRef answer;
  int got = -1;
  if (DriverCall call(rec); Invoke(rec, rec->readWord, 1, &count, &answer)) {
    int length = 0;
    unsigned char* bytes = Tcl_GetByteArrayFromObj(answer.get(), &length);
    if (length <= toRead) {
      if (length == 0) {
        rec->readyMask &= ~TCL_READABLE;
      } else {
        std::memcpy(buf, bytes, static_cast<size_t>(length));
      }
      got = length;
    }
  }
  if (got < 0) *errorCodePtr = EBADF;
  return got;
}

/*
 * OutputProc --
 *   Calls "command write name bytes".  Results: the count the script
 *   answered (0..toWrite), or -1 with EBADF when the channel is not
 *   writable, the script fails, or its answer is not such an integer.
 *   Side effects: success makes the ready mask the full mode.
 */
int OutputProc(ClientData instanceData, const char* buf, int toWrite,
               int* errorCodePtr) {
  auto* rec = static_cast<RechanInstance*>(instanceData);
  if ((rec->mode & TCL_WRITABLE) == 0) {
    *errorCodePtr = EBADF;
    return -1;
  }
  TclObjRef data(Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(buf), toWrite));
  TclObjRef answer;
  int written = -1;
  if (DriverCall call(rec); Invoke(rec, rec->writeWord, 1, &data, &answer)) {
    Tcl_WideInt count = 0;
    if (Tcl_GetWideIntFromObj(nullptr, answer.get(), &count) == TCL_OK &&
        count >= 0 && count <= toWrite) {
      rec->readyMask = rec->mode;
      written = static_cast<int>(count);
    }
  }
  if (written < 0) {
    *errorCodePtr = EBADF;
  } else if (written == 0 && toWrite > 0) {
    // The channel layer retries a zero-length write at once, forever; as
    // "try again later" it queues the bytes and retries on the poll timer.
    *errorCodePtr = EAGAIN;
    written = -1;
  }
  return written;
}

/*
 * WideSeekProc --
 *   Calls "command seek name offset mode" (mode 0 start, 1 current, 2 end).
 *   Results: the position the script answered; -1 when it fails or answers
 *   no integer.  A negative result comes with EBADF.
 *   Side effects: an integer answer makes the ready mask the full mode.
 */
Tcl_WideInt WideSeekProc(ClientData instanceData, Tcl_WideInt offset, int mode,
                         int* errorCodePtr) {
  auto* rec = static_cast<RechanInstance*>(instanceData);
  const TclObjRef args[2] = {TclObjRef(Tcl_NewWideIntObj(offset)), TclObjRef(Tcl_NewIntObj(mode))};
  TclObjRef answer;
  Tcl_WideInt position = -1;
  if (DriverCall call(rec); Invoke(rec, rec->seekWord, 2, args, &answer)) {
    Tcl_WideInt value = 0;
    if (Tcl_GetWideIntFromObj(nullptr, answer.get(), &value) == TCL_OK) {
      rec->readyMask = rec->mode;
      position = value;
    }
  }
  // The channel layer takes only -1 as failure; any other negative answer
  // would be reported to the script as a position.
  if (position < 0) {
    *errorCodePtr = EBADF;
    position = -1;
  }
  return position;
}

// The narrow form, for callers that bypass the wide one: a position beyond
// an int is reported as EOVERFLOW rather than truncated.
int SeekProc(ClientData instanceData, long offset, int mode, int* errorCodePtr) {
  Tcl_WideInt position = WideSeekProc(instanceData, offset, mode, errorCodePtr);
  if (position > INT_MAX) {
    *errorCodePtr = EOVERFLOW;
    return -1;
  }
  return static_cast<int>(position);
}

/*
 * WatchProc --
 *   A non-zero mask becomes the ready mask (limited to the mode) and starts
 *   the polling timer if needed; mask 0 stops it.
 */
void WatchProc(ClientData instanceData, int mask) {
  auto* rec = static_cast<RechanInstance*>(instanceData);
  if (mask != 0) {
    rec->readyMask = mask & rec->mode;
    if (rec->readyMask != 0 && rec->timer == nullptr) {
      rec->timer = Tcl_CreateTimerHandler(kPollMilliseconds, TimerProc, rec);
    }
  } else if (rec->timer != nullptr) {
    Tcl_DeleteTimerHandler(rec->timer);
    rec->timer = nullptr;
  }
}

// There is no operating-system handle behind a rechan channel.
int GetHandleProc(ClientData, int, ClientData*) {
  return TCL_ERROR;
}

// Reports the ready mask to the channel layer, which calls WatchProc again
// while interest remains and so re-arms the timer.  The notification may
// close the channel, so the record is not touched afterwards.
void TimerProc(ClientData clientData) {
  auto* rec = static_cast<RechanInstance*>(clientData);
  rec->timer = nullptr;
  Tcl_NotifyChannel(rec->channel, rec->readyMask);
}

// The creating interpreter is going away: stop evaluating in it.
void InterpDeletedProc(ClientData clientData, Tcl_Interp*) {
  auto* rec = static_cast<RechanInstance*>(clientData);
  rec->interp = nullptr;
  Tcl_Release(rec);
}

/*
 * RechanCmd --
 *   rechan command mode
 *   Results: the new channel's name, registered in interp.  Errors: wrong
 *   argument count, a command that is no list, a mode that is no integer.
 */
int RechanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "command mode");
    return TCL_ERROR;
  }
  int length = 0;
  if (Tcl_ListObjLength(interp, objv[1], &length) != TCL_OK) return TCL_ERROR;
  int mode = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) return TCL_ERROR;

  char name[sizeof("rechan") + 3 * sizeof(int)];
  std::snprintf(name, sizeof(name), "rechan%d", NextChannelNumber());

  auto* rec = static_cast<RechanInstance*>(ckalloc(sizeof(RechanInstance)));
  rec->channel = nullptr;
  rec->mode = mode & kAccessBits;
  rec->readyMask = 0;
  rec->interp = interp;
  rec->command = objv[1];
  rec->seekWord = Tcl_NewStringObj("seek", -1);
  rec->readWord = Tcl_NewStringObj("read", -1);
  rec->writeWord = Tcl_NewStringObj("write", -1);
  rec->name = Tcl_NewStringObj(name, -1);
  rec->timer = nullptr;
  rec->closePending = false;
  // Handed to the record, which the channel layer frees; CloseProc gives
  // them back.
  Tcl_IncrRefCount(rec->command);
  Tcl_IncrRefCount(rec->seekWord);
  Tcl_IncrRefCount(rec->readWord);
  Tcl_IncrRefCount(rec->writeWord);
  Tcl_IncrRefCount(rec->name);
  Tcl_Preserve(rec);
  Tcl_CallWhenDeleted(interp, InterpDeletedProc, rec);

  rec->channel = Tcl_CreateChannel(&kRechanType, name, rec, rec->mode);
  Tcl_RegisterChannel(interp, rec->channel);
  Tcl_SetChannelOption(nullptr, rec->channel, "-buffering", "none");
  Tcl_SetChannelOption(nullptr, rec->channel, "-blocking", "0");

  Tcl_SetObjResult(interp, rec->name);
  return TCL_OK;
}

}  // namespace

extern "C" int Rechan_Init(Tcl_Interp* interp) {
  // Linked with the interpreter statically, so there is no stub table to
  // fill; Tcl_InitStubs then reduces to the version check.
  if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "rechan", RechanCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "rechan", "1.0");
}
