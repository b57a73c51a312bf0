// Extract: see install_extract.h.

#include "install_extract.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "blake2b.h"

namespace ovrin_install {

namespace {

// Pieces in flight per worker: one being worked on, one waiting, so that no
// worker idles while the caller's thread writes.
constexpr int kMaxJobsPerThread = 2;
// Bytes (stored and unpacked) in flight at most, beyond a single piece.
constexpr int64_t kBudget = 48 << 20;
// Files made but not yet finished at most: what bounds open descriptors.
constexpr size_t kMaxSlots = 256;
// Buffers this large come from the system and go back to it when done, so
// that no allocator keeps a peak's worth of memory.
constexpr size_t kMapMin = 256 << 10;
constexpr size_t kDigestSize = 32;
// How often a waiting caller looks for signals.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

class Buffer {
 public:
  Buffer() = default;
  ~Buffer() { Free(); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = other.data_;
      size_ = other.size_;
      mapped_ = other.mapped_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  // Returns false when the memory cannot be had.
  bool Allocate(size_t n) {
    Free();
    if (n == 0) return true;
    mapped_ = n >= kMapMin;
    if (mapped_) {
      void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return false;
      data_ = static_cast<unsigned char*>(p);
    } else {
      data_ = new (std::nothrow) unsigned char[n];
      if (data_ == nullptr) return false;
    }
    size_ = n;
    return true;
  }
  void Free() {
    if (data_ == nullptr) return;
    if (mapped_) {
      munmap(data_, size_);
    } else {
      delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
  }
  unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

struct Job;

// An entry waiting to be finished in order.
struct Slot {
  size_t index = 0;
  int file = -1;  // a file in chunks: its number while open
  // Guarded by the pool's mutex.
  int pending = 0;
  bool allSubmitted = false;
  bool corrupt = false;
  int err = 0;
  std::shared_ptr<Job> block;  // a file in a block
};

struct Job {
  const Piece* piece = nullptr;
  bool isBlock = false;
  std::shared_ptr<Slot> slot;  // a chunk's file
  int fd = -1;
  int64_t fileOffset = 0;
  int64_t cost = 0;
  // Set by the worker; read by the caller's thread once done.
  bool done = false;
  bool corrupt = false;
  int err = 0;
  Buffer out;  // a block's bytes
  const unsigned char* bytes = nullptr;
  // Caller's thread only: slots still to take files from it.
  int users = 0;
  bool released = false;
};

bool ReadAll(int fd, int64_t pos, unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t r = pread(fd, data, n, static_cast<off_t>(pos));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data += r;
    n -= static_cast<size_t>(r);
    pos += r;
  }
  return true;
}

bool Inflate(const unsigned char* in, size_t n, unsigned char* out, size_t size) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  int rc = inflate(&z, Z_FINISH);
  bool ok = rc == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return ok;
}

// Reads, unpacks and checks job's piece; a chunk is then written.  Sets
// job->corrupt or job->err.
void Run(Job* job, int sourceFd, ZSTD_DCtx* dctx) {
  const Piece& p = *job->piece;
  if (p.size < 0 || p.size > kMaxPiece || p.stored < 0 || p.stored > kMaxPiece) {
    job->corrupt = true;
    return;
  }
  size_t size = static_cast<size_t>(p.size);
  Buffer stored;
  const unsigned char* src;
  size_t n;
  if (p.inMemory) {
    src = reinterpret_cast<const unsigned char*>(p.bytes.data());
    n = p.bytes.size();
  } else {
    n = static_cast<size_t>(p.stored);
    if (!stored.Allocate(n) || !ReadAll(sourceFd, p.pos, stored.data(), n)) {
      job->corrupt = true;
      return;
    }
    src = stored.data();
  }
  const unsigned char* data = src;
  Buffer unpacked;
  if (n != size) {
    if (p.checked || p.method == Method::kRaw || !unpacked.Allocate(size)) {
      job->corrupt = true;
      return;
    }
    bool ok;
    if (p.method == Method::kZstd) {
      size_t got = size == 0 ? 1 : ZSTD_decompressDCtx(dctx, unpacked.data(), size, src, n);
      ok = !ZSTD_isError(got) && got == size;
    } else {
      ok = Inflate(src, n, unpacked.data(), size);
    }
    if (!ok) {
      job->corrupt = true;
      return;
    }
    data = unpacked.data();
  }
  if (!p.checked) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; pieces are below kMaxPiece.
    crc = crc32(crc, data, static_cast<uInt>(size));
    if (static_cast<uint32_t>(crc) != p.crc) {
      job->corrupt = true;
      return;
    }
    if (p.hasDigest) {
      unsigned char sum[kDigestSize];
      Blake2b::Hash(data, size, sum, kDigestSize);
      if (p.digest.size() != kDigestSize || std::memcmp(sum, p.digest.data(), kDigestSize) != 0) {
        job->corrupt = true;
        return;
      }
    }
  }
  if (!job->isBlock) {
    job->err = WriteAt(job->fd, job->fileOffset, data, size);
    return;
  }
  if (data == unpacked.data()) {
    job->out = std::move(unpacked);
  } else if (data == stored.data()) {
    job->out = std::move(stored);
  } else {
    // In the caller's memory, which outlives the job.
  }
  job->bytes = job->out.data() != nullptr ? job->out.data() : data;
}

// The workers and the queue between them and the caller's thread.
class Pool {
 public:
  Pool(int threads, int sourceFd) : sourceFd_(sourceFd) {
    // Workers are born with every signal blocked, so signals reach the
    // caller's thread, whose handlers expect it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    work_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void Submit(std::shared_ptr<Job> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (job->slot) ++job->slot->pending;
      ++inFlight_;
      bytes_ += job->cost;
      queue_.push_back(std::move(job));
    }
    work_.notify_one();
  }
  // Whether another piece of cost bytes may start.
  bool Room(int maxJobs, int64_t cost) {
    std::lock_guard<std::mutex> lock(mu_);
    return inFlight_ < maxJobs && (bytes_ == 0 || bytes_ + cost <= kBudget);
  }
  // Waits a little for a worker to finish something.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait_for(lock, kPollInterval);
  }
  // Waits until no worker holds a piece.
  void Quiesce() {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return inFlight_ == 0; });
  }
  bool SlotDone(const Slot& s) {
    std::lock_guard<std::mutex> lock(mu_);
    if (s.block) return s.block->done;
    return s.allSubmitted && s.pending == 0;
  }
  void MarkSubmitted(Slot* s) {
    std::lock_guard<std::mutex> lock(mu_);
    s->allSubmitted = true;
  }
  // Reads a finished slot's outcome.
  void Outcome(const Slot& s, bool* corrupt, int* err) {
    std::lock_guard<std::mutex> lock(mu_);
    *corrupt = s.corrupt;
    *err = s.err;
  }
  // A block no slot needs any more: its memory back.
  void Release(Job* job) {
    if (job->released) return;
    job->released = true;
    job->out.Free();
    std::lock_guard<std::mutex> lock(mu_);
    bytes_ -= job->cost;
  }

 private:
  void Work() {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (dctx == nullptr) {
        job->err = ENOMEM;
      } else {
        Run(job.get(), sourceFd_, dctx);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        job->done = true;
        --inFlight_;
        if (job->slot) {
          Slot& s = *job->slot;
          --s.pending;
          s.corrupt = s.corrupt || job->corrupt;
          if (s.err == 0) s.err = job->err;
        }
        if (!job->isBlock) bytes_ -= job->cost;
      }
      done_.notify_all();
    }
    ZSTD_freeDCtx(dctx);
  }

  int sourceFd_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  int inFlight_ = 0;
  int64_t bytes_ = 0;
  bool quit_ = false;
  std::vector<std::thread> workers_;
};

