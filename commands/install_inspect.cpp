// Reading an installed tree: see install_inspect.h.

#include "install_inspect.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "blake2b.h"
#include "worker_threads.h"

namespace ovrin_install {

namespace {

// Examines paths below an open root directory, reporting failures as errno values instead of
// throwing. InspectPaths spreads a list over threads, and each result goes through Inspect, which
// stats the path and, when asked, digests the file or reads the link text. ReadBelow fetches one
// small file, and WalkBelow lists the tree. Paths are split into a directory, opened from the
// root, and a leaf looked up in it without following a link.
constexpr size_t kReadPiece = 1 << 20;
constexpr size_t kDigestSize = 32;
// The threads of an inspection that reads no file (see InspectPaths).
constexpr int kLookupThreads = 4;

// Cuts at the last slash: "a/b/c" gives "a/b" and "c". A bare "c" gives an empty dir, which stands
// for the root itself.
void Split(const std::string& rel, std::string* dir, std::string* leaf) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *leaf = rel;
  } else {
    *dir = rel.substr(0, slash);
    *leaf = rel.substr(slash + 1);
  }
}

Kind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::kFile;
  if (S_ISDIR(mode)) return Kind::kDirectory;
  if (S_ISLNK(mode)) return Kind::kLink;
  return Kind::kOther;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens leaf in dir for reading when it is still the regular file st
// describes.  Sets errno on failure.
Fd OpenFileChecked(int dir, const std::string& leaf, const struct stat& st) {
  // The entry may have been replaced since it was looked up. O_NOFOLLOW refuses a link put in its
  // place, and O_NONBLOCK keeps the open from hanging on a FIFO until the fstat below can reject
  // it.
  Fd fd(openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return fd;
  struct stat now;
  if (fstat(fd.get(), &now) != 0) return Fd();
  if (!S_ISREG(now.st_mode) || !SameInode(st, now)) {
    errno = EAGAIN;
    return Fd();
  }
  return fd;
}

// The digest of the open file fd into out; 0 or errno.
int DigestFile(int fd, std::vector<unsigned char>* buffer, std::string* out) {
  // Reads until end of file rather than to a stated size, so a file whose length changes is
  // digested as found. The result is 32 raw bytes, not hex text.
  Blake2b hash(kDigestSize);
  int64_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer->data(), buffer->size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    hash.Update(buffer->data(), static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[kDigestSize];
  hash.Final(digest);
  out->assign(reinterpret_cast<const char*>(digest), kDigestSize);
  return 0;
}

// Fills one state. cachedDir and cached belong to the calling worker and carry the last opened
// directory from one path to the next. A path that does not exist leaves state as it was, with err
// untouched; other failures set err, possibly after kind, mode and the rest are filled in.
void Inspect(int root, const std::string& rel, bool wantDigest, std::string* cachedDir, Fd* cached,
             std::vector<unsigned char>* buffer, PathState* state) {
  if (!PlainRel(rel)) {
    state->err = EINVAL;
    return;
  }
  std::string dir, leaf;
  Split(rel, &dir, &leaf);
  // The ok() test matters for top-level paths: cachedDir starts out empty and so equals their dir
  // before anything has been opened. It also makes a directory that failed to open be tried again.
  if (!cached->ok() || *cachedDir != dir) {
    *cached = OpenDirBelow(root, dir);
    *cachedDir = dir;
    if (!cached->ok()) {
      // A missing directory on the way: the path is simply not there.
      if (errno != ENOENT) state->err = errno;
      return;
    }
  }
  struct stat st;
  if (fstatat(cached->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) state->err = errno;
    return;
  }
  state->kind = KindOf(st.st_mode);
  state->mode = static_cast<uint32_t>(st.st_mode & 07777);
  state->uid = st.st_uid;
  state->gid = st.st_gid;
  state->size = st.st_size;
  state->mtime = st.st_mtim.tv_sec;
  if (state->kind == Kind::kLink) {
    // The extra byte shows whether the text was cut off, as readlinkat truncates silently. A
    // 5-byte target gets 6 bytes and n = 5 fits; if the link has grown, n fills the buffer, which
    // doubles and is read again.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    for (;;) {
      ssize_t n = readlinkat(cached->get(), leaf.c_str(), &text[0], text.size());
      if (n < 0) {
        state->err = errno;
        return;
      }
      if (static_cast<size_t>(n) < text.size()) {
        text.resize(static_cast<size_t>(n));
        break;
      }
      text.resize(text.size() * 2);
    }
    state->link = std::move(text);
  } else if (state->kind == Kind::kFile && wantDigest) {
    Fd fd = OpenFileChecked(cached->get(), leaf, st);
    if (!fd.ok()) {
      state->err = errno;
      return;
    }
    state->err = DigestFile(fd.get(), buffer, &state->digest);
  }
}

}  // namespace

