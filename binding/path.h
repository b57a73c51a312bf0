// CvResolvedPath: a path text resolved to an engine view.
//
// Path syntax: tag, then optionally "." and a view name, then any number of
// "!" row "." subview-name pairs, optionally ending in "!" row.  A token is
// a run of letters, digits, "_", "%", ":" and bytes of 128 and above; the
// character that ends a token is skipped (so any such character separates).
//
// Resolved paths are shared: script values ("cvCursor") and the item of the
// storage they resolve into each hold one reference; the path deletes
// itself when the last reference goes.  Instead of tracking what each path
// depends on, every structural change bumps one process-wide generation
// counter; a path whose generation differs is stale and is re-resolved from
// its text when a value that caches it is next used.
//
// All of this runs under the binding lock (binding_mutex.h).
#pragma once

#include <string>
#include <vector>

#include "core/view.h"
#include "workspace.h"

// Reads one token at p into out (when given) and returns the position after
// it and its ending separator (the terminator is not skipped).
const char* CvReadToken(const char* p, std::string* out);

class CvResolvedPath {
 public:
  // Resolves the text at *text against workspace and advances *text past
  // the part that names the view (a row number after it stays for the
  // caller).  An empty text makes a new temporary row path instead.
  CvResolvedPath(CvWorkspace* workspace, const char** text);
  CvResolvedPath(const CvResolvedPath&) = delete;
  CvResolvedPath& operator=(const CvResolvedPath&) = delete;

  void AddRef() { ++refs_; }
  // Drops one reference; destroys the path (detaching it from its item)
  // when none is left.
  void Release();

  const c4_View& View() const { return view_; }
  const std::string& Text() const { return path_; }
  CvWorkspace* Workspace() const { return workspace_; }
  // Stale after a generation change, or when a row on the way to a
  // subview no longer holds the subview it was resolved to (its rows moved
  // through any route: a view object, a derived view, a value set).
  bool IsStale() const;
  // Whether the text names a row that does not exist on the way to its
  // view (the view is then an empty stand-in that must not be written).
  bool MissesRow() const { return missesRow_; }
  void MarkStale() { generation_ = -1; }
  // Whether the view is a storage's root table (one row whose properties
  // are the top-level views).  Its single row must stay: the storage finds
  // its views there.
  bool IsRoot() const { return isRoot_; }

  // Called by the item this path was registered with when it forgets its
  // paths: with closed set the item is going away, so the path loses its
  // view (it gets `empty`, the workspace's empty view) and its text
  // becomes "?". Allocates nothing: items go in destructors.
  void Orphan(bool closed, const c4_View& empty);
  // Drops the view (for a new empty one) and the steps to it.
  void ClearView() {
    view_ = c4_View();
    steps_.clear();
  }
  // The workspace is going away: nothing may call back into it.
  void ForgetWorkspace() { workspace_ = nullptr; }

  // The item that lists this path, or null (not registered, or gone).
  CvWorkspace::Item* Owner() const { return owner_; }
  void SetOwner(CvWorkspace::Item* item) { owner_ = item; }
  // The temporary row slot this path owns, 0 for none.
  int TempSlot() const { return tempSlot_; }

  // When text is this path's resolved text up to a trailing row number
  // (the same bytes, then a row token that ends the text), returns the
  // position of that row number in text; else null.  Resolving such a text
  // afresh would stop at the very same place with the very same view, so a
  // current path can serve it without parsing.  Only paths whose own text
  // ended in a row number qualify: those stopped exactly before it.
  const char* RowTextMatch(const char* text) const;
  // Whether RowTextMatch can match at all.
  bool ServesRows() const { return !rowBase_.empty(); }
  // Whether a non-digit where a row number belongs made the view empty
  // (as in "db.v!x"): such a path keeps the text of the view before it.
  bool EmptyByText() const { return emptyByText_; }

  // The process-wide generation counter and its increment.
  static int Generation();
  static void BumpGeneration();

 private:
  ~CvResolvedPath();
  // Resolves path_ (the whole text); returns the number of bytes consumed.
  int Resolve(const char* text);

  // One "row, then subview" step of the resolution: parent's row held the
  // nested view child (kept alive by the next step's parent or view_).
  struct Step {
    c4_View parent;
    int row;
    c4_Property prop;
    const c4_Sequence* child;
  };
  bool StepsHold() const;

  std::vector<Step> steps_;  // subview steps in path order
  int refs_ = 1;
  CvWorkspace* workspace_;  // the workspace it was parsed against
  c4_View view_;            // the resolved view
  std::string path_;        // text naming the view, without a row number
  int generation_;          // counter value when resolved, -1 once stale
  CvWorkspace::Item* owner_ = nullptr;  // the item listing it, or null
  int tempSlot_ = 0;        // temporary row slot owned, 0 for none
  bool missesRow_ = false;  // a row on the way does not exist
  bool isRoot_ = false;     // the view is a storage's root table
  bool endsInRow_ = false;  // the text ended in a row token after a view
  bool emptyByText_ = false;  // see EmptyByText
  std::string rowBase_;     // text consumed before a trailing row number, or ""
};
