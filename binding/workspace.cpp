// CvWorkspace and its items.
#include "workspace.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/row.h"
#include "core/value_ref.h"
#include "dispatch.h"
#include "objtypes.h"
#include "path.h"
#include "persist/persist.h"
#include "persist/strategy.h"

std::vector<CvWorkspace::Item*>* CvWorkspace::Item::_shared = nullptr;

CvWorkspace::Item::Item(const std::string& itemTag, const std::string& itemFile, int mode,
                        CvWorkspace* owner, int slot, const c4_LockWait& wait)
    : tag(itemTag), fileName(itemFile), workspace(owner), index(slot) {
  CvResolvedPath::BumpGeneration();
  if (!fileName.empty()) {
    c4_Storage opened(fileName.c_str(), static_cast<c4_Mode>(mode), wait);
    outcome_.damage = opened.Persist()->Damage();
    if (!opened.Strategy().IsUsable() || outcome_.damage == c4_Damage::kUnreadable)
      outcome_.error = opened.Strategy().firstError.error;
    if (!opened.Strategy().IsUsable()) return;
    storage = opened;
  }
  opened_ = true;
}

CvWorkspace::Item::~Item() {
  // Values that still hold these paths re-resolve their own text on next
  // use; the views go now so that the storage can close.
  for (CvResolvedPath* path : paths) path->Orphan(true, workspace->EmptyView());
  paths.clear();
  DropRowPaths();
  CvResolvedPath::BumpGeneration();
  if (_shared != nullptr) {
    auto it = std::find(_shared->begin(), _shared->end(), this);
    if (it != _shared->end()) _shared->erase(it);
    if (_shared->empty()) {
      delete _shared;
      _shared = nullptr;
    }
  }
}

void CvWorkspace::Item::ResetPaths() {
  for (CvResolvedPath* path : paths) path->ClearView();
  CvResolvedPath::BumpGeneration();
  DropRowPaths();
}

void CvWorkspace::Item::KeepRowPath(CvResolvedPath* path) {
  path->AddRef();
  CvResolvedPath* old = rowPaths_[nextRowPath_];
  rowPaths_[nextRowPath_] = path;
  nextRowPath_ = (nextRowPath_ + 1) % kRowPaths;
  if (old != nullptr) old->Release();
}

void CvWorkspace::Item::DropRowPaths() {
  for (CvResolvedPath*& path : rowPaths_) {
    CvResolvedPath* old = path;
    path = nullptr;
    if (old != nullptr) old->Release();  // may unlist it from paths
  }
  nextRowPath_ = 0;
}

void CvWorkspace::Item::AddPath(CvResolvedPath* path) {
  paths.push_back(path);
  path->SetOwner(this);
}

void CvWorkspace::Item::RemovePath(CvResolvedPath* path) {
  auto it = std::find(paths.begin(), paths.end(), path);
  if (it != paths.end()) paths.erase(it);
  path->SetOwner(nullptr);
}

CvWorkspace::CvWorkspace(Tcl_Interp* interp) : tempRows_(16, 0), interp_(interp) {
  items_.push_back(std::make_unique<Item>("", "", 0, this, 0));
  TempTable();
}

CvWorkspace::~CvWorkspace() {
  commands_.clear();
  // Paths parsed here but listed by other interpreters' shared items must
  // leave those lists, and none may call back into this workspace.
  if (Item::_shared != nullptr) {
    for (Item* item : *Item::_shared) {
      if (item->workspace == this) continue;
      // Compacted in place: a destructor must not allocate.
      auto kept = item->paths.begin();
      for (CvResolvedPath* path : item->paths) {
        if (path->Workspace() != this) {
          *kept++ = path;
          continue;
        }
        path->SetOwner(nullptr);
        path->Orphan(true, empty_);
        path->ForgetWorkspace();
      }
      item->paths.erase(kept, item->paths.end());
    }
  }
  for (CvResolvedPath* path : livePaths_) path->ForgetWorkspace();
  livePaths_.clear();
  for (int i = ItemCount() - 1; i >= 0; --i) items_[i].reset();
  Tcl_SetAssocData(interp_, "cv4tcl", nullptr, nullptr);
  Tcl_DeleteAssocData(interp_, "cv4tcl");
}

CvWorkspace* CvWorkspace::Of(Tcl_Interp* interp) {
  return static_cast<CvWorkspace*>(Tcl_GetAssocData(interp, "cv4tcl", nullptr));
}

CvWorkspace::Item* CvWorkspace::LookupItem(const std::string& tag) const {
  for (const std::unique_ptr<Item>& item : items_)
    if (item != nullptr && item->tag == tag) return item.get();
  if (Item::_shared != nullptr)
    for (Item* item : *Item::_shared)
      if (item->tag == tag) return item;
  return nullptr;
}

