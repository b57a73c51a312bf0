// InstallWork: see install_engine.h.

#include "install_engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "install_inspect.h"
#include "worker_threads.h"

namespace ovrin_install {

const char kMarkerText[] = "ovrin install work directory 1\n";

namespace {

const char kMarkerName[] = "ovrin-install";
const char kTreeName[] = "tree";
const char kOldName[] = "old";
const char kJournalName[] = "journal";
// The kernel's RENAME_NOREPLACE flag of renameat2 (linux/fs.h), which
// older C libraries do not declare.
constexpr unsigned kRenameNoReplace = 1;
// Random characters in a work directory's name.
constexpr int kRandomChars = 12;
constexpr int kNameAttempts = 100;

bool IsZeros(const unsigned char* data, size_t n) {
  return n == 0 || (data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0);
}

std::string WorkPrefix(const std::string& tail) { return "." + tail + ".ovrin-install."; }

// Splits rel into its directory part ("" for the top) and its last name.
void SplitRel(const std::string& rel, std::string* dir, std::string* leaf) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) {
    dir->clear();
    *leaf = rel;
  } else {
    *dir = rel.substr(0, slash);
    *leaf = rel.substr(slash + 1);
  }
}

// Opens the directory rel below root one component at a time, never
// through a link.  With forMeta the last one is opened for reading, so that
// its mode, owner and time can be set on it (falling back to a path
// descriptor where it may not be read); otherwise all are path descriptors,
// which serve as the base of further *at calls.  Sets errno on failure.
Fd WalkDir(int root, const std::string& rel, bool forMeta, bool* pathOnly = nullptr) {
  Fd current(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (pathOnly != nullptr) *pathOnly = false;
  if (!current.ok()) return current;
  size_t start = 0;
  bool last = rel.empty();
  while (!last) {
    size_t slash = rel.find('/', start);
    last = slash == std::string::npos;
    std::string name = rel.substr(start, last ? std::string::npos : slash - start);
    start = slash + 1;
    int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next;
    if (last && forMeta) {
      next.Reset(openat(current.get(), name.c_str(), flags | O_RDONLY));
      if (!next.ok() && errno == EACCES) {
        next.Reset(openat(current.get(), name.c_str(), flags | O_PATH));
        if (pathOnly != nullptr) *pathOnly = true;
      }
    } else {
      next.Reset(openat(current.get(), name.c_str(), flags | O_PATH));
    }
    if (!next.ok()) return next;
    current = std::move(next);
  }
  if (rel.empty() && forMeta) {
    // The root itself: reopen it for reading.
    Fd readable(openat(current.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.ok()) return readable;
  }
  return current;
}

// A path descriptor's inode by its /proc name, for the calls that take no
// such descriptor.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Sets owner, mode and time on the open directory or file fd: the owner
// first, since changing it clears the set-id bits.  Returns 0 or errno.
int ApplyMeta(int fd, bool pathOnly, const EntryMeta& meta, bool setMode) {
  std::string proc = pathOnly ? ProcPath(fd) : std::string();
  if (meta.hasOwner) {
    int rc = pathOnly ? fchownat(AT_FDCWD, proc.c_str(), meta.uid, meta.gid, 0)
                      : fchown(fd, meta.uid, meta.gid);
    if (rc != 0) return errno;
  }
  if (setMode) {
    mode_t mode = static_cast<mode_t>(meta.mode & 07777);
    int rc = pathOnly ? fchmodat(AT_FDCWD, proc.c_str(), mode, 0) : fchmod(fd, mode);
    if (rc != 0) return errno;
  }
  if (meta.hasTime) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(meta.mtime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    int rc = pathOnly ? utimensat(AT_FDCWD, proc.c_str(), times, 0) : futimens(fd, times);
    if (rc != 0) return errno;
  }
  return 0;
}

// renameat2 with RENAME_NOREPLACE where the kernel and file system have
// it; else a check that nothing is at the new name, then renameat.
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  // Through the C library's name, which the release link maps to a system
  // call (so that it runs on C libraries without it, and its test switch
  // can refuse it).
  if (renameat2(fromDir, from, toDir, to, kRenameNoReplace) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  struct stat st;
  if (fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return renameat(fromDir, from, toDir, to);
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// RenameNoReplace for any entry.  A directory that moves to another
// parent must take the change of its "..", which needs its owner's write
// bit when not run as root: given for the move, then taken back.
int MoveEntry(int fromDir, const char* from, int toDir, const char* to) {
  struct stat st;
  Fd dir;
  if (fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
      !(st.st_mode & S_IWUSR)) {
    dir.Reset(openat(fromDir, from, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (dir.ok() && fstat(dir.get(), &now) == 0 && SameInode(st, now)) {
      fchmod(dir.get(), (st.st_mode & 07777) | S_IWUSR);
    } else {
      dir.Reset(-1);
    }
  }
  int rc = RenameNoReplace(fromDir, from, toDir, to);
  int err = errno;
  if (dir.ok()) fchmod(dir.get(), st.st_mode & 07777);
  errno = err;
  return rc;
}

bool Exists(int dir, const std::string& name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names in directory dir (a descriptor that may be read).
bool ListDir(int dir, std::vector<std::string>* names) {
  int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return false;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return false;
  }
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->push_back(e->d_name);
    }
  }
  int err = errno;
  closedir(d);
  errno = err;
  return err == 0;
}

// Removes name in dir and everything below it, never following a link.
// Used only inside this user's own work directories, where nobody else may
// swap names, so a directory is first made writable by name.  Returns 0 or
// the first errno.
int RemoveTree(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) {
    return unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd sub(openat(dir, name.c_str(), flags));
  if (!sub.ok() && errno == EACCES) {
    // Unreadable to its owner: opened by name once it may be read.
    fchmodat(dir, name.c_str(), 0700, 0);
    sub.Reset(openat(dir, name.c_str(), flags));
  }
  if (!sub.ok()) return errno;
  struct stat now;
  if (fstat(sub.get(), &now) != 0 || !SameInode(st, now)) return EAGAIN;
  // Writable, so that its entries may go.
  if ((now.st_mode & 0700) != 0700) fchmod(sub.get(), 0700);
  std::vector<std::string> names;
  int first = ListDir(sub.get(), &names) ? 0 : errno;
  for (const std::string& n : names) {
    int err = RemoveTree(sub.get(), n);
    if (first == 0) first = err;
  }
  if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && first == 0) first = errno;
  return first;
}

// RemoveTree on threads: the tree below dir/name is opened breadth first
// until it has enough branches for the workers, which then remove one
// branch each; the directories opened on the way go last, deepest first.
// For what an uninstall moved aside, which may be the whole product.
// Returns 0 or the first errno.
int RemoveTreeOnThreads(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (!S_ISDIR(st.st_mode)) return RemoveTree(dir, name);
  int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const size_t wanted = static_cast<size_t>(cores) * 8;
  // Directories opened so far (each with its parent's index; -1: dir) and
  // the branches found below them.
  struct Opened {
    Fd fd;
    int parent;
    std::string name;
  };
  std::vector<Opened> opened;
  struct Branch {
    int parent;
    std::string name;
  };
  std::vector<Branch> branches{{-1, name}};
  auto parentFd = [&](int parent) { return parent < 0 ? dir : opened[parent].fd.get(); };
  int first = 0;
  while (!branches.empty() && branches.size() < wanted) {
    std::vector<Branch> next;
    bool grew = false;
    for (Branch& b : branches) {
      struct stat bst;
      int pfd = parentFd(b.parent);
      if (fstatat(pfd, b.name.c_str(), &bst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(bst.st_mode)) {
        next.push_back(std::move(b));
        continue;
      }
      const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      Fd sub(openat(pfd, b.name.c_str(), flags));
      if (!sub.ok() && errno == EACCES) {
        fchmodat(pfd, b.name.c_str(), 0700, 0);
        sub.Reset(openat(pfd, b.name.c_str(), flags));
      }
      struct stat now;
      if (!sub.ok() || fstat(sub.get(), &now) != 0 || !SameInode(bst, now)) {
        // Left to RemoveTree, which reports what fails.
        next.push_back(std::move(b));
        continue;
      }
      if ((now.st_mode & 0700) != 0700) fchmod(sub.get(), 0700);
      std::vector<std::string> names;
      if (!ListDir(sub.get(), &names)) {
        next.push_back(std::move(b));
        continue;
      }
      int index = static_cast<int>(opened.size());
      opened.push_back(Opened{std::move(sub), b.parent, b.name});
      for (std::string& n : names) next.push_back(Branch{index, std::move(n)});
      grew = true;
    }
    branches = std::move(next);
    if (!grew) break;
  }
  std::atomic<size_t> at{0};
  std::mutex mutex;
  auto body = [&]() {
    for (;;) {
      size_t i = at.fetch_add(1);
      if (i >= branches.size()) break;
      int err = RemoveTree(parentFd(branches[i].parent), branches[i].name);
      if (err != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        if (first == 0) first = err;
      }
    }
  };
  int count = static_cast<int>(std::min(branches.size(), static_cast<size_t>(cores)));
  if (count <= 1) {
    body();
  } else {
    std::vector<std::thread> workers = StartWorkers(count, body);
    for (std::thread& t : workers) t.join();
  }
  // Opened in breadth order: the later ones are the deeper.
  for (size_t k = opened.size(); k-- > 0;) {
    if (unlinkat(parentFd(opened[k].parent), opened[k].name.c_str(), AT_REMOVEDIR) != 0 &&
        first == 0) {
      first = errno;
    }
  }
  return first;
}

// Removes the work directory name in home: its marker last, so that a
// removal cut short still leaves a directory the next run recognises.
int RemoveWork(int home, const std::string& name) {
  Fd work(openat(home, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!work.ok()) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> names;
  int first = ListDir(work.get(), &names) ? 0 : errno;
  for (const std::string& n : names) {
    int err = n == kMarkerName ? 0 : RemoveTree(work.get(), n);
    if (first == 0) first = err;
  }
  if (first != 0) return first;
  return RemoveTree(home, name);
}

// Characters from the system's random source (the clock and the process
// as a last resort: the name is made with mkdirat, which never takes an
// existing one, so it need only be hard to guess).
std::string RandomChars(int count) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[64] = {};
  bool got = false;
  Fd source(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (source.ok())
    got = read(source.get(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
  if (!got) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
                 (static_cast<uint64_t>(getpid()) << 40);
    for (unsigned char& b : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<unsigned char>(x);
    }
  }
  std::string s;
  for (int i = 0; i < count; ++i) s += kAlphabet[bytes[i] % (sizeof kAlphabet - 1)];
  return s;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadSmallFile(int dir, const char* name, size_t max, std::string* out) {
  Fd f(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!f.ok()) return false;
  char buf[4096];
  out->clear();
  for (;;) {
    ssize_t r = read(f.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    out->append(buf, static_cast<size_t>(r));
    if (out->size() > max) return false;
  }
}

// --- the journal ----------------------------------------------------------
//
// One record per line, its path last and counted, so any byte may be in it:
//   D MODE UID GID ASEC ANSEC MSEC MNSEC LEN PATH   old metadata of a directory
//   A N LEN PATH                                    PATH moved to old/N
//   I LEN PATH                                      tree/PATH moved to PATH
//   C                                               the merge is complete
// An upgrade's journal begins with
//   O LEN PATH     the asides go to PATH below the target (the next stash)
// and adds
//   R LEN PATH     the directory PATH removed, when it held nothing else
//   P              the previous stash moved to prev in the work directory
//   K              the next stash renamed to the stash
// A rollback's journal is
//   U LEN PATH     the stash PATH put back (finished, not undone, by recovery)
// A record is written before its step; a cut last record is a step not
// begun.

struct Record {
  char type = 0;
  std::vector<long long> numbers;
  std::string rel;
};

// Whether records of type end with a counted path.
bool HasPath(char type) {
  return type == 'D' || type == 'A' || type == 'I' || type == 'O' || type == 'R' || type == 'U';
}

std::string Encode(const Record& r) {
  std::string s(1, r.type);
  for (long long n : r.numbers) s += " " + std::to_string(n);
  if (HasPath(r.type)) s += " " + std::to_string(r.rel.size()) + " " + r.rel;
  return s + "\n";
}

// The journal of one commit, in the work directory: each step is written
// before it is taken and kept, in order, for an undo.
class Journal {
 public:
  // Makes the journal; false with errno set when it cannot (or exists).
  bool Open(int work) {
    fd_.Reset(openat(work, kJournalName,
                     O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd_.ok();
  }
  // Writes r and keeps it; false with errno set when the write fails.
  bool Add(Record r) {
    std::string line = Encode(r);
    done_.push_back(std::move(r));
    return WriteAll(fd_.get(), line.data(), line.size());
  }
  const std::vector<Record>& done() const { return done_; }

 private:
  Fd fd_;
  std::vector<Record> done_;
};

// The record of a directory's mode, owner and times (from st) before a
// commit changes them, so that an undo can set them back.
Record DirRecord(const struct stat& st, const std::string& rel) {
  Record r;
  r.type = 'D';
  r.numbers = {
      static_cast<long long>(st.st_mode & 07777), static_cast<long long>(st.st_uid),
      static_cast<long long>(st.st_gid),          static_cast<long long>(st.st_atim.tv_sec),
      static_cast<long long>(st.st_atim.tv_nsec), static_cast<long long>(st.st_mtim.tv_sec),
      static_cast<long long>(st.st_mtim.tv_nsec)};
  r.rel = rel;
  return r;
}

// Parses records until the end or a cut or malformed one.
std::vector<Record> Decode(const std::string& text) {
  std::vector<Record> records;
  size_t pos = 0;
  while (pos < text.size()) {
    Record r;
    r.type = text[pos++];
    // Numbers before the path's length.
    size_t want = r.type == 'D' ? 7 : r.type == 'A' ? 1 : 0;
    if (!HasPath(r.type) && r.type != 'C' && r.type != 'P' && r.type != 'K') break;
    bool ok = true;
    if (HasPath(r.type)) {
      // The numbers, then the path's length.
      for (size_t k = 0; k <= want && ok; ++k) {
        if (pos >= text.size() || text[pos] != ' ') {
          ok = false;
          break;
        }
        ++pos;
        size_t end = pos;
        bool negative = end < text.size() && text[end] == '-';
        if (negative) ++end;
        long long value = 0;
        size_t digits = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && digits < 18) {
          value = value * 10 + (text[end] - '0');
          ++end;
          ++digits;
        }
        if (digits == 0) ok = false;
        pos = end;
        r.numbers.push_back(negative ? -value : value);
      }
      if (!ok || pos >= text.size() || text[pos] != ' ') break;
      ++pos;
      long long len = r.numbers.back();
      r.numbers.pop_back();
      if (len < 0 || static_cast<size_t>(len) > text.size() - pos) break;
      r.rel = text.substr(pos, static_cast<size_t>(len));
      pos += static_cast<size_t>(len);
    }
    if (pos >= text.size() || text[pos] != '\n') break;
    ++pos;
    records.push_back(std::move(r));
  }
  return records;
}

// Undoes the steps of records on target (the tree's and old/ descriptors
// may be closed when nothing was written there).  Each step is checked
// before it is undone, so a rollback cut short may run again.  Returns 0 or
// the first errno, with its path in failedRel.
int Rollback(const std::vector<Record>& records, int target, int tree, int old,
             std::string* failedRel) {
  int first = 0;
  auto note = [&](int err, const std::string& rel) {
    if (first == 0 && err != 0) {
      first = err;
      *failedRel = rel;
    }
  };
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& r = *it;
    if (r.type != 'A' && r.type != 'I') continue;
    std::string dir, leaf;
    SplitRel(r.rel, &dir, &leaf);
    Fd tdir = WalkDir(target, dir, false);
    if (!tdir.ok()) {
      note(errno, r.rel);
      continue;
    }
    if (r.type == 'I') {
      if (tree < 0) continue;
      Fd ndir = WalkDir(tree, dir, false);
      if (!ndir.ok()) {
        note(errno, r.rel);
        continue;
      }
      // Done when the new entry left the tree.
      if (!Exists(ndir.get(), leaf) && Exists(tdir.get(), leaf) &&
          MoveEntry(tdir.get(), leaf.c_str(), ndir.get(), leaf.c_str()) != 0) {
        note(errno, r.rel);
      }
    } else {
      std::string aside = std::to_string(r.numbers[0]);
      if (old >= 0 && Exists(old, aside) &&
          MoveEntry(old, aside.c_str(), tdir.get(), leaf.c_str()) != 0) {
        note(errno, r.rel);
      }
    }
  }
  // Directory metadata last: the renames above changed their times.
  for (const Record& r : records) {
    if (r.type != 'D' || r.numbers.size() != 7) continue;
    bool pathOnly = false;
    Fd d = WalkDir(target, r.rel, true, &pathOnly);
    if (!d.ok()) {
      note(errno, r.rel);
      continue;
    }
    EntryMeta meta;
    meta.mode = static_cast<uint32_t>(r.numbers[0]);
    meta.hasOwner = true;
    meta.uid = static_cast<uid_t>(r.numbers[1]);
    meta.gid = static_cast<gid_t>(r.numbers[2]);
    note(ApplyMeta(d.get(), pathOnly, meta, true), r.rel);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(r.numbers[3]);
    times[0].tv_nsec = static_cast<long>(r.numbers[4]);
    times[1].tv_sec = static_cast<time_t>(r.numbers[5]);
    times[1].tv_nsec = static_cast<long>(r.numbers[6]);
    int rc = pathOnly ? utimensat(AT_FDCWD, ProcPath(d.get()).c_str(), times, 0)
                      : futimens(d.get(), times);
    if (rc != 0) note(errno, r.rel);
  }
  return first;
}

// Rollback, tried again a few times when a step fails: a directory that
// another user swapped for a link may be back the next moment.  Each pass
// takes up only what is still to undo.
int RollbackPatiently(const std::vector<Record>& records, int target, int tree, int old,
                      std::string* failedRel) {
  constexpr int kAttempts = 5;
  int err = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    err = Rollback(records, target, tree, old, failedRel);
    if (err == 0) break;
    usleep(1000);
  }
  return err;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// --- upgrades and their rollback -------------------------------------------

const char kPrevName[] = "prev";
const char kMapName[] = "map";
const char kNextSuffix[] = ".next";

// Makes dir/rel's directories below dir (a tree of the work directory).
int MakeParents(int dir, const std::string& rel) {
  std::string parent, leaf;
  SplitRel(rel, &parent, &leaf);
  if (parent.empty()) return 0;
  size_t start = 0;
  Fd current(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  while (current.ok()) {
    size_t slash = parent.find('/', start);
    std::string name = parent.substr(start, slash == std::string::npos ? slash : slash - start);
    if (mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    current.Reset(
        openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (slash == std::string::npos) return current.ok() ? 0 : errno;
    start = slash + 1;
  }
  return errno;
}

// Recreates the directories of R records (shallowest first: the reverse of
// their removal), mode 0700 until the D records give them theirs.
int MakeRemovedDirs(const std::vector<Record>& records, int target, std::string* failedRel) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->type != 'R') continue;
    std::string dir, leaf;
    SplitRel(it->rel, &dir, &leaf);
    Fd tdir = WalkDir(target, dir, false);
    if (!tdir.ok() || (mkdirat(tdir.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST)) {
      *failedRel = it->rel;
      return errno;
    }
  }
  return 0;
}

// Undoes an upgrade's records (its journal begins with O): the stash
// swap, the removed directories, then the merge's steps, the asides taken
// from the next stash, which goes once it is empty of them.  Each step is
// checked first, so an undo cut short may run again.
int UndoUpgrade(const std::vector<Record>& records, int target, int tree, int work,
                std::string* failedRel) {
  if (records.empty() || records.front().type != 'O') {
    return RollbackPatiently(records, target, tree, -1, failedRel);
  }
  const std::string& nextRel = records.front().rel;
  std::string sdirRel, nextLeaf;
  SplitRel(nextRel, &sdirRel, &nextLeaf);
  std::string stashLeaf = nextLeaf.substr(0, nextLeaf.size() - (sizeof kNextSuffix - 1));
  Fd sdir = WalkDir(target, sdirRel, false);
  if (!sdir.ok()) {
    *failedRel = sdirRel;
    return errno;
  }
  bool swapped = false, moved = false;
  for (const Record& r : records) {
    swapped = swapped || r.type == 'K';
    moved = moved || r.type == 'P';
  }
  if (swapped && !Exists(sdir.get(), nextLeaf) && Exists(sdir.get(), stashLeaf) &&
      MoveEntry(sdir.get(), stashLeaf.c_str(), sdir.get(), nextLeaf.c_str()) != 0) {
    *failedRel = nextRel;
    return errno;
  }
  if (moved && work >= 0 && Exists(work, kPrevName) && !Exists(sdir.get(), stashLeaf) &&
      MoveEntry(work, kPrevName, sdir.get(), stashLeaf.c_str()) != 0) {
    *failedRel = sdirRel.empty() ? stashLeaf : sdirRel + "/" + stashLeaf;
    return errno;
  }
  int err = MakeRemovedDirs(records, target, failedRel);
  if (err != 0) return err;
  Fd next(openat(sdir.get(), nextLeaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  err = RollbackPatiently(records, target, tree, next.get(), failedRel);
  if (err != 0) return err;
  err = RemoveTree(sdir.get(), nextLeaf);
  if (err != 0) *failedRel = nextRel;
  return err;
}

// Puts back what the upgrade of map (records read from the stash at
// stashRel) replaced or removed: what it added goes to tree (whose parent
// directories are made here), what it moved aside comes back from the
// stash, the upgrade's last move (its manifest) last; then the stash goes
// to prev in work.  Each step is checked first, so a rollback cut short
// may run again to its end.
int PutBack(const std::vector<Record>& map, const std::string& stashRel, int target, int tree,
            int work, std::string* failedRel) {
  std::string sdirRel, stashLeaf;
  SplitRel(stashRel, &sdirRel, &stashLeaf);
  Fd sdir = WalkDir(target, sdirRel, false);
  if (!sdir.ok()) {
    *failedRel = sdirRel;
    return errno;
  }
  if (!Exists(sdir.get(), stashLeaf)) return 0;  // done before a SIGKILL
  Fd stash(openat(sdir.get(), stashLeaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!stash.ok()) {
    *failedRel = stashRel;
    return errno;
  }
  // The last move's records go first, so that the reverse order undoes
  // them last.
  std::vector<Record> ordered;
  std::string last;
  for (const Record& r : map) {
    if (r.type == 'I') last = r.rel;
  }
  for (const Record& r : map) {
    if ((r.type == 'A' || r.type == 'I') && r.rel == last) ordered.push_back(r);
  }
  for (const Record& r : map) {
    if (!((r.type == 'A' || r.type == 'I') && r.rel == last)) ordered.push_back(r);
  }
  for (const Record& r : map) {
    if (r.type != 'I') continue;
    int err = MakeParents(tree, r.rel);
    if (err != 0) {
      *failedRel = r.rel;
      return err;
    }
  }
  int err = MakeRemovedDirs(map, target, failedRel);
  if (err != 0) return err;
  err = RollbackPatiently(ordered, target, tree, stash.get(), failedRel);
  if (err != 0) return err;
  if (MoveEntry(sdir.get(), stashLeaf.c_str(), work, kPrevName) != 0) {
    *failedRel = stashRel;
    return errno;
  }
  return 0;
}

// Reads and checks the map of the stash at stashRel below target.
bool ReadMap(int target, const std::string& stashRel, std::vector<Record>* map, int* err) {
  std::string sdirRel, stashLeaf;
  SplitRel(stashRel, &sdirRel, &stashLeaf);
  Fd sdir = WalkDir(target, sdirRel, false);
  Fd stash(sdir.ok() ? openat(sdir.get(), stashLeaf.c_str(),
                              O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                     : -1);
  std::string text;
  if (!stash.ok() || !ReadSmallFile(stash.get(), kMapName, static_cast<size_t>(1) << 30, &text)) {
    *err = errno;
    return false;
  }
  *map = Decode(text);
  size_t used = 0;
  for (const Record& r : *map) used += Encode(r).size();
  bool ok = used == text.size() && !map->empty();
  for (const Record& r : *map) {
    ok = ok && (r.type == 'D' || r.type == 'A' || r.type == 'I' || r.type == 'R') &&
         // Plain names only, so that no record leads out of the target.
         (r.type == 'D' ? r.rel.empty() || PlainRel(r.rel) : PlainRel(r.rel)) &&
         (r.type != 'A' || r.numbers[0] >= 0);
  }
  if (!ok) *err = EBADMSG;
  return ok;
}

// Finishes (rollback: U) or undoes (upgrade: O) the journal records of an
// interrupted step of the work directory work.
int RecoverSteps(const std::vector<Record>& records, int target, int work, std::string* failed) {
  Fd tree(openat(work, kTreeName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (records.front().type == 'U') {
    std::vector<Record> map;
    int err = 0;
    if (!ReadMap(target, records.front().rel, &map, &err)) {
      // Gone: the rollback reached its last step.
      std::string sdirRel, leaf;
      SplitRel(records.front().rel, &sdirRel, &leaf);
      Fd sdir = WalkDir(target, sdirRel, false);
      if (sdir.ok() && !Exists(sdir.get(), leaf)) return 0;
      *failed = records.front().rel;
      return err;
    }
    return PutBack(map, records.front().rel, target, tree.get(), work, failed);
  }
  if (records.front().type == 'O') return UndoUpgrade(records, target, tree.get(), work, failed);
  Fd old(openat(work, kOldName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return RollbackPatiently(records, target, tree.get(), old.get(), failed);
}

// Recovers the leftovers named like work directories of tail in home: each
// one that is ours and not in use is rolled back from its journal (target:
// the target's descriptor, or -1 when there is none) and removed.  Counts
// them in *count.
bool RecoverIn(int home, const std::string& homePath, const std::string& tail, int target,
               int* count, InstallError* error) {
  std::vector<std::string> names;
  if (!ListDir(home, &names)) {
    *error = InstallError{"read", "", homePath, errno, ""};
    return false;
  }
  std::string prefix = WorkPrefix(tail);
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st;
    if (fstatat(home, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid()) {
      continue;
    }
    Fd work(openat(home, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!work.ok() || fstat(work.get(), &now) != 0 || !SameInode(st, now)) continue;
    // A live install holds its lock.
    if (flock(work.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::string marker;
    bool marked = ReadSmallFile(work.get(), kMarkerName, sizeof kMarkerText, &marker) &&
                  marker == kMarkerText;
    if (!marked) {
      // Cut short while it was being made: empty, or holding only the
      // start of the marker.  Anything more is not ours to judge.
      std::vector<std::string> inside;
      bool partMarker = marker.size() < sizeof kMarkerText &&
                        std::string(kMarkerText).compare(0, marker.size(), marker) == 0;
      if (!ListDir(work.get(), &inside) || inside.size() > 1 ||
          (inside.size() == 1 && (inside[0] != kMarkerName || !partMarker))) {
        continue;
      }
    }
    std::string path = JoinPath(homePath, name);
    std::string text;
    if (ReadSmallFile(work.get(), kJournalName, static_cast<size_t>(1) << 30, &text)) {
      std::vector<Record> records = Decode(text);
      bool complete = !records.empty() && records.back().type == 'C';
      if (!complete && !records.empty()) {
        if (target < 0) {
          *error = InstallError{"undo the unfinished install", "", path, 0, "its target is gone"};
          return false;
        }
        std::string failed;
        int err = RecoverSteps(records, target, work.get(), &failed);
        if (err != 0) {
          *error = InstallError{"undo the unfinished install", failed, "", err, ""};
          return false;
        }
      }
    }
    int err = RemoveWork(home, name);
    if (err != 0) {
      *error = InstallError{"remove the unfinished install", "", path, err, ""};
      return false;
    }
    ++*count;
  }
  return true;
}

// The opened parent and target of parentPath/tail, checked.
struct Place {
  Fd parent;
  Fd target;
  struct stat parentSt;
};

bool OpenPlace(const std::string& parentPath, const std::string& tail, bool allowUnsafe,
               Place* place, InstallError* error) {
  std::string targetPath = JoinPath(parentPath, tail);
  // The root directory has no parent: it is its own.
  bool isRoot = tail.empty() && parentPath == "/";
  if ((tail.empty() && !isRoot) || tail == "." || tail == ".." ||
      tail.find('/') != std::string::npos) {
    *error = InstallError{"install into", "", targetPath, 0, "not a directory name"};
    return false;
  }
  const char* name = isRoot ? "." : tail.c_str();
  place->parent.Reset(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!place->parent.ok() || fstat(place->parent.get(), &place->parentSt) != 0) {
    *error = InstallError{"write to", "", parentPath, errno, ""};
    return false;
  }
  const struct stat& pst = place->parentSt;
  if (!allowUnsafe && (pst.st_mode & S_IWOTH) && !(pst.st_mode & S_ISVTX)) {
    *error = InstallError{"install into", "", targetPath, 0,
                          parentPath + " may be written by every user and has no sticky bit"};
    return false;
  }
  struct stat st;
  if (fstatat(place->parent.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = InstallError{"install into", "", targetPath, ENOTDIR, ""};
      return false;
    }
    place->target.Reset(
        openat(place->parent.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!place->target.ok() || fstat(place->target.get(), &now) != 0) {
      *error = InstallError{"install into", "", targetPath, errno, ""};
      return false;
    }
    if (!allowUnsafe && geteuid() == 0 && now.st_uid != 0) {
      *error = InstallError{"install into", "", targetPath, 0,
                            "it belongs to another user (uid " + std::to_string(now.st_uid) + ")"};
      return false;
    }
  } else if (errno != ENOENT) {
    *error = InstallError{"install into", "", targetPath, errno, ""};
    return false;
  }
  return true;
}

}  // namespace

void Fd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

struct InstallWork::Impl {
  Fd parent;
  Fd home;  // where the work directory is: the parent or the target
  std::string homePath;
  std::string workName;
  struct stat workSt = {};
  Fd work;
  Fd tree;
  Fd old;
  std::string tail;
  struct OpenFile {
    Fd fd;
    std::string rel;
  };
  std::vector<OpenFile> files;
  std::string cachedRel;
  Fd cached;  // the tree's directory cachedRel
  bool treeGone = false;
  bool keep = false;  // a failed rollback: the work directory holds what is needed
  long long asides = 0;

  int TreeDir(const std::string& rel) {
    if (!cached.ok() || cachedRel != rel) {
      cached = WalkDir(tree.get(), rel, false);
      cachedRel = rel;
      if (!cached.ok()) return -1;
    }
    return cached.get();
  }
};

std::unique_ptr<InstallWork> InstallWork::Begin(const std::string& parentPath,
                                                const std::string& tail,
                                                const BeginOptions& options, InstallError* error) {
  Place place;
  if (!OpenPlace(parentPath, tail, options.allowUnsafe, &place, error)) return nullptr;
  std::unique_ptr<InstallWork> w(new InstallWork());
  w->impl_.reset(new Impl());
  Impl& m = *w->impl_;
  m.tail = tail;
  m.parent = std::move(place.parent);
  w->target_ = std::move(place.target);
  std::string targetPath = JoinPath(parentPath, tail);
  int count = 0;
  if (!RecoverIn(m.parent.get(), parentPath, tail, w->target_.get(), &count, error)) {
    return nullptr;
  }
  m.homePath = parentPath;
  int homeFd = m.parent.get();
  if (w->target_.ok()) {
    if (!RecoverIn(w->target_.get(), targetPath, tail, w->target_.get(), &count, error)) {
      return nullptr;
    }
    struct stat tst;
    // A mount point: renames from its parent would cross devices.
    if (fstat(w->target_.get(), &tst) == 0 && tst.st_dev != place.parentSt.st_dev) {
      m.homePath = targetPath;
      homeFd = w->target_.get();
    }
  }
  m.home.Reset(fcntl(homeFd, F_DUPFD_CLOEXEC, 0));
  if (!m.home.ok()) {
    *error = InstallError{"write to", "", m.homePath, errno, ""};
    return nullptr;
  }
  int err = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && err == EEXIST; ++attempt) {
    m.workName = WorkPrefix(tail) + RandomChars(kRandomChars);
    err = mkdirat(m.home.get(), m.workName.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (err != 0) {
    *error = InstallError{"write to", "", m.homePath, err, ""};
    return nullptr;
  }
  w->workPath_ = JoinPath(m.homePath, m.workName);
  m.work.Reset(
      openat(m.home.get(), m.workName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m.work.ok() || fstat(m.work.get(), &m.workSt) != 0 || m.workSt.st_uid != geteuid() ||
      flock(m.work.get(), LOCK_EX) != 0) {
    *error = InstallError{"write to", "", w->workPath_, errno ? errno : EPERM, ""};
    m.work.Reset(-1);
    return nullptr;
  }
  // The mode is the umask's choice until now.
  fchmod(m.work.get(), 0700);
  Fd marker(openat(m.work.get(), kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600));
  if (!marker.ok() || !WriteAll(marker.get(), kMarkerText, sizeof kMarkerText - 1) ||
      mkdirat(m.work.get(), kTreeName, 0700) != 0) {
    *error = InstallError{"write to", "", w->workPath_, errno, ""};
    return nullptr;
  }
  m.tree.Reset(openat(m.work.get(), kTreeName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!m.tree.ok()) {
    *error = InstallError{"write to", "", w->workPath_, errno, ""};
    return nullptr;
  }
  return w;
}

InstallWork::~InstallWork() {
  if (!impl_) return;
  Impl& m = *impl_;
  m.files.clear();
  m.cached.Reset(-1);
  if (!m.work.ok() || m.keep) return;
  // Only the directory made here, should its name now be another's.
  struct stat st;
  if (fstatat(m.home.get(), m.workName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameInode(st, m.workSt)) {
    RemoveWork(m.home.get(), m.workName);
  }
}

bool InstallWork::Lookup(const std::string& rel, Kind* kind, InstallError* error) {
  *kind = Kind::kNone;
  if (!target_.ok()) return true;
  std::string dir, leaf;
  SplitRel(rel, &dir, &leaf);
  Fd d = WalkDir(target_.get(), dir, false);
  if (!d.ok()) {
    if (errno == ENOENT) return true;
    *error = InstallError{"install into", dir, "", errno, ""};
    return false;
  }
  struct stat st;
  if (fstatat(d.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    *error = InstallError{"install into", rel, "", errno, ""};
    return false;
  }
  *kind = S_ISREG(st.st_mode)   ? Kind::kFile
          : S_ISDIR(st.st_mode) ? Kind::kDirectory
          : S_ISLNK(st.st_mode) ? Kind::kLink
                                : Kind::kOther;
  return true;
}

bool InstallWork::MakeDir(const std::string& rel, InstallError* error) {
  std::string dir, leaf;
  SplitRel(rel, &dir, &leaf);
  int d = impl_->TreeDir(dir);
  if (d < 0 || mkdirat(d, leaf.c_str(), 0700) != 0) {
    *error = InstallError{"create", rel, "", errno, ""};
    return false;
  }
  return true;
}

int InstallWork::CreateFile(const std::string& rel, InstallError* error) {
  std::string dir, leaf;
  SplitRel(rel, &dir, &leaf);
  int d = impl_->TreeDir(dir);
  Fd f(d < 0 ? -1
             : openat(d, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f.ok()) {
    *error = InstallError{"write", rel, "", errno, ""};
    return -1;
  }
  // A free slot, so numbers stay small over a long install.
  auto& files = impl_->files;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].fd.ok()) {
      files[i] = Impl::OpenFile{std::move(f), rel};
      return static_cast<int>(i);
    }
  }
  files.push_back(Impl::OpenFile{std::move(f), rel});
  return static_cast<int>(files.size() - 1);
}

bool InstallWork::Write(int file, int64_t offset, const unsigned char* data, size_t n,
                        InstallError* error) {
  auto& files = impl_->files;
  if (file < 0 || static_cast<size_t>(file) >= files.size() || !files[file].fd.ok()) {
    *error = InstallError{"write", "", "", EBADF, ""};
    return false;
  }
  if (offset < 0) {
    *error = InstallError{"write", files[file].rel, "", EINVAL, ""};
    return false;
  }
  int err = WriteAt(files[file].fd.get(), offset, data, n);
  if (err != 0) {
    *error = InstallError{"write", files[file].rel, "", err, ""};
    return false;
  }
  return true;
}

int InstallWork::Descriptor(int file) const {
  const auto& files = impl_->files;
  if (file < 0 || static_cast<size_t>(file) >= files.size()) return -1;
  return files[file].fd.get();
}

const std::string& InstallWork::FileRel(int file) const {
  static const std::string kNone;
  const auto& files = impl_->files;
  if (file < 0 || static_cast<size_t>(file) >= files.size()) return kNone;
  return files[file].rel;
}

int WriteAt(int fd, int64_t offset, const unsigned char* data, size_t n) {
  if (offset < 0) return EINVAL;
  if (n >= InstallWork::kHoleMin && IsZeros(data, n)) return 0;
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return 0;
}

bool InstallWork::FinishFile(int file, int64_t size, const EntryMeta& meta, InstallError* error) {
  auto& files = impl_->files;
  if (file < 0 || static_cast<size_t>(file) >= files.size() || !files[file].fd.ok()) {
    *error = InstallError{"write", "", "", EBADF, ""};
    return false;
  }
  Impl::OpenFile f = std::move(files[file]);
  files[file] = Impl::OpenFile{};
  if (size < 0 || ftruncate(f.fd.get(), static_cast<off_t>(size)) != 0) {
    *error = InstallError{"write", f.rel, "", size < 0 ? EINVAL : errno, ""};
    return false;
  }
  int err = ApplyMeta(f.fd.get(), false, meta, true);
  if (err != 0) {
    *error = InstallError{"set the mode and time of", f.rel, "", err, ""};
    return false;
  }
  // Delayed write errors of network file systems come with close.
  if (close(f.fd.Release()) != 0) {
    *error = InstallError{"write", f.rel, "", errno, ""};
    return false;
  }
  return true;
}

Fd InstallWork::OpenTreeDir(const std::string& rel, InstallError* error) {
  Fd d = WalkDir(impl_->tree.get(), rel, false);
  if (!d.ok()) *error = InstallError{"write", rel, "", errno, ""};
  return d;
}

bool InstallWork::WriteNewFile(int dir, const std::string& leaf, const std::string& rel,
                               const unsigned char* data, size_t n, const EntryMeta& meta,
                               InstallError* error) {
  Fd f(openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  int err = f.ok() ? WriteAt(f.get(), 0, data, n) : errno;
  // Only a run of zeros left as a hole needs the length set.
  if (err == 0 && n >= kHoleMin && ftruncate(f.get(), static_cast<off_t>(n)) != 0) err = errno;
  if (err != 0) {
    *error = InstallError{"write", rel, "", err, ""};
    return false;
  }
  err = ApplyMeta(f.get(), false, meta, true);
  if (err != 0) {
    *error = InstallError{"set the mode and time of", rel, "", err, ""};
    return false;
  }
  if (close(f.Release()) != 0) {
    *error = InstallError{"write", rel, "", errno, ""};
    return false;
  }
  return true;
}

bool InstallWork::MakeLink(const std::string& rel, const std::string& text, const EntryMeta& meta,
                           InstallError* error) {
  std::string dir, leaf;
  SplitRel(rel, &dir, &leaf);
  int d = impl_->TreeDir(dir);
  if (d < 0 || symlinkat(text.c_str(), d, leaf.c_str()) != 0) {
    *error = InstallError{"create the link", rel, "", errno, ""};
    return false;
  }
  // Inside the private work directory nobody can swap the name meanwhile.
  if (meta.hasOwner && fchownat(d, leaf.c_str(), meta.uid, meta.gid, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = InstallError{"set the mode and time of", rel, "", errno, ""};
    return false;
  }
  if (meta.hasTime) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(meta.mtime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (utimensat(d, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
      *error = InstallError{"set the mode and time of", rel, "", errno, ""};
      return false;
    }
  }
  return true;
}

bool InstallWork::SetDirMeta(const std::string& rel, const EntryMeta& meta, InstallError* error) {
  bool pathOnly = false;
  Fd d = WalkDir(impl_->tree.get(), rel, true, &pathOnly);
  int err = d.ok() ? ApplyMeta(d.get(), pathOnly, meta, true) : errno;
  if (err != 0) {
    *error = InstallError{"set the mode and time of", rel, "", err, ""};
    return false;
  }
  return true;
}

bool InstallWork::CommitNew(InstallError* error) {
  Impl& m = *impl_;
  m.cached.Reset(-1);
  struct stat treeSt;
  if (fstat(m.tree.get(), &treeSt) != 0 ||
      MoveEntry(m.work.get(), kTreeName, m.parent.get(), m.tail.c_str()) != 0) {
    *error = InstallError{"rename the new tree to", "", "", errno, ""};
    return false;
  }
  m.treeGone = true;
  struct stat st;
  if (fstatat(m.parent.get(), m.tail.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(st, treeSt)) {
    *error = InstallError{"rename the new tree to", "", "", 0,
                          "another user moved the installing directory"};
    return false;
  }
  return true;
}

bool InstallWork::CommitMerge(const std::vector<std::string>& moves,
                              const std::vector<DirChange>& dirs, InstallError* error) {
  Impl& m = *impl_;
  m.cached.Reset(-1);
  if (!target_.ok()) {
    *error = InstallError{"move into place", "", "", ENOENT, ""};
    return false;
  }
  Journal journal;
  if (!journal.Open(m.work.get())) {
    *error = InstallError{"write to", "", WorkPath(), errno, ""};
    return false;
  }
  auto fail = [&](const char* what, const std::string& rel, int err) {
    std::string failed;
    int undo = RollbackPatiently(journal.done(), target_.get(), m.tree.get(), m.old.get(), &failed);
    if (undo != 0) {
      m.keep = true;
      *error = InstallError{"undo the install into", failed, "", undo,
                            std::string(what) + " failed (" + std::strerror(err) +
                                "); what it replaced is kept in " + WorkPath()};
    } else {
      *error = InstallError{what, rel, "", err, ""};
    }
    return false;
  };

  // The metadata of the directories to change (and of the target's own,
  // whose times the renames change), so that a rollback restores them.
  std::vector<std::string> recorded{""};
  for (const DirChange& d : dirs) recorded.push_back(d.rel);
  for (const std::string& rel : recorded) {
    Fd d = WalkDir(target_.get(), rel, true);
    struct stat st;
    if (!d.ok() || fstat(d.get(), &st) != 0) return fail("set the mode and time of", rel, errno);
    if (!journal.Add(DirRecord(st, rel))) return fail("write to", "", errno);
  }

  for (const std::string& rel : moves) {
    std::string dir, leaf;
    SplitRel(rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    if (!tdir.ok()) return fail("move into place", rel, errno);
    Fd ndir = WalkDir(m.tree.get(), dir, false);
    if (!ndir.ok()) return fail("move into place", rel, errno);
    struct stat st;
    if (fstatat(tdir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return fail("move into place", rel, EISDIR);
      if (!m.old.ok()) {
        if (mkdirat(m.work.get(), kOldName, 0700) != 0) return fail("write to", "", errno);
        m.old.Reset(openat(m.work.get(), kOldName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m.old.ok()) return fail("write to", "", errno);
      }
      Record r;
      r.type = 'A';
      r.numbers = {m.asides};
      r.rel = rel;
      std::string aside = std::to_string(m.asides++);
      if (!journal.Add(std::move(r))) return fail("write to", "", errno);
      if (RenameNoReplace(tdir.get(), leaf.c_str(), m.old.get(), aside.c_str()) != 0) {
        return fail("move into place", rel, errno);
      }
    } else if (errno != ENOENT) {
      return fail("move into place", rel, errno);
    }
    Record r;
    r.type = 'I';
    r.rel = rel;
    if (!journal.Add(std::move(r))) return fail("write to", "", errno);
    if (MoveEntry(ndir.get(), leaf.c_str(), tdir.get(), leaf.c_str()) != 0) {
      return fail("move into place", rel, errno);
    }
  }

  for (const DirChange& d : dirs) {
    bool pathOnly = false;
    Fd fd = WalkDir(target_.get(), d.rel, true, &pathOnly);
    int err = fd.ok() ? ApplyMeta(fd.get(), pathOnly, d.meta, true) : errno;
    if (err != 0) return fail("set the mode and time of", d.rel, err);
  }
  Record c;
  c.type = 'C';
  if (!journal.Add(std::move(c))) return fail("write to", "", errno);
  return true;
}

bool InstallWork::CommitRemove(const std::vector<std::string>& moves,
                               const std::vector<std::string>& emptyDirs,
                               std::vector<std::string>* kept, InstallError* error) {
  Impl& m = *impl_;
  m.cached.Reset(-1);
  if (!target_.ok()) {
    *error = InstallError{"remove", "", "", ENOENT, ""};
    return false;
  }
  Journal journal;
  if (!journal.Open(m.work.get())) {
    *error = InstallError{"write to", "", WorkPath(), errno, ""};
    return false;
  }
  if (!m.old.ok()) {
    if (mkdirat(m.work.get(), kOldName, 0700) != 0) {
      *error = InstallError{"write to", "", WorkPath(), errno, ""};
      return false;
    }
    m.old.Reset(openat(m.work.get(), kOldName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m.old.ok()) {
      *error = InstallError{"write to", "", WorkPath(), errno, ""};
      return false;
    }
  }
  auto fail = [&](const std::string& rel, int err) {
    std::string failed;
    int undo = RollbackPatiently(journal.done(), target_.get(), -1, m.old.get(), &failed);
    if (undo != 0) {
      m.keep = true;
      *error = InstallError{"undo the removal from", failed, "", undo,
                            std::string("the removal failed (") + std::strerror(err) +
                                "); what it moved aside is kept in " + WorkPath()};
    } else {
      *error = InstallError{"remove", rel, "", err, ""};
    }
    return false;
  };
  // The target's own times, which the moves change, for a rollback.
  {
    Fd d = WalkDir(target_.get(), "", true);
    struct stat st;
    if (!d.ok() || fstat(d.get(), &st) != 0) return fail("", errno);
    if (!journal.Add(DirRecord(st, ""))) return fail("", errno);
  }
  auto moveAside = [&](const std::string& rel, bool onlyEmpty, bool* moved) {
    *moved = false;
    // Below the target only.
    if (!PlainRel(rel)) return EINVAL;
    std::string dir, leaf;
    SplitRel(rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    if (!tdir.ok()) return errno == ENOENT ? 0 : errno;
    struct stat st;
    if (fstatat(tdir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : errno;
    }
    if (onlyEmpty) {
      if (!S_ISDIR(st.st_mode)) return 0;
      Fd sub(openat(tdir.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      std::vector<std::string> names;
      if (!sub.ok() || !ListDir(sub.get(), &names)) return errno;
      if (!names.empty()) return 0;
    }
    Record r;
    r.type = 'A';
    r.numbers = {m.asides};
    r.rel = rel;
    std::string aside = std::to_string(m.asides++);
    if (!journal.Add(std::move(r))) return errno;
    if (MoveEntry(tdir.get(), leaf.c_str(), m.old.get(), aside.c_str()) != 0) return errno;
    *moved = true;
    return 0;
  };
  for (const std::string& rel : moves) {
    bool moved;
    int err = moveAside(rel, false, &moved);
    if (err != 0) return fail(rel, err);
  }
  for (const std::string& rel : emptyDirs) {
    bool moved;
    int err = moveAside(rel, true, &moved);
    if (err != 0) return fail(rel, err);
    if (!moved) kept->push_back(rel);
  }
  Record c;
  c.type = 'C';
  if (!journal.Add(std::move(c))) return fail("", errno);
  // Done: what was moved aside goes now, on threads (a SIGKILL here
  // leaves the rest to the next Begin, which removes a finished work
  // directory).
  m.old.Reset(-1);
  RemoveTreeOnThreads(m.work.get(), kOldName);
  return true;
}

bool InstallWork::RemoveTargetIfEmpty() {
  Impl& m = *impl_;
  if (!target_.ok() || m.tail.empty()) return false;
  std::vector<std::string> names;
  Fd readable(openat(target_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.ok() || !ListDir(readable.get(), &names) || !names.empty()) return false;
  // AT_REMOVEDIR takes an empty directory only, never what a link leads to.
  return unlinkat(m.parent.get(), m.tail.c_str(), AT_REMOVEDIR) == 0;
}

Fd OpenDirBelow(int root, const std::string& rel) { return WalkDir(root, rel, false); }

bool CheckPlace(const std::string& parentPath, const std::string& tail, const BeginOptions& options,
                InstallError* error) {
  Place place;
  return OpenPlace(parentPath, tail, options.allowUnsafe, &place, error);
}

int RecoverLeftovers(const std::string& parentPath, const std::string& tail, InstallError* error) {
  Place place;
  if (!OpenPlace(parentPath, tail, true, &place, error)) return -1;
  int count = 0;
  if (!RecoverIn(place.parent.get(), parentPath, tail, place.target.get(), &count, error)) {
    return -1;
  }
  if (place.target.ok() && !RecoverIn(place.target.get(), JoinPath(parentPath, tail), tail,
                                      place.target.get(), &count, error)) {
    return -1;
  }
  return count;
}

}  // namespace ovrin_install

// --- upgrades and their rollback (see the journal's records above) --------

namespace ovrin_install {

bool InstallWork::CommitUpgrade(const UpgradeSteps& steps, InstallError* error) {
  Impl& m = *impl_;
  m.cached.Reset(-1);
  std::string sdirRel, stashLeaf;
  SplitRel(steps.stash, &sdirRel, &stashLeaf);
  if (!target_.ok() || !PlainRel(steps.stash)) {
    *error = InstallError{"move into place", steps.stash, "", target_.ok() ? EINVAL : ENOENT, ""};
    return false;
  }
  const std::string nextLeaf = stashLeaf + kNextSuffix;
  const std::string nextRel = steps.stash + kNextSuffix;
  Fd sdir = WalkDir(target_.get(), sdirRel, false);
  if (!sdir.ok()) {
    *error = InstallError{"write to", sdirRel, "", errno, ""};
    return false;
  }
  // A next stash here is a leftover whose journal was recovered already.
  int leftover = RemoveTree(sdir.get(), nextLeaf);
  Journal journal;
  if (leftover != 0 || !journal.Open(m.work.get())) {
    *error = InstallError{"write to", "", WorkPath(), leftover != 0 ? leftover : errno, ""};
    return false;
  }
  auto fail = [&](const char* what, const std::string& rel, int err) {
    std::string failed;
    int undo = UndoUpgrade(journal.done(), target_.get(), m.tree.get(), m.work.get(), &failed);
    if (undo != 0) {
      m.keep = true;
      *error = InstallError{"undo the upgrade of", failed, "", undo,
                            std::string(what) + " failed (" + std::strerror(err) +
                                "); the next run undoes the rest from " + WorkPath()};
    } else {
      *error = InstallError{what, rel, "", err, ""};
    }
    return false;
  };

  Record o;
  o.type = 'O';
  o.rel = nextRel;
  if (!journal.Add(std::move(o))) return fail("write to", "", errno);
  if (mkdirat(sdir.get(), nextLeaf.c_str(), 0700) != 0) return fail("write to", nextRel, errno);
  Fd next(openat(sdir.get(), nextLeaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!next.ok()) return fail("write to", nextRel, errno);

  // Old metadata of every directory whose entries or metadata change.
  std::vector<std::string> recorded{""};
  for (const DirChange& d : steps.dirs) recorded.push_back(d.rel);
  for (const std::string& rel : steps.rmdirs) recorded.push_back(rel);
  for (const std::string& rel : recorded) {
    Fd d = WalkDir(target_.get(), rel, true);
    struct stat st;
    if (!d.ok() || fstat(d.get(), &st) != 0) {
      // A directory of the old version that the user removed already.
      if (errno == ENOENT && !rel.empty()) continue;
      return fail("set the mode and time of", rel, errno);
    }
    if (!journal.Add(DirRecord(st, rel))) return fail("write to", "", errno);
  }

  long long asides = 0;
  // Moves what is at rel (in the directory tdir) to the next stash.
  auto aside = [&](int tdir, const std::string& rel, const std::string& leaf) {
    Record r;
    r.type = 'A';
    r.numbers = {asides};
    r.rel = rel;
    std::string name = std::to_string(asides++);
    if (!journal.Add(std::move(r))) return errno ? errno : EIO;
    return RenameNoReplace(tdir, leaf.c_str(), next.get(), name.c_str()) == 0 ? 0 : errno;
  };
  for (const std::string& rel : steps.moves) {
    std::string dir, leaf;
    SplitRel(rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    if (!tdir.ok()) return fail("move into place", rel, errno);
    Fd ndir = WalkDir(m.tree.get(), dir, false);
    if (!ndir.ok()) return fail("move into place", rel, errno);
    struct stat st;
    if (fstatat(tdir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return fail("move into place", rel, EISDIR);
      int err = aside(tdir.get(), rel, leaf);
      if (err != 0) return fail("move into place", rel, err);
    } else if (errno != ENOENT) {
      return fail("move into place", rel, errno);
    }
    Record r;
    r.type = 'I';
    r.rel = rel;
    if (!journal.Add(std::move(r))) return fail("write to", "", errno);
    if (MoveEntry(ndir.get(), leaf.c_str(), tdir.get(), leaf.c_str()) != 0) {
      return fail("move into place", rel, errno);
    }
  }
  for (const std::string& rel : steps.removes) {
    std::string dir, leaf;
    SplitRel(rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    if (!tdir.ok() && (errno == ENOENT || errno == ENOTDIR)) continue;
    if (!tdir.ok()) return fail("remove", rel, errno);
    struct stat st;
    if (fstatat(tdir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail("remove", rel, errno);
    }
    // A directory made where the old version had a file is the user's.
    if (S_ISDIR(st.st_mode)) continue;
    int err = aside(tdir.get(), rel, leaf);
    if (err != 0) return fail("remove", rel, err);
  }
  for (const std::string& rel : steps.rmdirs) {
    std::string dir, leaf;
    SplitRel(rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    struct stat st;
    if (!tdir.ok() || fstatat(tdir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;
    }
    Record r;
    r.type = 'R';
    r.rel = rel;
    if (!journal.Add(std::move(r))) return fail("write to", "", errno);
    // What holds the user's files stays.
    if (unlinkat(tdir.get(), leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
        errno != EEXIST) {
      return fail("remove", rel, errno);
    }
  }
  for (const DirChange& d : steps.dirs) {
    bool pathOnly = false;
    Fd fd = WalkDir(target_.get(), d.rel, true, &pathOnly);
    int err = fd.ok() ? ApplyMeta(fd.get(), pathOnly, d.meta, true) : errno;
    if (err != 0) return fail("set the mode and time of", d.rel, err);
  }

  // The map: what a rollback puts back (the records so far, but O).
  std::string map;
  for (size_t i = 1; i < journal.done().size(); ++i) map += Encode(journal.done()[i]);
  Fd mapFile(
      openat(next.get(), kMapName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!mapFile.ok() || !WriteAll(mapFile.get(), map.data(), map.size()) ||
      close(mapFile.Release()) != 0) {
    return fail("write to", nextRel, errno);
  }
  if (Exists(sdir.get(), stashLeaf)) {
    Record p;
    p.type = 'P';
    if (!journal.Add(std::move(p))) return fail("write to", "", errno);
    if (MoveEntry(sdir.get(), stashLeaf.c_str(), m.work.get(), kPrevName) != 0) {
      return fail("move aside", steps.stash, errno);
    }
  }
  Record k;
  k.type = 'K';
  if (!journal.Add(std::move(k))) return fail("write to", "", errno);
  if (MoveEntry(sdir.get(), nextLeaf.c_str(), sdir.get(), stashLeaf.c_str()) != 0) {
    return fail("move into place", steps.stash, errno);
  }
  Record c;
  c.type = 'C';
  if (!journal.Add(std::move(c))) return fail("write to", "", errno);
  return true;
}

bool InstallWork::CommitRestore(const std::string& stash, InstallError* error) {
  Impl& m = *impl_;
  m.cached.Reset(-1);
  if (!target_.ok() || !PlainRel(stash)) {
    *error = InstallError{"roll back", stash, "", target_.ok() ? EINVAL : ENOENT, ""};
    return false;
  }
  std::vector<Record> map;
  int err = 0;
  if (!ReadMap(target_.get(), stash, &map, &err)) {
    *error = err == ENOENT
                 ? InstallError{"roll back", "", "", 0,
                                "no upgrade is kept to roll back (" + stash + " holds nothing)"}
                 : InstallError{"read", stash + "/" + kMapName, "", err, ""};
    return false;
  }
  // Each path coming back must be free, or be one the upgrade put there:
  // anything else was made since, and is not ours to move.
  std::vector<std::string> installed;
  for (const Record& r : map) {
    if (r.type == 'I') installed.push_back(r.rel);
  }
  std::sort(installed.begin(), installed.end());
  for (const Record& r : map) {
    if (r.type != 'A' || std::binary_search(installed.begin(), installed.end(), r.rel)) continue;
    std::string dir, leaf;
    SplitRel(r.rel, &dir, &leaf);
    Fd tdir = WalkDir(target_.get(), dir, false);
    if (tdir.ok() && Exists(tdir.get(), leaf)) {
      *error = InstallError{"roll back", r.rel, "", 0,
                            "something was made there since the upgrade removed it"};
      return false;
    }
  }
  Journal journal;
  Record u;
  u.type = 'U';
  u.rel = stash;
  if (!journal.Open(m.work.get()) || !journal.Add(std::move(u))) {
    *error = InstallError{"write to", "", WorkPath(), errno, ""};
    return false;
  }
  std::string failed;
  err = PutBack(map, stash, target_.get(), m.tree.get(), m.work.get(), &failed);
  if (err != 0) {
    // Finished by the next run, which finds the journal.
    m.keep = true;
    *error = InstallError{
        "roll back", failed, "", 0,
        std::string(std::strerror(err)) + "; the next run finishes it from " + WorkPath()};
    return false;
  }
  Record c;
  c.type = 'C';
  if (!journal.Add(std::move(c))) {
    *error = InstallError{"write to", "", WorkPath(), errno, ""};
    return false;
  }
  return true;
}

}  // namespace ovrin_install
