/*
 * Steers a table tree through two objects, the root table and the persistence object tied to it. A
 * constructor that does not share an existing table goes through Initialize, which joins strategy,
 * persistence object and root; the ones given a file or strategy then load the tree if the
 * strategy is usable. Later calls reach the persistence object through the view's current
 * sequence, so a call that may replace the root has to end with Repoint. Images from a stream or
 * from memory meet in TakeLoaded, which either hands them to the persistence object or copies
 * their rows.
 */
#include "persist/storage.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/field.h"
#include "core/handler_seq.h"
#include "core/property.h"
#include "core/row.h"
#include "persist/allocator.h"
#include "persist/file_strategy.h"
#include "persist/persist.h"
#include "persist/strategy.h"

namespace {

c4_HandlerSeq* RootOf(const c4_View& view) {
  return static_cast<c4_HandlerSeq*>(view.Sequence());
}

}  // namespace

c4_Storage::c4_Storage() { Initialize(*new c4_Strategy, true, kModeReadOnly); }

c4_Storage::c4_Storage(const char* fileName, c4_Mode mode, const c4_LockWait& lockWait) {
  auto* strategy = new c4_FileStrategy;
  strategy->lockWait = lockWait;
  strategy->Open(fileName, mode);
  Initialize(*strategy, true, mode);
  if (strategy->IsUsable()) {
    c4_Persist* persist = Persist();
    persist->LoadTree();
    Repoint(persist);
    // Not for writing: the file and its lock go, the storage stays empty.
    if (mode > kModeReadOnly && persist->Damage() != c4_Damage::kNone) {
      // The failure count and first error are put back after Close, so the caller sees what was
      // recorded before the file was given up.
      int failure = strategy->failure;
      c4_IoError first = strategy->firstError;
      strategy->Close();
      strategy->failure = failure;
      strategy->firstError = first;
      // Damage found without any I/O error would leave the count at 0, which reads as success, so
      // it is recorded as a failure of its own.
      if (failure == 0) strategy->RecordFailure({c4_IoKind::kDamaged, 0, "open"});
    }
  }
}

c4_Storage::c4_Storage(c4_Strategy& strategy, bool owned, c4_Mode mode) {
  Initialize(strategy, owned, mode);
  if (strategy.IsUsable()) {
    c4_Persist* persist = Persist();
    persist->LoadTree();
    Repoint(persist);
  }
}

c4_Storage::c4_Storage(const c4_View& root) {
  c4_Sequence* seq = root.Sequence();
  if (seq && seq->Persist())
    c4_View::operator=(root);
  else
    Initialize(*new c4_Strategy, true, kModeReadOnly);
}

c4_Storage::~c4_Storage() = default;

void c4_Storage::Initialize(c4_Strategy& strategy, bool owned, c4_Mode mode) {
  auto* persist = new c4_Persist(strategy, owned, mode);
  auto* root = new c4_HandlerSeq(persist);  // owns the persist from MakeRoot on
  root->MakeRoot();
  persist->SetRoot(root);
  c4_View::operator=(c4_View(root));
}

void c4_Storage::Repoint(c4_Persist* persist) {
  if (persist && &persist->Root() != Sequence())
    c4_View::operator=(c4_View(&persist->Root()));
}

c4_Persist* c4_Storage::Persist() const { return c4_Persist::Of(Sequence()->Persist()); }

c4_Strategy& c4_Storage::Strategy() const { return Persist()->Strategy(); }

c4_ValueRef c4_Storage::NamedView(const char* name) {
  c4_Property prop('V', name);
  AddProperty(prop);
  return GetAt(0)[prop];
}

// Splits at the first bracket: "a[x:I]" gives the name "a" and the rest "[x:I]". If the root
// already has "a" with that structure, ignoring case, the view is returned without restructuring;
// otherwise the whole root description is rebuilt with this one entry changed.
c4_View c4_Storage::ViewAs(const char* description) {
  std::string text = description ? description : "";
  size_t bracket = text.find('[');
  std::string name = text.substr(0, bracket);

  if (bracket != std::string::npos) {
    c4_HandlerSeq* root = RootOf(*this);
    for (int i = 0; i < root->NumFields(); ++i) {
      const c4_Field& f = root->Field()->Subfield(i);
      if (c4_CompareNoCase(f.Name(), name.c_str()) != 0)
        continue;
      // A field of that name that is no view (as a datafile may declare)
      // has no description.
      const char* current = Description(name.c_str());
      std::string now = "[" + std::string(current ? current : "") + "]";
      if (c4_CompareNoCase(now.c_str(), text.c_str() + bracket) == 0)
        return NamedView(name.c_str()).GetView();
      // The name exists with another structure, so the search ends and the rebuild below replaces
      // its entry.
      break;
    }
  }

  const char* cursor = text.c_str();
  c4_Field field(cursor);
  std::string wanted = field.Describe();
  bool isView = field.Type() == 'V';
  bool used = false;
  std::string next;
  c4_HandlerSeq* root = RootOf(*this);
  // Rebuilds the list in root order, each entry led by a comma. With a root of "a[x:I],b[y:S]",
  // asking for "a[z:I]" gives ",a[z:I],b[y:S]". A match is left out when the request is not a
  // view, which is how a bare name removes it.
  for (int i = 0; i < root->NumFields(); ++i) {
    const c4_Field& f = root->Field()->Subfield(i);
    if (c4_CompareNoCase(f.Name(), field.Name()) == 0) {
      if (isView)
        next += "," + wanted;
      used = true;
    } else {
      next += "," + f.Describe();
    }
  }
  if (bracket != std::string::npos && !used)
    next += "," + wanted;
  // The + 1 skips the leading comma; an empty list has none, and stepping past its terminator
  // would read out of bounds.
  DefineStructure(next.empty() ? "" : next.c_str() + 1);
  if (bracket == std::string::npos)
    return c4_View();
  return NamedView(field.Name()).GetView();
}

