// InstallWork: writes a tree into a private work directory and moves it
// into a target directory, all or nothing, never through a link.
//
// Every step is relative to a directory descriptor opened once: the target's
// parent is opened by the path the user gave (following its links, as the
// user meant), everything below it component by component with O_NOFOLLOW,
// so a name that another user swaps for a link makes the step fail instead
// of leading elsewhere.  New files are made with O_EXCL; modes, owners and
// times are set on the open descriptor.
//
// The work directory is ".TAIL.ovrin-install.RANDOM" (mode 0700, owned by
// the installing user) in the target's parent, or inside the target when
// the target is a mount point (another device than its parent).  It holds
//   ovrin-install  the marker: kMarkerText; what makes a leftover ours
//   tree/          the new tree, written by MakeDir, CreateFile, MakeLink
//   old/N          what a merge moved aside from the target
//   journal        the merge's steps, each written before it is taken
// While it is in use the work directory's descriptor holds an exclusive
// flock, so a live install's directory is never taken for a leftover.
//
// Leftovers of installs killed with SIGKILL (a directory of that name, owned
// by this user, unlocked, with the marker, or empty but for the start of
// one, as a Begin cut short leaves it) are recovered first by Begin: a
// merge that did not reach its end is rolled back from its journal, then the
// directory is removed, descriptor-relative.  Anything else with a similar
// name is left alone and does not stand in the way.
//
// A merge into an existing target (CommitMerge) records the metadata of the
// directories it changes, then for each path moves what is there aside to
// old/ and the new entry in; any failed step undoes the steps before it, and
// a journal left by a SIGKILL is rolled back by the next Begin.  (The journal
// is not synced: it survives the death of the process, not of the machine.)
// An upgrade (CommitUpgrade) is such a merge that also removes what the new
// version lacks and keeps what it replaced or removed in a stash inside the
// target, from which CommitRestore puts the old version back; a journal of
// an interrupted upgrade is undone, one of a rollback finished.
//
// Failures are returned as false (or -1) with an InstallError naming the
// step, the path below the target and errno.  One thread uses an object at a
// time; files being written are independent of each other (pwrite at given
// offsets), so other threads may write them through Descriptor and WriteAt
// (install_extract.h does).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovrin_install {

// An open descriptor, closed when the holder goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(-1); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd);

 private:
  int fd_ = -1;
};

// A failed step: "cannot WHAT PATH: REASON" once the caller has made PATH
// from rel (relative to the target, "" for the target itself) or takes
// path as it is when it is set.  err is errno, or 0 when reason is set.
struct InstallError {
  std::string what;
  std::string rel;
  std::string path;
  int err = 0;
  std::string reason;
};

// Metadata an entry is given; absent parts are left as they come.
struct EntryMeta {
  uint32_t mode = 0644;  // the 07777 bits; ignored for links
  bool hasTime = false;
  int64_t mtime = 0;  // seconds; access and modification time alike
  bool hasOwner = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Text of the marker file in every work directory.
extern const char kMarkerText[];

// Kinds of what is at a path (Lookup).
enum class Kind { kNone, kFile, kDirectory, kLink, kOther };

struct BeginOptions {
  // Accept a parent that every user may write to without the sticky bit,
  // and (as root) a target owned by another user.  Both let another user
  // move the paths an install works on.
  bool allowUnsafe = false;
};

class InstallWork {
 public:
  // Opens parentPath (made by the caller), checks it and the target
  // parentPath/tail (tail "" with parentPath "/": the root directory),
  // recovers leftovers of earlier installs into it and makes the work
  // directory.  Returns null with error set on failure;
  // error->path is then the parent or the target.
  static std::unique_ptr<InstallWork> Begin(const std::string& parentPath, const std::string& tail,
                                            const BeginOptions& options, InstallError* error);
  // Removes the work directory and what is left in it (best effort).
  ~InstallWork();
  InstallWork(const InstallWork&) = delete;
  InstallWork& operator=(const InstallWork&) = delete;

  // Whether the target was a directory when Begin opened it.
  bool Existing() const { return target_.ok(); }
  // The work directory's path, for messages.
  const std::string& WorkPath() const { return workPath_; }
  // What is at rel below the target, not following links; kNone for an
  // existing target's missing entries and for every entry of a new one.
  // Fails when a directory on the way cannot be opened (a link there:
  // ELOOP or ENOTDIR).
  bool Lookup(const std::string& rel, Kind* kind, InstallError* error);