CvWorkspace::Item* CvWorkspace::OpenItem(const std::string& tag, const std::string& fileName,
                                         int mode, bool share, const c4_LockWait& wait,
                                         OpenOutcome* outcome) {
  if (Item* found = LookupItem(tag)) return found;
  int slot = 1;
  while (slot < ItemCount() && items_[slot] != nullptr) ++slot;
  auto item = std::make_unique<Item>(tag, fileName, mode, this, slot, wait);
  if (outcome != nullptr) *outcome = item->Outcome();
  if (!item->IsOpen()) return nullptr;
  if (static_cast<size_t>(slot) >= items_.size()) items_.resize(slot + 1);
  items_[slot] = std::move(item);
  if (share) {
    if (Item::_shared == nullptr) Item::_shared = new std::vector<Item*>;
    Item::_shared->push_back(items_[slot].get());
  }
  return items_[slot].get();
}

void CvWorkspace::CloseItem(Item* item) { item->workspace->items_[item->index].reset(); }

CvResolvedPath* CvWorkspace::AcquirePath(const char** name) {
  std::string tag;
  CvReadToken(*name, &tag);
  Item* item = **name != 0 ? LookupItem(tag) : nullptr;
  if (item == nullptr) {
    // An empty text or an unknown tag: a fresh temporary row, no row index.
    *name = "";
    item = DefaultItem();
  } else {
    CvResolvedPath* rowMatch = nullptr;
    const char* rowText = nullptr;
    bool shadowed = false;
    for (CvResolvedPath* path : item->paths) {
      if (path->Workspace() != this || path->IsStale()) continue;
      if (strcasecmp(path->Text().c_str(), *name) == 0) {
        path->AddRef();
        return path;
      }
      shadowed = shadowed || path->EmptyByText();
      if (rowMatch == nullptr) {
        rowText = path->RowTextMatch(*name);
        if (rowText != nullptr) rowMatch = path;
      }
    }
    // No path has the whole text, but one stopped at this text's trailing
    // row number: it is what resolving the text would give.  Not while a
    // path emptied by its text is about: it shares its text with the view
    // before it, and whole-text matches must find the paths in the order
    // they would have been made without this sharing.
    if (rowMatch != nullptr && !shadowed) {
      rowMatch->AddRef();
      *name = rowText;
      return rowMatch;
    }
  }
  CvResolvedPath* path = new CvResolvedPath(this, name);
  item->AddPath(path);
  if (path->EmptyByText()) {
    // Paths kept only for sharing would otherwise be found before it.
    item->DropRowPaths();
  } else if (path->ServesRows() && !path->IsStale()) {
    item->KeepRowPath(path);
  }
  return path;
}

void CvWorkspace::DetachPath(CvResolvedPath* path) {
  if (Item* item = path->Owner()) item->RemovePath(path);
  if (path->TempSlot() > 0) FreeTempRow(path->TempSlot());
}

void CvWorkspace::MarkSubpathsStale(CvResolvedPath* path) {
  Item* item = path->Owner();
  if (item == nullptr) return;
  std::string prefix = path->Text() + "!";
  for (CvResolvedPath* other : item->paths)
    if (strncasecmp(other->Text().c_str(), prefix.c_str(), prefix.size()) == 0)
      other->MarkStale();
}

c4_View CvWorkspace::TempTable() const {
  c4_View table = DefaultItem()->storage.NamedView("_").GetView();
  int column = table.FindPropIndexByName("_");
  if (column < 0 || table.NthProperty(column).Type() != 'V')
    table.AddProperty(c4_Property('V', "_"));
  if (table.GetSize() < static_cast<int>(tempRows_.size()))
    table.SetSize(static_cast<int>(tempRows_.size()));
  return table;
}

std::string CvWorkspace::NewTempRowPath(int* slot) {
  size_t i = 1;
  while (i < tempRows_.size() && tempRows_[i] == kTempInUse) ++i;
  if (i >= tempRows_.size()) tempRows_.resize(2 * i + 1, kTempFree);
  TempTable();
  if (tempRows_[i] == kTempUnclean) {
    ResetTempRow(static_cast<int>(i));
  }
  tempRows_[i] = kTempInUse;
  *slot = static_cast<int>(i);
  char text[32];
  std::snprintf(text, sizeof text, "._!%d._", static_cast<int>(i));
  return text;
}

void CvWorkspace::FreeTempRow(int slot) {
  if (slot <= 0 || static_cast<size_t>(slot) >= tempRows_.size()) return;
  // Runs when a script value goes, where nothing may throw: a row that
  // cannot be replaced now is replaced when the slot is taken again.
  tempRows_[slot] = kTempUnclean;
  try {
    ResetTempRow(slot);
    tempRows_[slot] = kTempFree;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void CvWorkspace::ResetTempRow(int slot) {
  // A fresh row in its place, so the next user of the slot starts from a
  // table without rows and columns.
  c4_View table = TempTable();
  if (slot < table.GetSize()) {
    table.RemoveAt(slot);
    table.InsertAt(slot, c4_Row());
  }
}

Tcl_Obj* CvWorkspace::NewTempRowCursor() {
  const char* empty = "";
  return CvNewCursorObj(AcquirePath(&empty), 0);
}

void CvWorkspace::AddCommand(std::unique_ptr<CvTcl> command) {
  commands_.push_back(std::move(command));
}