void c4_Storage::DefineStructure(const char* description) {
  c4_HandlerSeq* root = RootOf(*this);
  const char* current = root->Description();
  if (description == current)
    return;
  // The text may live in a buffer that describing the root reuses.
  std::string text = description ? description : "";
  // Refused: parsing would drop the lists below the supported depth.
  if (!c4_Field::WithinDepth(text.c_str()))
    return;
  if (current && text == root->Description())
    return;
  root->Restructure(c4_Field::ParseStructure(text.c_str()));
}

// Goes through NamedView, so asking for an unknown name adds that property to the root. ViewAs
// avoids this by asking only for names it has found there.
const char* c4_Storage::Description(const char* name) {
  if (!name || !*name)
    return c4_View::Description();
  c4_View view = NamedView(name).GetView();
  // The nested table lives on in the root, and with it the text.
  return view.Description();
}

bool c4_Storage::UseAside(c4_Storage& aside) {
  c4_Persist* persist = Persist();
  if (!persist)
    return false;
  persist->UseAside(aside);
  Repoint(persist);
  return true;
}

c4_Storage* c4_Storage::Aside() const {
  c4_Persist* persist = Persist();
  return persist ? persist->Aside() : nullptr;
}

bool c4_Storage::Commit(bool full) {
  c4_Persist* persist = Persist();
  if (!persist || !persist->Strategy().IsUsable())
    return false;
  return persist->Commit(full);
}

bool c4_Storage::Rollback(bool full) {
  c4_Persist* persist = Persist();
  if (!persist)
    return false;
  bool ok = false;
  if (persist->Strategy().IsUsable())
    ok = persist->Rollback(full);
  // Runs whatever the result, because a failed rollback does not tell whether the root was
  // replaced; with the root unchanged it does nothing.
  Repoint(persist);
  return ok;
}

bool c4_Storage::SetAutoCommit(bool on) {
  c4_Persist* persist = Persist();
  return persist ? persist->SetAutoCommit(on) : false;
}

bool c4_Storage::LoadFromStream(c4_Stream& stream) {
  return TakeLoaded(c4_Persist::LoadStream(&stream));
}

bool c4_Storage::LoadFromImage(std::shared_ptr<const uint8_t> image, int32_t length) {
  return TakeLoaded(c4_Persist::LoadImage(std::move(image), length));
}

// A null seq returns before anything is touched, so a failed load keeps the old contents. On both
// other paths the caller's single reference is released exactly once.
bool c4_Storage::TakeLoaded(c4_HandlerSeq* seq) {
  if (!seq)
    return false;
  // An in-memory storage takes the image over instead of copying it.
  c4_Persist* persist = Persist();
  if (persist && persist->AdoptImage(*seq)) {
    seq->DecRef();
    return true;
  }
  c4_View loaded(seq);
  seq->DecRef();  // the view holds it now
  // The old rows go first, so the restructuring has no data to carry over, and the structure must
  // be in place before the loaded rows are inserted.
  SetSize(0);
  DefineStructure(loaded.Description());
  InsertAt(0, loaded);
  return true;
}

void c4_Storage::SaveToStream(c4_Stream& stream) {
  c4_Persist::SaveStream(&stream, *RootOf(*this));
}

// When there is no free list, ranges is left as the caller passed it.
bool c4_Storage::FreeRanges(std::vector<int32_t>& ranges) const {
  c4_Persist* persist = Persist();
  c4_Allocator* space = persist != nullptr ? persist->Space() : nullptr;
  if (space == nullptr) return false;
  ranges = space->FreeRanges();
  return true;
}

int32_t c4_Storage::FreeSpace(int32_t* bytes) {
  c4_Persist* persist = Persist();
  return persist ? persist->FreeSpace(bytes) : -1;
}
