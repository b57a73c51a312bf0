// The "cvCursor" and "cvProperty" object types.
#include "objtypes.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binding_mutex.h"
#include "path.h"
#include "workspace.h"

namespace {

void FreeCursorRep(Tcl_Obj* obj);
void DupCursorRep(Tcl_Obj* src, Tcl_Obj* dup);
void UpdateCursorString(Tcl_Obj* obj);
void FreePropertyRep(Tcl_Obj* obj);
void DupPropertyRep(Tcl_Obj* src, Tcl_Obj* dup);

// Neither type offers conversion from other types through the library:
// the binding converts where it needs a cursor or a property.
Tcl_ObjType cvCursorType = {
    "cvCursor", FreeCursorRep, DupCursorRep, UpdateCursorString, nullptr,
};
// The string form is never regenerated: it is the text the script gave.
Tcl_ObjType cvPropertyType = {
    "cvProperty", FreePropertyRep, DupPropertyRep, nullptr, nullptr,
};

// What a "cvProperty" value caches, for the sequence in ptr1.
struct CvPropertyRep {
  c4_Property prop;
  int generation;  // the generation it was resolved in
  bool typed;      // the type came from a ":T" suffix, not from the view
};

// Whether a cached property still fits the view: a sequence freed and
// another made at the same address must not inherit a type of the old one.
bool StillFits(const CvPropertyRep& rep, const c4_View& view) {
  if (rep.typed) return true;
  int column = view.FindProperty(rep.prop.Id());
  char type = column >= 0 ? view.NthProperty(column).Type() : 'S';
  return type == rep.prop.Type();
}

CvResolvedPath* PathOf(Tcl_Obj* obj) {
  return static_cast<CvResolvedPath*>(obj->internalRep.ptrAndLongRep.ptr);
}

int RowOf(Tcl_Obj* obj) { return static_cast<int>(obj->internalRep.ptrAndLongRep.value); }

Tcl_Interp* LockOwnerOf(CvResolvedPath* path) {
  return path->Workspace() != nullptr ? path->Workspace()->Interp() : nullptr;
}

void FreeCursorRep(Tcl_Obj* obj) {
  CvResolvedPath* path = PathOf(obj);
  CvLockGuard lock(LockOwnerOf(path));
  path->Release();
  obj->typePtr = nullptr;
}

void DupCursorRep(Tcl_Obj* src, Tcl_Obj* dup) {
  CvResolvedPath* path = PathOf(src);
  CvLockGuard lock(LockOwnerOf(path));
  path->AddRef();
  dup->internalRep = src->internalRep;
  dup->typePtr = &cvCursorType;
}

void UpdateCursorString(Tcl_Obj* obj) {
  CvResolvedPath* path = PathOf(obj);
  CvLockGuard lock(LockOwnerOf(path));
  std::string text = path->Text();
  int row = RowOf(obj);
  if (row >= 0) {
    if (!text.empty()) text += '!';
    text += std::to_string(row);
  }
  obj->bytes = Tcl_Alloc(static_cast<unsigned>(text.size()) + 1);
  std::memcpy(obj->bytes, text.c_str(), text.size() + 1);
  obj->length = static_cast<int>(text.size());
}

void FreePropertyRep(Tcl_Obj* obj) {
  delete static_cast<CvPropertyRep*>(obj->internalRep.twoPtrValue.ptr2);
  obj->typePtr = nullptr;
}

// The copy stays a plain string until it is used as a property.
void DupPropertyRep(Tcl_Obj*, Tcl_Obj*) {}

void FreeRep(Tcl_Obj* obj) {
  if (obj->typePtr != nullptr && obj->typePtr->freeIntRepProc != nullptr)
    obj->typePtr->freeIntRepProc(obj);
  obj->typePtr = nullptr;
}

}  // namespace

void CvRegisterObjTypes() {
  Tcl_RegisterObjType(&cvCursorType);
  Tcl_RegisterObjType(&cvPropertyType);
}

Tcl_Obj* CvNewCursorObj(CvResolvedPath* path, int row) {
  Tcl_Obj* obj = Tcl_NewObj();
  Tcl_InvalidateStringRep(obj);
  obj->internalRep.ptrAndLongRep.ptr = path;
  obj->internalRep.ptrAndLongRep.value = static_cast<unsigned long>(static_cast<long>(row));
  obj->typePtr = &cvCursorType;
  return obj;
}

void CvGetCursor(Tcl_Interp* interp, Tcl_Obj* value, CvResolvedPath** path, int* row) {
  CvWorkspace* workspace = CvWorkspace::Of(interp);
  if (value->typePtr == &cvCursorType) {
    CvResolvedPath* cached = PathOf(value);
    if (cached->IsStale() || cached->Workspace() != workspace) {
      Tcl_GetString(value);  // keep the text: it is resolved again below
      FreeRep(value);
    }
  }
  if (value->typePtr != &cvCursorType) {
    const char* text = Tcl_GetString(value);
    CvResolvedPath* acquired = workspace->AcquirePath(&text);
    long index = -1;
    if (std::isdigit(static_cast<unsigned char>(*text))) {
      index = std::strtol(text, nullptr, 10);
      if (index > INT_MAX - 1) index = INT_MAX - 1;
    }
    FreeRep(value);
    value->internalRep.ptrAndLongRep.ptr = acquired;
    value->internalRep.ptrAndLongRep.value = static_cast<unsigned long>(index);
    value->typePtr = &cvCursorType;
  }
  *path = PathOf(value);
  *row = RowOf(value);
}

bool CvIsCurrentCursor(Tcl_Obj* value) {
  return value->typePtr == &cvCursorType && !PathOf(value)->IsStale();
}

void CvSetCursorRow(Tcl_Interp* interp, Tcl_Obj* value, int row) {
  CvResolvedPath* path;
  int old;
  CvGetCursor(interp, value, &path, &old);
  value->internalRep.ptrAndLongRep.value = static_cast<unsigned long>(static_cast<long>(row));
  Tcl_InvalidateStringRep(value);
}

c4_Property PropertyOf(Tcl_Obj* value, const c4_View& view) {
  if (value->typePtr == &cvPropertyType &&
      value->internalRep.twoPtrValue.ptr1 == view.Sequence()) {
    auto* rep = static_cast<CvPropertyRep*>(value->internalRep.twoPtrValue.ptr2);
    if (rep->generation == CvResolvedPath::Generation() && StillFits(*rep, view))
      return rep->prop;
  }
  int length = 0;
  const char* text = Tcl_GetStringFromObj(value, &length);
  char type = 'S';
  std::string name;
  bool typed = length > 2 && text[length - 2] == ':';
  if (typed) {
    name.assign(text, length - 2);
    type = text[length - 1];
  } else {
    name.assign(text, length);
    int column = view.FindPropIndexByName(name.c_str());
    if (column >= 0) type = view.NthProperty(column).Type();
  }
  auto* rep =
      new CvPropertyRep{c4_Property(type, name.c_str()), CvResolvedPath::Generation(), typed};
  FreeRep(value);
  value->internalRep.twoPtrValue.ptr1 = view.Sequence();
  value->internalRep.twoPtrValue.ptr2 = rep;
  value->typePtr = &cvPropertyType;
  return rep->prop;
}