class Extraction {
 public:
  Extraction(InstallWork& work, int sourceFd, const std::vector<PlanEntry>& entries,
             const std::vector<Piece>& blocks, const ExtractOptions& options, ExtractSink* sink,
             ExtractResult* result)
      : work_(work),
        entries_(entries),
        blocks_(blocks),
        options_(options),
        sink_(sink),
        result_(result),
        maxJobs_((options.threads < 1 ? 1 : options.threads) * kMaxJobsPerThread),
        pool_(options.threads < 1 ? 1 : options.threads, sourceFd) {}

  bool Run() {
    for (size_t i = 0; i < entries_.size() && !stop_; ++i) Submit(i);
    while (!stop_ && !slots_.empty()) {
      Drain();
      if (!stop_ && !slots_.empty()) Wait();
    }
    // No worker may touch a descriptor once the caller goes on.
    pool_.Quiesce();
    return !stop_ && result_->corrupt.empty();
  }

 private:
  void Fail(const InstallError& error) {
    if (!result_->failed) {
      result_->failed = true;
      result_->error = error;
    }
    stop_ = true;
  }

  void Corrupt(size_t index) {
    result_->corrupt.push_back(index);
    if (!options_.collectAll) stop_ = true;
  }

  void Wait() {
    pool_.Wait();
    if (!stop_ && sink_->Pending()) {
      pool_.Quiesce();
      if (!sink_->Service()) {
        result_->stopped = true;
        stop_ = true;
      }
    }
  }

  // Waits, finishing what completes meanwhile, until a piece of cost may
  // start (and, with newSlot, another entry may wait).
  void WaitRoom(int64_t cost, bool newSlot) {
    for (;;) {
      Drain();
      if (stop_) return;
      if (pool_.Room(maxJobs_, cost) && (!newSlot || slots_.size() < kMaxSlots)) return;
      Wait();
      if (stop_) return;
    }
  }

