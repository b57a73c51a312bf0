// CvWorkspace: the storages one interpreter has open, by tag.
//
// Each interpreter that loads Cv4tcl gets one workspace, stored as its
// associated data "cv4tcl".  Slot 0 always holds the default item: tag "",
// no file, a storage in memory.  It holds the temporary rows and is the
// fallback of every path whose tag names no open storage.  Other slots
// hold the storages opened with cv::file open; slots of closed storages
// become null and are reused.
//
// Items opened with sharing are also listed in one process-wide array,
// where every interpreter's tag lookup finds them.
//
// Temporary rows: temporary row i (i >= 1) is the single row of its own
// table, the subview "_" in row i of the default storage's view "_", so two
// temporary rows never share values.  The slot is taken by the path made
// for it and freed (its table emptied) when that path is destroyed.
//
// Everything here runs under the binding lock (binding_mutex.h).
#pragma once

#include <tcl.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "persist/datafile.h"
#include "persist/file_lock.h"
#include "persist/storage.h"

class CvResolvedPath;
class CvTcl;

class CvWorkspace {
 public:
  // How an open went, beyond its item.
  struct OpenOutcome {
    int error = 0;                        // errno value when the file did not
                                          // open (EAGAIN: it is locked) or
                                          // could not be read
    c4_Damage damage = c4_Damage::kNone;  // why its datafile failed validation
  };

  class Item {
   public:
    // Opens the storage (in memory when fileName is empty, else the file in
    // mode 0 read only, 1 read-write, 2 extend) for slot `slot` of
    // workspace.  Whether that succeeded: IsOpen(); only OpenItem places an
    // item in its slot.
    Item(const std::string& tag, const std::string& fileName, int mode, CvWorkspace* workspace,
         int slot, const c4_LockWait& wait = c4_FileLock::DefaultWait());
    // Orphans every path, leaves the shared list and drops the storage
    // (which auto-commits when that is on and nothing else holds it).
    ~Item();
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    bool IsOpen() const { return opened_; }
    // How opening the file went (see OpenOutcome).
    const OpenOutcome& Outcome() const { return outcome_; }
    bool IsDefault() const { return index == 0; }

    // Empties the view of every path and bumps the generation counter, so
    // that every cached path into this storage re-resolves.
    void ResetPaths();
    void AddPath(CvResolvedPath* path);
    void RemovePath(CvResolvedPath* path);
    // Keeps one reference on a path that serves texts ending in a row
    // number, so that texts such as "db.t!0", "db.t!1", ... made afresh for
    // each command share one resolution; the oldest of kRowPaths goes.
    void KeepRowPath(CvResolvedPath* path);
    // Releases the references KeepRowPath took.
    void DropRowPaths();

    std::string tag;       // name scripts use ("" for the default item)
    std::string fileName;  // in the system encoding, "" in memory
    c4_Storage storage;
    std::vector<CvResolvedPath*> paths;  // live paths into this storage
    CvWorkspace* const workspace;        // the workspace that owns it
    int index;                           // this item's slot there

    // Items opened with sharing, from every workspace (not owned); null
    // when none.  Made when the first is listed and freed when the last
    // leaves: a workspace of another thread may unlist its items after
    // static destruction has begun, so no static object holds the list.
    static std::vector<Item*>* _shared;

   private:
    static constexpr int kRowPaths = 4;

    bool opened_ = false;
    OpenOutcome outcome_;
    CvResolvedPath* rowPaths_[kRowPaths] = {};  // one reference each, or null
    int nextRowPath_ = 0;                        // the slot replaced next
  };

  explicit CvWorkspace(Tcl_Interp* interp);
  // Frees the command objects, closes the items from the highest slot
  // down and removes the associated data without calling its deletion
  // procedure.
  ~CvWorkspace();
  CvWorkspace(const CvWorkspace&) = delete;
  CvWorkspace& operator=(const CvWorkspace&) = delete;

  Tcl_Interp* Interp() const { return interp_; }

  // The first item in slot order with this tag (byte comparison), else the
  // first shared one, else null.
  Item* LookupItem(const std::string& tag) const;
  // Returns the item with this tag if there is one; else opens a new one in
  // the first free slot, waiting as wait says while another storage holds
  // the file.  Null when the file could not be opened as a usable
  // datafile: it stayed locked, cannot be opened, or, for writing, carries
  // a damaged datafile.  outcome, when given, tells why; for a read-only
  // open of a damaged datafile it reports the damage of the (empty) item
  // returned.
  Item* OpenItem(const std::string& tag, const std::string& fileName, int mode, bool share,
                 const c4_LockWait& wait, OpenOutcome* outcome = nullptr);
  // Destroys item and frees its slot, in the workspace that owns it (a
  // shared item may be another interpreter's).  REQUIRES: not the default
  // item.
  static void CloseItem(Item* item);
  int ItemCount() const { return static_cast<int>(items_.size()); }
  Item* ItemAt(int i) const { return items_[i].get(); }
  Item* DefaultItem() const { return items_[0].get(); }

  // A path for the text at *name with one more reference for the caller;
  // advances *name past the path part (a row number stays).  A tag that
  // names no open storage yields a new temporary row path, and *name then
  // points at an empty text.
  CvResolvedPath* AcquirePath(const char** name);
  // Unlists a destroyed path and frees its temporary row.
  void DetachPath(CvResolvedPath* path);
  // Marks stale every path of the same item that leads into subviews of
  // the rows of path's view.
  void MarkSubpathsStale(CvResolvedPath* path);

  // Takes the lowest free temporary row slot (growing the table when all
  // are taken) and returns its path text; *slot receives the slot number.
  std::string NewTempRowPath(int* slot);
  // A new "cvCursor" value on a fresh temporary row path, row index 0.
  Tcl_Obj* NewTempRowCursor();

  // The workspace owns the command objects and frees them when it goes.
  void AddCommand(std::unique_ptr<CvTcl> command);

  // How long cv::file open waits for a file that another storage holds
  // locked, in milliseconds (set with cv::file locktimeout).
  int LockWait() const { return lockWait_; }
  void SetLockWait(int ms) { lockWait_ = ms; }

  // Every path parsed against this workspace and not yet destroyed, also
  // those no item lists any more (their storage was closed): script values
  // may outlive the workspace, and their paths must then forget it.
  void AddLivePath(CvResolvedPath* path) { livePaths_.insert(path); }
  void RemoveLivePath(CvResolvedPath* path) { livePaths_.erase(path); }

  // An empty view, made with the workspace, that paths take in place of
  // the views of a storage that closes: closing then needs no allocation.
  // Orphaned paths are stale and resolve afresh before use, so nothing
  // writes into it.
  const c4_View& EmptyView() const { return empty_; }

  // The workspace of interp, or null when Cv4tcl was never loaded there.
  static CvWorkspace* Of(Tcl_Interp* interp);

 private:
  enum : unsigned char { kTempFree, kTempInUse, kTempUnclean };  // tempRows_ entries
  void FreeTempRow(int slot);
  void ResetTempRow(int slot);  // may throw bad_alloc
  c4_View TempTable() const;  // the default storage's view "_"

  c4_View empty_;                             // what paths of closed storages hold (see EmptyView)
  std::vector<std::unique_ptr<Item>> items_;  // by slot; null: a free slot
  std::vector<unsigned char> tempRows_;       // state of temporary row i (kTemp...)
  std::vector<std::unique_ptr<CvTcl>> commands_;
  std::unordered_set<CvResolvedPath*> livePaths_;
  Tcl_Interp* interp_;
  int lockWait_ = c4_FileLock::kDefaultWait;
};
