// cv::channel: memo channels, one bytes value of a row seen as a channel.
//
// The channel's instance data is its CvMemoChannelStrategy, which holds the row, the
// property and the position; the driver procedures below only translate
// between the channel layer and the strategy.  They run engine code, so
// each takes the binding lock for the channel's interpreter.
//
// Readiness: a memo value can always be read (possibly at its end) and
// written, like a plain file.  While the channel layer asks for events, one
// readiness event at a time is kept in the event queue; delivering it
// notifies the channel, after which the channel layer re-states its
// interest and so queues the next one.  fileevent handlers therefore fire
// as they do on files, and the event loop never waits on a memo channel.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "binding_mutex.h"
#include "core/bytes.h"
#include "core/value_ref.h"
#include "dispatch.h"
#include "memo_channel_strategy.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "workspace.h"

namespace {

const char* const kModes[] = {"read", "write", "append", nullptr};
enum { kRead, kWrite, kAppend };
const int kModeMask[] = {TCL_READABLE, TCL_WRITABLE, TCL_READABLE | TCL_WRITABLE};

// Names cv1, cv2, ... over the whole process; only touched under the lock.
int channelCounter = 0;

// A readiness event of one memo channel.
struct CvMemoEvent {
  Tcl_Event header;  // must come first: the event queue sees only this
  CvMemoChannelStrategy* strategy;
};

CvMemoChannelStrategy* StrategyOf(ClientData instanceData) {
  return static_cast<CvMemoChannelStrategy*>(instanceData);
}

int MemoEventProc(Tcl_Event* event, int flags) {
  if ((flags & TCL_FILE_EVENTS) == 0) return 0;
  CvMemoChannelStrategy* strategy = reinterpret_cast<CvMemoEvent*>(event)->strategy;
  strategy->eventQueued = false;
  int mask = strategy->watchMask;
  // The handlers may close the channel (and so delete the strategy): the
  // strategy is not touched after this call.
  if (mask != 0 && strategy->channel != nullptr) Tcl_NotifyChannel(strategy->channel, mask);
  return 1;
}

int IsEventOf(Tcl_Event* event, ClientData strategy) {
  return event->proc == MemoEventProc &&
         reinterpret_cast<CvMemoEvent*>(event)->strategy == strategy;
}

int MemoClose(ClientData instanceData, Tcl_Interp*) {
  CvMemoChannelStrategy* strategy = StrategyOf(instanceData);
  CvLockGuard lock(strategy->interp);
  Tcl_DeleteEvents(IsEventOf, strategy);
  strategy->channel = nullptr;
  // Releases the storage handle, which may commit and close the storage.
  delete strategy;
  return 0;
}

int MemoInput(ClientData instanceData, char* buffer, int size, int*) {
  CvMemoChannelStrategy* strategy = StrategyOf(instanceData);
  CvLockGuard lock(strategy->interp);
  return strategy->ReadAt(-1, buffer, size);
}

int MemoOutput(ClientData instanceData, const char* buffer, int size, int* errorCode) {
  CvMemoChannelStrategy* strategy = StrategyOf(instanceData);
  CvLockGuard lock(strategy->interp);
  strategy->WriteAt(-1, buffer, size);
  if (strategy->failure != 0) {
    // The channel layer reports this text (on a flush, a write or the
    // close that flushes) instead of the bare error code's.
    // The channel error is a list of return options followed by the
    // message: here the message alone.
    if (strategy->channel != nullptr) {
      Tcl_Obj* message = Tcl_ObjPrintf("cannot write to memo channel \"%s\": %s",
                                       Tcl_GetChannelName(strategy->channel),
                                       strategy->failureCause);
      Tcl_SetChannelError(strategy->channel, Tcl_NewListObj(1, &message));
    }
    *errorCode = EINVAL;
    return -1;
  }
  return size;
}

// Positions outside 0 .. 2^31 - 1 are refused: the strategy and the engine
// address values with signed 32-bit offsets.
int MemoSeek(ClientData instanceData, long offset, int mode, int* errorCode) {
  CvMemoChannelStrategy* strategy = StrategyOf(instanceData);
  CvLockGuard lock(strategy->interp);
  long base;
  switch (mode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = strategy->position; break;
    case SEEK_END: base = strategy->ValueSize(); break;
    default:
      *errorCode = EINVAL;
      return -1;
  }
  // base lies in -1 .. 2^31 - 1, so the sum cannot overflow once offset
  // is bounded the same way.
  if (offset < INT32_MIN || offset > INT32_MAX || base + offset < 0 ||
      base + offset > INT32_MAX) {
    *errorCode = EINVAL;
    return -1;
  }
  strategy->SetPosition(static_cast<int32_t>(base + offset));
  return strategy->position;
}

void MemoWatch(ClientData instanceData, int mask) {
  CvMemoChannelStrategy* strategy = StrategyOf(instanceData);
  strategy->watchMask = mask & strategy->validMask;
  if (strategy->watchMask == 0) return;
  Tcl_Time now = {0, 0};
  Tcl_SetMaxBlockTime(&now);
  if (strategy->eventQueued || strategy->channel == nullptr) return;
  CvMemoEvent* event = reinterpret_cast<CvMemoEvent*>(Tcl_Alloc(sizeof(CvMemoEvent)));
  event->header.proc = MemoEventProc;
  event->header.nextPtr = nullptr;
  event->strategy = strategy;
  strategy->eventQueued = true;
  Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
}

int MemoGetHandle(ClientData, int, ClientData*) { return TCL_ERROR; }

Tcl_ChannelType memoChannelType = {
    const_cast<char*>("cv"),
    TCL_CHANNEL_VERSION_5,
    MemoClose,
    MemoInput,
    MemoOutput,
    MemoSeek,
    nullptr,  // set option
    nullptr,  // get option
    MemoWatch,
    MemoGetHandle,
    nullptr,  // close2
    nullptr,  // block mode
    nullptr,  // flush
    nullptr,  // handler
    nullptr,  // wide seek
    nullptr,  // thread action
    nullptr,  // truncate
};

}  // namespace

int CvTcl::ChannelCmd() {
  CvResolvedPath* path = nullptr;
  int row = 0;
  c4_View view = CursorRow(objv_[1], kExistingRow, &row, &path);
  if (code_ != TCL_OK) return code_;
  c4_Property prop = PropertyOf(objv_[2], view);
  int mode = objc_ > 3 ? ToIndex(objv_[3], kModes, "option") : kRead;
  if (mode < 0) return code_;
  std::string tag;
  CvReadToken(path->Text().c_str(), &tag);
  CvWorkspace::Item* item = workspace_->LookupItem(tag);
  if (item == nullptr) return Error(cv_message::kNoStorage);

  if (mode == kWrite) c4_ValueRef(c4_Cursor(view.Sequence(), row), prop).SetData(c4_Bytes());
  CvMemoChannelStrategy* strategy = new CvMemoChannelStrategy(item->storage, view, prop, row);
  strategy->validMask = kModeMask[mode];
  strategy->watchMask = 0;
  strategy->interp = interp_;

  char name[32];
  std::snprintf(name, sizeof name, "cv%d", ++channelCounter);
  Tcl_Channel channel = Tcl_CreateChannel(&memoChannelType, name, strategy, kModeMask[mode]);
  strategy->channel = channel;
  if (mode == kAppend) Tcl_Seek(channel, 0, SEEK_END);
  Tcl_RegisterChannel(interp_, channel);
  return SetResultValue(NewText(name));
}