// Accepts only names joined by single slashes. "/a", "a//b" and "a/" each yield an empty name and
// fail, and "." or ".." fails anywhere, so a path cannot climb above the root by its spelling.
bool PlainRel(const std::string& rel) {
  if (rel.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = rel.find('/', start);
    std::string name = rel.substr(start, slash == std::string::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
      return false;
    }
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Returns 0 or an errno value. A file of exactly max bytes is accepted; a larger one gives EFBIG
// before anything is allocated. At most the size seen by the stat is read, so growth in the
// meantime cannot exceed max.
int ReadBelow(int root, const std::string& rel, size_t max, std::string* out) {
  if (!PlainRel(rel)) return EINVAL;
  std::string dir, leaf;
  Split(rel, &dir, &leaf);
  Fd d = OpenDirBelow(root, dir);
  if (!d.ok()) return errno;
  struct stat st;
  if (fstatat(d.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<uint64_t>(st.st_size) > max) return EFBIG;
  Fd fd = OpenFileChecked(d.get(), leaf, st);
  if (!fd.ok()) return errno;
  out->clear();
  out->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = pread(fd.get(), &(*out)[done], out->size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Shorter than it was: what was read is what there is.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return 0;
}

void InspectPaths(int root, const std::vector<std::string>& rels,
                  const std::vector<bool>& wantDigest, int threads,
                  std::vector<PathState>* states) {
  // Sized before any worker starts and not resized afterwards, so workers can write their own
  // elements without a lock.
  states->assign(rels.size(), PathState());
  if (rels.empty()) return;
  int count =
      threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // Looking without reading is the kernel's path lookups in shared
  // directories, which contend beyond a few threads: more make it slower.
  if (threads <= 0 && std::none_of(wantDigest.begin(), wantDigest.end(), [](bool b) { return b; })) {
    count = std::min(count, kLookupThreads);
  }
  // No more threads than paths.
  count = static_cast<int>(std::min<size_t>(static_cast<size_t>(count), rels.size()));
  std::atomic<size_t> next{0};
  // Each worker takes runs of neighbouring paths, which mostly share their
  // directory, so that it walks down to it once per run.
  constexpr size_t kRun = 16;
  auto body = [&]() {
    std::vector<unsigned char> buffer(kReadPiece);
    std::string cachedDir;
    Fd cached;
    for (;;) {
      // Claims a run atomically, so no index is handed out twice. With 40 paths the runs are 0-15,
      // 16-31 and 32-39; the next claim starts at 48 and ends that worker.
      size_t start = next.fetch_add(kRun);
      if (start >= rels.size()) break;
      size_t end = std::min(rels.size(), start + kRun);
      for (size_t i = start; i < end; ++i) {
        // wantDigest may be shorter than rels; paths beyond its end get no digest.
        Inspect(root, rels[i], i < wantDigest.size() && wantDigest[i], &cachedDir, &cached, &buffer,
                &(*states)[i]);
      }
    }
  };
  if (count <= 1) {
    body();
    return;
  }
  std::vector<std::thread> workers = StartWorkers(count, body);
  for (std::thread& t : workers) t.join();
}

// Walks breadth first, appending to out, so a directory comes before its contents. On failure it
// returns errno with failedRel set, and out keeps what was found so far.
int WalkBelow(int root, const std::vector<std::string>& skipTop, std::vector<WalkEntry>* out,
              std::string* failedRel) {
  std::vector<std::string> queue{""};
  for (size_t q = 0; q < queue.size(); ++q) {
    // A copy, since push_back below can reallocate queue while rel is still in use.
    const std::string rel = queue[q];
    Fd d = OpenDirBelow(root, rel);
    Fd readable;
    if (d.ok()) readable.Reset(openat(d.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.ok()) {
      *failedRel = rel;
      return errno;
    }
    DIR* dir = fdopendir(readable.Release());
    if (dir == nullptr) {
      *failedRel = rel;
      return errno;
    }
    std::vector<std::pair<std::string, Kind>> names;
    errno = 0;
    while (struct dirent* e = readdir(dir)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      // Skips apply only directly below the root: "x" hides x and everything in it, but not a/x.
      if (rel.empty() &&
          std::find(skipTop.begin(), skipTop.end(), std::string(e->d_name)) != skipTop.end()) {
        continue;
      }
      struct stat st;
      Kind kind = Kind::kOther;
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = KindOf(st.st_mode);
      names.emplace_back(e->d_name, kind);
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
      *failedRel = rel;
      return err;
    }
    // readdir gives no fixed order; sorting makes the listing repeatable. A root holding b and
    // directory a with x inside gives a, b, a/x.
    std::sort(names.begin(), names.end());
    for (auto& [name, kind] : names) {
      std::string child = rel.empty() ? name : rel + "/" + name;
      out->push_back(WalkEntry{child, kind});
      // Links were not followed when kind was taken, so a link to a directory is listed but not
      // entered, and cannot cause a loop.
      if (kind == Kind::kDirectory) queue.push_back(child);
    }
  }
  return 0;
}

}  // namespace ovrin_install