  // Writing the new tree (rel relative to its root; parents first).
  bool MakeDir(const std::string& rel, InstallError* error);
  // Creates the file rel (mode 0600 until FinishFile) and returns its
  // number, or -1.
  int CreateFile(const std::string& rel, InstallError* error);
  // Writes n bytes at offset of file.  A run of zeros of kHoleMin bytes or
  // more is left as a hole.
  bool Write(int file, int64_t offset, const unsigned char* data, size_t n, InstallError* error);
  // The open descriptor of file (-1 for none) and its rel, for writes from
  // other threads through WriteAt: valid until FinishFile, which the owner
  // calls only once those writes are done.
  int Descriptor(int file) const;
  const std::string& FileRel(int file) const;
  // Sets the length (holes at the end take no space), owner, mode and time
  // of file, then closes it.
  bool FinishFile(int file, int64_t size, const EntryMeta& meta, InstallError* error);
  // The new tree's directory rel ("" = root), opened for WriteNewFile; the
  // descriptor is the caller's.  On failure it is not open and error is set.
  Fd OpenTreeDir(const std::string& rel, InstallError* error);
  // Makes the file leaf in dir (from OpenTreeDir; rel names it in messages)
  // holding the n bytes data, with meta: CreateFile, Write and FinishFile
  // in one.  Uses nothing of an object, so any thread may call it.
  static bool WriteNewFile(int dir, const std::string& leaf, const std::string& rel,
                           const unsigned char* data, size_t n, const EntryMeta& meta,
                           InstallError* error);
  bool MakeLink(const std::string& rel, const std::string& text, const EntryMeta& meta,
                InstallError* error);
  // Sets owner, mode and time of the new tree's directory rel ("" = root);
  // children before parents, since a mode may close a directory.
  bool SetDirMeta(const std::string& rel, const EntryMeta& meta, InstallError* error);

  // A new target: renames the new tree to it (never over anything that
  // appeared there meanwhile).
  bool CommitNew(InstallError* error);
  // An existing target: moves each of moves (files, links and the tops of
  // new branches, parents first) into place, what was there moved aside
  // first, then gives each existing directory of dirs its metadata.  All or
  // nothing: a failure undoes what was done and is returned.
  struct DirChange {
    std::string rel;
    EntryMeta meta;
  };
  bool CommitMerge(const std::vector<std::string>& moves, const std::vector<DirChange>& dirs,
                   InstallError* error);
  // An existing target: moves each of moves (files, links, or directories
  // that hold nothing but what goes) aside to old/, in order, then each of
  // emptyDirs (children before parents) that is empty by then; those that
  // are not stay and are added to kept.  All or nothing through the same
  // journal as CommitMerge: a SIGKILL before its end is undone by the next
  // Begin, and what was moved aside goes with the work directory.
  bool CommitRemove(const std::vector<std::string>& moves,
                    const std::vector<std::string>& emptyDirs, std::vector<std::string>* kept,
                    InstallError* error);
  // Removes the target itself when it is an empty directory (after
  // CommitRemove); returns whether it went.  Never follows a link.
  bool RemoveTargetIfEmpty();

  // An upgrade of an existing target: CommitMerge's moves and dirs, then
  // each of removes (files and links of the old version that the new one
  // lacks; missing ones and directories in their place are left) moved
  // aside, then each of rmdirs (the old version's directories that the new
  // one lacks, deepest first) removed when it holds nothing else.  What
  // was replaced or removed goes into the directory stash below the target
  // (".ovrin/rollback"; its parent must exist), numbered, with "map", the
  // journal's records of these steps; it replaces the stash of the
  // previous upgrade, which goes with the work directory.  All or nothing:
  // a failure undoes what was done, a SIGKILL is undone by the next Begin.
  struct UpgradeSteps {
    std::vector<std::string> moves;
    std::vector<DirChange> dirs;
    std::vector<std::string> removes;
    std::vector<std::string> rmdirs;
    std::string stash;
  };
  bool CommitUpgrade(const UpgradeSteps& steps, InstallError* error);
  // Rolls back the upgrade whose stash is at stash: what it added (its new
  // files, links and branches) goes, what it replaced or removed comes
  // back, its last move (the manifest) last, directories get their old
  // metadata, and the stash goes.  Refused before any step when a path to
  // put back holds something the upgrade did not put there.  A failure or
  // a SIGKILL after the first step is finished by the next Begin.
  bool CommitRestore(const std::string& stash, InstallError* error);

  // The smallest run of zeros Write leaves as a hole.
  static constexpr size_t kHoleMin = 4096;

 private:
  InstallWork() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Fd target_;
  std::string workPath_;
};

// Writes n bytes at offset of the open file fd as Write does (a run of
// zeros of kHoleMin bytes or more left as a hole).  Returns 0, or errno.
// Safe from any thread for distinct ranges.
int WriteAt(int fd, int64_t offset, const unsigned char* data, size_t n);

// Opens the directory rel ("" = root itself) below the open directory root
// one component at a time, never through a link, as a path descriptor for
// *at calls.  Sets errno on failure (ELOOP or ENOTDIR for a link on the
// way).
Fd OpenDirBelow(int root, const std::string& rel);

// Checks parentPath and the target parentPath/tail as Begin does, without
// changing anything: so that a refusal comes before any question.
bool CheckPlace(const std::string& parentPath, const std::string& tail, const BeginOptions& options,
                InstallError* error);

// Recovers the leftovers of earlier installs into parentPath/tail (as Begin
// does first) without installing anything.  Returns the number recovered,
// or -1 with error set.
int RecoverLeftovers(const std::string& parentPath, const std::string& tail, InstallError* error);

}  // namespace ovrin_install
