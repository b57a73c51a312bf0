// Extract: see install_extract.h.

#include "install_extract.h"

#include <errno.h>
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
#include "worker_threads.h"

namespace ovrin_install {

namespace {


// Pieces in flight per worker: one being worked on, one waiting, so that no
// worker idles while the caller's thread writes.
constexpr int kMaxJobsPerThread = 2;
// Bytes (stored and unpacked) in flight at most, beyond a single piece:
// what the workers' buffers hold at once, whatever the thread count.  A
// 1 MiB block takes about 1.3 MB, so about six pieces are unpacked at once:
// more add little speed (the writes bound it) but memory (measured on a
// 388 MB tree: 12 MiB took 5% less time and 4 MB more).
constexpr int64_t kBudget = 8 << 20;
// Entries waiting to be finished in order, at most: what bounds the open
// descriptors of files in chunks.
constexpr size_t kMaxSlots = 256;
// Files one block's job writes at most (a block's files are many small ones).
constexpr size_t kMaxBlockFiles = 4096;
// Buffers this large come from the system and go back to it when done, so
// that no allocator keeps a peak's worth of memory (the pool's are all
// this large at least).
constexpr size_t kMapMin = 64 << 10;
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
  // A file in a block: written by the block's job, as its files[blockFile].
  std::shared_ptr<Job> block;
  size_t blockFile = 0;
};

// A file a block's job writes.
struct BlockFile {
  const PlanEntry* entry = nullptr;
  std::shared_ptr<Fd> dir;
  std::string leaf;
  bool corrupt = false;  // set by the worker
};

struct Job {
  const Piece* piece = nullptr;
  bool isBlock = false;
  std::shared_ptr<Slot> slot;  // a chunk's file
  int fd = -1;
  int64_t fileOffset = 0;
  int64_t cost = 0;
  std::vector<BlockFile> files;  // a block's
  // Set by the worker; read by the caller's thread once done.
  bool done = false;
  bool corrupt = false;
  int err = 0;
  bool failed = false;  // a block's file could not be written: error
  InstallError error;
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

uint32_t Crc32(const unsigned char* data, size_t n) {
  // zlib takes lengths as uInt; pieces are below kMaxPiece.
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(n)));
}

// The workers' buffers, shared: fresh memory for every piece would cost a
// page fault per page and a TLB shootdown when it goes, and buffers kept per
// worker would make memory grow with the thread count.  A piece takes the
// smallest free buffer that fits, or a new one; given back, buffers stay
// while all the pool has made stays within kBudget (what the pieces in
// flight may hold anyway), so the pool never holds much more than that.
class BufferPool {
 public:
  // A buffer of at least n bytes (empty when the memory cannot be had).
  Buffer Take(size_t n) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      size_t best = free_.size();
      for (size_t i = 0; i < free_.size(); ++i) {
        bool fits = free_[i].size() >= n;
        if (fits && (best == free_.size() || free_[i].size() < free_[best].size())) best = i;
      }
      if (best < free_.size()) {
        Buffer b = std::move(free_[best]);
        free_[best] = std::move(free_.back());
        free_.pop_back();
        return b;
      }
      // None fits: the free ones that are too small make room first.
      while (!free_.empty() && held_ + n > static_cast<size_t>(kBudget)) {
        held_ -= free_.back().size();
        free_.pop_back();
      }
      held_ += RoundUp(n);
    }
    Buffer b;
    if (!b.Allocate(RoundUp(n))) {
      std::lock_guard<std::mutex> lock(mu_);
      held_ -= RoundUp(n);
    }
    return b;
  }
  void Give(Buffer b) {
    if (b.size() == 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (held_ > static_cast<size_t>(kBudget)) {
      held_ -= b.size();
      return;  // b goes back to the system here
    }
    free_.push_back(std::move(b));
  }

 private:
  // Sizes in steps, so that a buffer fits the next pieces of about its size.
  static size_t RoundUp(size_t n) {
    constexpr size_t kStep = kMapMin;
    return (n + kStep - 1) / kStep * kStep;
  }
  std::mutex mu_;
  std::vector<Buffer> free_;
  size_t held_ = 0;  // bytes of every buffer made and not yet freed
};