  void Submit(size_t index) {
    const PlanEntry& e = entries_[index];
    auto slot = std::make_shared<Slot>();
    slot->index = index;
    InstallError error;
    WaitRoom(0, true);
    if (stop_) return;
    switch (e.kind) {
      case PlanEntry::Kind::kDir:
        if (!work_.MakeDir(e.rel, &error)) return Fail(error);
        pool_.MarkSubmitted(slot.get());
        break;
      case PlanEntry::Kind::kLink:
        if (!work_.MakeLink(e.rel, e.linkText, e.meta, &error)) return Fail(error);
        pool_.MarkSubmitted(slot.get());
        break;
      case PlanEntry::Kind::kFile:
        if (e.corrupt) {
          slot->corrupt = true;
          pool_.MarkSubmitted(slot.get());
        } else if (e.block >= 0) {
          if (static_cast<size_t>(e.block) >= blocks_.size()) {
            slot->corrupt = true;
            pool_.MarkSubmitted(slot.get());
            break;
          }
          if (!current_ || currentIndex_ != e.block) {
            const Piece& b = blocks_[static_cast<size_t>(e.block)];
            int64_t cost = b.stored + b.size;
            WaitRoom(cost, false);
            if (stop_) return;
            if (current_ && current_->users == 0) pool_.Release(current_.get());
            current_ = std::make_shared<Job>();
            current_->piece = &b;
            current_->isBlock = true;
            current_->cost = cost;
            currentIndex_ = e.block;
            pool_.Submit(current_);
          }
          ++current_->users;
          slot->block = current_;
        } else {
          slot->file = work_.CreateFile(e.rel, &error);
          if (slot->file < 0) return Fail(error);
          // Queued first, so that its chunks' waits can finish it.
          slots_.push_back(slot);
          int64_t at = 0;
          for (const Piece& c : e.chunks) {
            int64_t cost = c.stored + c.size;
            WaitRoom(cost, false);
            if (stop_) return;
            auto job = std::make_shared<Job>();
            job->piece = &c;
            job->slot = slot;
            job->fd = work_.Descriptor(slot->file);
            job->fileOffset = at;
            job->cost = cost;
            at += c.size;
            pool_.Submit(std::move(job));
          }
          pool_.MarkSubmitted(slot.get());
          return;
        }
        break;
    }
    slots_.push_back(std::move(slot));
  }

  // Finishes the entries at the front that are complete, in order.
  void Drain() {
    while (!stop_ && !slots_.empty() && pool_.SlotDone(*slots_.front())) {
      std::shared_ptr<Slot> s = std::move(slots_.front());
      slots_.pop_front();
      Finish(*s);
    }
  }

  void Finish(Slot& s) {
    const PlanEntry& e = entries_[s.index];
    InstallError error;
    bool corrupt = false;
    int err = 0;
    pool_.Outcome(s, &corrupt, &err);
    if (e.kind == PlanEntry::Kind::kFile && s.block) {
      std::shared_ptr<Job> b = std::move(s.block);
      --b->users;
      corrupt = b->corrupt || e.offset < 0 || e.size < 0 || e.offset > b->piece->size - e.size;
      if (b->err != 0) {
        return Fail(InstallError{"write", e.rel, "", b->err, ""});
      }
      if (!corrupt) {
        const unsigned char* data = e.size > 0 ? b->bytes + e.offset : nullptr;
        uLong crc = crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(e.size));
        corrupt = static_cast<uint32_t>(crc) != e.crc;
      }
      if (!corrupt && result_->corrupt.empty()) {
        int file = work_.CreateFile(e.rel, &error);
        const unsigned char* data = e.size > 0 ? b->bytes + e.offset : nullptr;
        if (file < 0 || !work_.Write(file, 0, data, static_cast<size_t>(e.size), &error) ||
            !work_.FinishFile(file, e.size, e.meta, &error)) {
          return Fail(error);
        }
      }
      if (b->users == 0 && b != current_) pool_.Release(b.get());
    } else if (e.kind == PlanEntry::Kind::kFile && s.file >= 0) {
      if (err != 0) return Fail(InstallError{"write", e.rel, "", err, ""});
      // A corrupt file is closed too; its name goes with the work directory.
      bool finished = work_.FinishFile(s.file, e.size, e.meta, &error);
      if (!corrupt && !finished) return Fail(error);
    }
    if (corrupt) return Corrupt(s.index);
    if (result_->corrupt.empty() && !sink_->Written(s.index)) {
      result_->stopped = true;
      stop_ = true;
    }
  }

  InstallWork& work_;
  const std::vector<PlanEntry>& entries_;
  const std::vector<Piece>& blocks_;
  const ExtractOptions& options_;
  ExtractSink* sink_;
  ExtractResult* result_;
  int maxJobs_;
  std::deque<std::shared_ptr<Slot>> slots_;
  std::shared_ptr<Job> current_;
  int currentIndex_ = -1;
  bool stop_ = false;
  // Last: its workers stop before anything they use goes.
  Pool pool_;
};

}  // namespace

bool Extract(InstallWork& work, int sourceFd, const std::vector<PlanEntry>& entries,
             const std::vector<Piece>& blocks, const ExtractOptions& options, ExtractSink* sink,
             ExtractResult* result) {
  *result = ExtractResult();
  Extraction extraction(work, sourceFd, entries, blocks, options, sink, result);
  return extraction.Run();
}

}  // namespace ovrin_install
