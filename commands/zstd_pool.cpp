// The compressing pool of the `zstd` command: see zstd_pool.h.

#include "zstd_pool.h"


#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "worker_threads.h"
#include "zstd_encoder.h"

namespace {

// A piece travels by shared pointer, since it sits in two queues and outlives its place in either.
// Until done is set, only the thread that took it touches the other fields, without the lock;
// afterwards they belong to the caller of Get.
struct Piece {
  std::string data;
  std::string frame;
  size_t error = 0;  // the library's code, when it failed
  bool noEncoder = false;  // no memory for an encoder
  bool done = false;
};

// Put enters each piece in both deques: threads empty queue_ as they become free, while Get
// empties order_ strictly from the front. If the second piece finishes before the first, Get still
// waits for the first. mu_ guards both deques, quit_ and each piece's done flag.
class Pool {
 public:
  Pool(int level, int threads)
      : level_(level), workers_(StartWorkers(threads, [this] { Work(); })) {}
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Set under the lock, so that a thread between testing its wait condition and falling asleep
      // cannot miss the wakeup.
      quit_ = true;
    }
    work_.notify_all();
    // Blocks until the threads have compressed whatever is still queued, because Work leaves only
    // on an empty queue.
    for (auto& t : workers_) t.join();
  }
  void Put(std::string data) {
    auto piece = std::make_shared<Piece>();
    piece->data = std::move(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      order_.push_back(piece);
      queue_.push_back(std::move(piece));
    }
    work_.notify_one();
  }
  // The oldest piece, once compressed; null when none is pending.
  std::shared_ptr<Piece> Get() {
    std::unique_lock<std::mutex> lock(mu_);
    if (order_.empty()) return nullptr;
    std::shared_ptr<Piece> piece = order_.front();
    // The wait releases mu_, so threads can go on finishing pieces. A wakeup for a later piece
    // fails the test and the wait resumes.
    done_.wait(lock, [&] { return piece->done; });
    order_.pop_front();
    return piece;
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_.size();
  }

 private:
  void Work() {
    // One context per thread, reused for piece after piece, as a context must not be used by two
    // threads at once.
    ZSTD_CCtx* encoder = ovrin_zstd::NewEncoder(level_);
    for (;;) {
      std::shared_ptr<Piece> piece;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // An empty queue here means that quit_ woke the thread; with pieces left it keeps working
        // even after quit_.
        if (queue_.empty()) break;
        piece = std::move(queue_.front());
        queue_.pop_front();
      }
      // A thread without an encoder still takes pieces and marks them done, otherwise Get would
      // wait for them forever.
      if (encoder == nullptr) {
        piece->noEncoder = true;
      } else {
        // Room for the worst case, cut down to the real frame size n afterwards.
        piece->frame.resize(ovrin_zstd::CompressBound(piece->data.size()));
        size_t n = ovrin_zstd::Compress(encoder, &piece->frame[0], piece->frame.size(),
                                        piece->data.data(), piece->data.size());
        if (ZSTD_isError(n)) {
          piece->error = n;
          piece->frame.clear();
        } else {
          piece->frame.resize(n);
        }
        // Its input is not needed any more.
        std::string().swap(piece->data);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Setting done under mu_ also makes the frame and error written above visible to Get's
        // caller, who reads them without the lock.
        piece->done = true;
      }
      done_.notify_all();
    }
    ovrin_zstd::FreeEncoder(encoder);
  }

  int level_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Piece>> queue_;  // not yet taken by a thread
  std::deque<std::shared_ptr<Piece>> order_;  // not yet taken by get
  bool quit_ = false;
  // Declared last so that the threads start only once the mutex, conditions and queues they use
  // are constructed.
  std::vector<std::thread> workers_;
};

int Fail(Tcl_Interp* interp, const char* message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  Tcl_SetErrorCode(interp, "ZSTD", nullptr);
  return TCL_ERROR;
}

int PoolCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* pool = static_cast<Pool*>(clientData);
  static const char* const kNames[] = {"put", "get", "pending", "close", nullptr};
  // Must stay in the order of kNames, whose index is switched on below.
  enum { kPut, kGet, kPending, kClose };
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  if (Tcl_GetIndexFromObj(interp, objv[1], kNames, "option", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  if (objc != (index == kPut ? 3 : 2)) {
    Tcl_WrongNumArgs(interp, 2, objv, index == kPut ? "data" : nullptr);
    return TCL_ERROR;
  }
  switch (index) {
    case kPut: {
      int n;
      const unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[2], &n);
      pool->Put(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)));
      return TCL_OK;
    }
    case kGet: {
      std::shared_ptr<Piece> piece = pool->Get();
      // Get has already removed a failed piece, so its error is reported once and the next get
      // moves on to the following piece.
      if (!piece) return Fail(interp, "no piece is pending");
      if (piece->noEncoder) return Fail(interp, "not enough memory for an encoder");
      if (piece->error != 0) return Fail(interp, ZSTD_getErrorName(piece->error));
      Tcl_SetObjResult(interp,
                       Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char*>(piece->frame.data()),
                                           static_cast<int>(piece->frame.size())));
      return TCL_OK;
    }
    case kPending:
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(pool->Pending())));
      return TCL_OK;
    default:
      // Runs DeletePool, so pool is dangling from here on. Looking the command up by the word it
      // was called with also works after a rename.
      Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
      return TCL_OK;
  }
}

void DeletePool(ClientData clientData) { delete static_cast<Pool*>(clientData); }

}  // namespace

int ZstdPoolCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 2, objv, "level ?threads?");
    return TCL_ERROR;
  }
  int level, threads = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &level) != TCL_OK ||
      (objc == 4 && Tcl_GetIntFromObj(interp, objv[3], &threads) != TCL_OK)) {
    return TCL_ERROR;
  }
  if (!ovrin_zstd::EncoderAvailable()) {
    return Fail(interp, "compression is not available in this executable");
  }
  if (level == 0 || level < ovrin_zstd::MinLevel() || level > ovrin_zstd::MaxLevel()) {
    return Fail(interp, "invalid compression level");
  }
  if (threads < 0) return Fail(interp, "invalid thread count");
  if (threads == 0) {
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the count is unknown; a pool without threads would never
    // finish a piece.
    threads = cores == 0 ? 1 : static_cast<int>(cores);
  }
  static unsigned long counter = 0;
  // Names are per interpreter; the counter only keeps them apart.
  Tcl_Obj* name = Tcl_ObjPrintf("::zstdpool%lu", ++counter);
  Tcl_IncrRefCount(name);
  Tcl_CreateObjCommand(interp, Tcl_GetString(name), PoolCmd, new Pool(level, threads), DeletePool);
  Tcl_SetObjResult(interp, name);
  Tcl_DecrRefCount(name);
  return TCL_OK;
}