// A worker's buffers for one piece, from the pool and back to it.
class Scratch {
 public:
  explicit Scratch(BufferPool* pool) : pool_(pool) {}
  ~Scratch() { Done(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Room for n stored or unpacked bytes; null when it cannot be had.
  unsigned char* Stored(size_t n) { return Get(&stored_, n); }
  unsigned char* Unpacked(size_t n) { return Get(&unpacked_, n); }
  void Done() {
    pool_->Give(std::move(stored_));
    pool_->Give(std::move(unpacked_));
  }

 private:
  unsigned char* Get(Buffer* b, size_t n) {
    if (b->size() < n) {
      pool_->Give(std::move(*b));
      *b = pool_->Take(n);
      if (b->size() < n) return nullptr;
    }
    // A buffer for no bytes still gives a valid pointer.
    static unsigned char none = 0;
    return b->size() > 0 ? b->data() : &none;
  }
  BufferPool* pool_;
  Buffer stored_;
  Buffer unpacked_;
};

// The bytes of piece p, unpacked and checked (null when it is damaged: its
// stored bytes cannot be read, do not unpack to its size or fail its sums).
const unsigned char* Unpack(const Piece& p, int sourceFd, ZSTD_DCtx* dctx, Scratch* scratch) {
  static const unsigned char kNone = 0;
  if (p.size < 0 || p.size > kMaxPiece || p.stored < 0 || p.stored > kMaxPiece) return nullptr;
  size_t size = static_cast<size_t>(p.size);
  const unsigned char* src;
  size_t n;
  if (p.inMemory) {
    src = reinterpret_cast<const unsigned char*>(p.bytes.data());
    n = p.bytes.size();
  } else {
    n = static_cast<size_t>(p.stored);
    unsigned char* buf = scratch->Stored(n);
    if (buf == nullptr || !ReadAll(sourceFd, p.pos, buf, n)) return nullptr;
    src = buf;
  }
  const unsigned char* data = src;
  if (n != size) {
    unsigned char* out = p.checked || p.method == Method::kRaw ? nullptr : scratch->Unpacked(size);
    if (out == nullptr) return nullptr;
    bool ok;
    if (p.method == Method::kZstd) {
      size_t got = size == 0 ? 1 : ZSTD_decompressDCtx(dctx, out, size, src, n);
      ok = !ZSTD_isError(got) && got == size;
    } else {
      ok = Inflate(src, n, out, size);
    }
    if (!ok) return nullptr;
    data = out;
  }
  if (!p.checked) {
    if (Crc32(data, size) != p.crc) return nullptr;
    if (p.hasDigest) {
      unsigned char sum[kDigestSize];
      Blake2b::Hash(data, size, sum, kDigestSize);
      if (p.digest.size() != kDigestSize || std::memcmp(sum, p.digest.data(), kDigestSize) != 0) {
        return nullptr;
      }
    }
  }
  return data != nullptr ? data : &kNone;
}

// Does job: a chunk is unpacked, checked and written at its offset; a block
// unpacked and checked, then each of its files checked and written.  Stored
// pieces too are read and written, not copied inside the kernel
// (copy_file_range): the copy would still have to be read for its sums,
// and measured 50% slower so (and slower than this even unchecked, on ext4).
void Run(Job* job, int sourceFd, ZSTD_DCtx* dctx, Scratch* scratch) {
  const Piece& p = *job->piece;
  const unsigned char* data = Unpack(p, sourceFd, dctx, scratch);
  if (!job->isBlock) {
    if (data == nullptr) {
      job->corrupt = true;
    } else {
      job->err = WriteAt(job->fd, job->fileOffset, data, static_cast<size_t>(p.size));
    }
    return;
  }
  job->corrupt = data == nullptr;
  for (BlockFile& f : job->files) {
    const PlanEntry& e = *f.entry;
    f.corrupt = data == nullptr || e.offset < 0 || e.size < 0 || e.offset > p.size - e.size ||
                Crc32(data + e.offset, static_cast<size_t>(e.size)) != e.crc;
    if (f.corrupt || job->failed) continue;
    if (!InstallWork::WriteNewFile(f.dir->get(), f.leaf, e.rel, data + e.offset,
                                   static_cast<size_t>(e.size), e.meta, &job->error)) {
      job->failed = true;
    }
  }
}

// The workers and the queue between them and the caller's thread.
class Pool {
 public:
  Pool(int threads, int sourceFd)
      : sourceFd_(sourceFd), workers_(StartWorkers(threads, [this] { Work(); })) {}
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
  // Waits a little for a worker to finish something, unless one did since
  // the last wait (so that no completion between a check and the wait is
  // missed).
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    // By the system clock: a steady deadline takes pthread_cond_clockwait,
    // newer than the C library the runtime must run on.
    done_.wait_until(lock, std::chrono::system_clock::now() + kPollInterval,
                     [this] { return completed_ != seen_; });
    seen_ = completed_;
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
        Scratch scratch(&buffers_);
        Run(job.get(), sourceFd_, dctx, &scratch);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        job->done = true;
        --inFlight_;
        ++completed_;
        if (job->slot) {
          Slot& s = *job->slot;
          --s.pending;
          s.corrupt = s.corrupt || job->corrupt;
          if (s.err == 0) s.err = job->err;
        }
        bytes_ -= job->cost;
      }
      done_.notify_all();
    }
    ZSTD_freeDCtx(dctx);
  }

  int sourceFd_;
  BufferPool buffers_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;
  int inFlight_ = 0;
  int64_t bytes_ = 0;
  uint64_t completed_ = 0;  // jobs done, ever
  uint64_t seen_ = 0;       // completed_ at the caller's last Wait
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
    if (!stop_) Flush();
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

  // Submits the block job being gathered, once its files are known (their
  // directories exist by then).
  void Flush() {
    if (!gathering_) return;
    std::shared_ptr<Job> job = std::move(gathering_);
    WaitRoom(job->cost, false);
    if (stop_) return;
    pool_.Submit(std::move(job));
  }

  // The open directory of the new tree that holds rel, and rel's leaf.
  std::shared_ptr<Fd> DirOf(const std::string& rel, std::string* leaf, InstallError* error) {
    size_t slash = rel.rfind('/');
    std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (!dirFd_ || dirRel_ != dir) {
      dirFd_ = std::make_shared<Fd>(work_.OpenTreeDir(dir, error));
      dirRel_ = dir;
      if (!dirFd_->ok()) {
        dirFd_.reset();
        return nullptr;
      }
    }
    return dirFd_;
  }

  void Submit(size_t index) {
    const PlanEntry& e = entries_[index];
    auto slot = std::make_shared<Slot>();
    slot->index = index;
    InstallError error;
    bool inBlock = e.kind == PlanEntry::Kind::kFile && !e.corrupt && e.block >= 0 &&
                   static_cast<size_t>(e.block) < blocks_.size();
    bool joins = inBlock && gathering_ && gatheringIndex_ == e.block &&
                 gathering_->files.size() < kMaxBlockFiles;
    // A block's files span directories: the directories and links between
    // them are made at once and do not end the gathering (which would unpack
    // the block again for the files after them).
    bool between = e.kind != PlanEntry::Kind::kFile && gathering_ &&
                   gathering_->files.size() < kMaxBlockFiles;
    if (!joins && !between) {
      Flush();
      if (stop_) return;
      WaitRoom(0, true);
      if (stop_) return;
    }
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
        if (inBlock) {
          if (!joins) {
            const Piece& b = blocks_[static_cast<size_t>(e.block)];
            gathering_ = std::make_shared<Job>();
            gathering_->piece = &b;
            gathering_->isBlock = true;
            gathering_->cost = b.stored + b.size;
            gatheringIndex_ = e.block;
          }
          BlockFile f;
          f.entry = &e;
          f.dir = DirOf(e.rel, &f.leaf, &error);
          if (!f.dir) return Fail(error);
          slot->block = gathering_;
          slot->blockFile = gathering_->files.size();
          gathering_->files.push_back(std::move(f));
        } else if (e.corrupt || e.block >= 0) {
          slot->corrupt = true;
          pool_.MarkSubmitted(slot.get());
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
    if (s.block) {
      const Job& b = *s.block;
      corrupt = b.files[s.blockFile].corrupt;
      // The job stopped writing at its failure: what follows is not there.
      if (b.failed && !corrupt) return Fail(b.error);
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
  std::shared_ptr<Job> gathering_;  // a block's job, its files still being added
  int gatheringIndex_ = -1;
  std::shared_ptr<Fd> dirFd_;
  std::string dirRel_;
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
