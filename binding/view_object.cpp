// CvView: view objects, their dispatcher and methods.
#include "view_object.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "binding_mutex.h"
#include "core/handler_seq.h"
#include "core/row.h"
#include "core/value_ref.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"
#include "path.h"
#include "persist/persist.h"
#include "select_cmd.h"
#include "values.h"
#include "views/view_ops.h"

namespace {

// Generated names view0, view1, ...; only touched under the lock.
int viewCounter = 0;

// ToIndex returns a position in this table, and that number serves both as the enumerator below
// and as the row in kMethodTable. A new method must take the same place in all three.
const char* const kMethods[] = {
    "close", "delete", "exists", "find", "get", "properties", "insert", "open",
    "search", "select", "set", "size", "loop", "view", "info", nullptr,
};
enum {
  kClose, kDelete, kExists, kFind, kGet, kProperties, kInsert, kOpen,
  kSearch, kSelect, kSet, kSize, kLoop, kView, kInfo,
};

// Argument counts (objc, the object and method words included) and usage.
struct CvUsageRow {
  // For methods the object word counts as well: "$obj search prop value" has 4 words, so its row
  // has 4 as minimum and maximum.
  int minObjc;
  int maxObjc;  // 0: no limit
  const char* usage;
};

const CvUsageRow kMethodTable[] = {
    {2, 2, "close"},
    {3, 4, "delete cursor ?cursor2?"},
    {3, 0, "exists cursor ?prop ...?"},
    {2, 0, "find ?prop value ...?"},
    {3, 0, "get cursor ?prop ...?"},
    {2, 2, "properties"},
    {3, 0, "insert cursor ?prop ...?"},
    {4, 4, "open cursor prop"},
    {4, 4, "search prop value"},
    {2, 0, "select ?..?"},
    {3, 0, "set cursor prop ?value prop value ...?"},
    {2, 3, "size ?newsize?"},
    {3, 0, "loop cursor ?first? ?limit? ?step? body"},
    {3, 0, "view option ?args?"},
    {2, 2, "info"},
};

// Names, enumerators and kOperationTable rows share one order, as they do for the methods.
const char* const kOperations[] = {
    "blocked", "clone", "concat", "copy", "different", "dup", "flatten", "groupby",
    "hash", "indexed", "intersect", "join", "map", "minus", "ordered", "pair",
    "product", "project", "range", "readonly", "rename", "restrict", "union", "unique",
    nullptr,
};
// Both enums are unscoped in one namespace, so an operation and a method cannot share an
// enumerator name.
enum {
  kBlocked, kClone, kConcat, kCopy, kDifferent, kDup, kFlatten, kGroupby,
  kHash, kIndexed, kIntersect, kJoin, kMap, kMinus, kOrdered, kPair,
  kProduct, kProject, kRange, kReadonly, kRename, kRestrict, kUnion, kUnique,
};

// Word counts from objv[1] on (the "view" word included).
const CvUsageRow kOperationTable[] = {
    {2, 2, "blocked"},
    {2, 2, "clone"},
    {3, 3, "concat view"},
    {2, 3, "copy"},
    {3, 3, "different view"},
    {2, 2, "dup"},
    {3, 3, "flatten prop"},
    {4, 0, "groupby subview prop ?prop ...?"},
    {3, 4, "hash map ?numkeys?"},
    {5, 0, "indexed map unique prop ?prop ...?"},
    {3, 3, "intersect view"},
    {4, 0, "join view prop ?prop ...?"},
    {3, 3, "map view"},
    {3, 3, "minus view"},
    {2, 3, "ordered ?numkeys?"},
    {3, 3, "pair view"},
    {3, 3, "product view"},
    {3, 0, "project prop ?prop ...?"},
    {4, 0, "range start finish ?step?"},
    {2, 2, "readonly"},
    {4, 4, "rename oprop nprop"},
    {5, 0, "restrict...."},
    {3, 3, "union view"},
    {2, 2, "unique"},
};

bool OutsideCount(const CvUsageRow& row, int count) {
  // With the limits {3, 4}, counts of 2 and 5 are refused; with {3, 0}, a count of 5 passes.
  return count < row.minObjc || (row.maxObjc > 0 && count > row.maxObjc);
}

void FreeView(char* memory) {
  CvView* self = reinterpret_cast<CvView*>(memory);
  // Dropping the view handle can release engine data, so the lock is held across the delete. It is
  // built from the interpreter and not from the object, which is gone when the lock ends.
  CvLockGuard lock(self->Interp());
  delete self;
}

}  // namespace

CvView::CvView(Tcl_Interp* interp, CvWorkspace* workspace, const c4_View& view,
               const std::string& name, bool root)
    : CvTclBase(interp), workspace_(workspace), view_(view), name_(name), root_(root) {}

Tcl_Obj* CvView::Create(Tcl_Interp* interp, CvWorkspace* workspace, const c4_View& view,
                        const char* name, bool root) {
  std::string commandName;
  if (name != nullptr && *name != 0) {
    commandName = name;
  } else {
    // The counter advances for generated names alone; a name given by the caller leaves it as it
    // is.
    char generated[32];
    std::snprintf(generated, sizeof generated, "view%d", viewCounter++);
    commandName = generated;
  }
  // From here the command owns the object: it is the client data, and DeleteProc disposes of it.
  // Creating a command under a name already in use deletes the old command first, so a view object
  // of that name is disposed of as well.
  CvView* self = new CvView(interp, workspace, view, commandName, root);
  self->command_ =
      Tcl_CreateObjCommand(interp, commandName.c_str(), Dispatcher, self, DeleteProc);
  return Tcl_NewStringObj(commandName.c_str(), static_cast<int>(commandName.size()));
}

void CvView::DeleteProc(ClientData clientData) {
  if (clientData == nullptr) return;
  CvView* self = static_cast<CvView*>(clientData);
  // With the token cleared, a Close that runs after the command has gone does not try to delete it
  // again.
  self->command_ = nullptr;
  // A method of this object may still be running (a loop body that closed
  // it): the object goes when that method has finished.
  Tcl_EventuallyFree(self, FreeView);
}

int CvView::Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                       Tcl_Obj* const objv[]) {
  CvView* self = static_cast<CvView*>(clientData);
  if (self == nullptr || self->interp_ != interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(cv_message::kDispatcherState.text, -1));
    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(cv_message::kDispatcherState.code, -1));
    return TCL_ERROR;
  }
  if (objc < 2) {
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj("wrong # args: should be \"$obj option ?args?\"", -1));
    Tcl_SetErrorCode(interp, "TCL", "WRONGARGS", static_cast<char*>(nullptr));
    return TCL_ERROR;
  }
  // Nested calls (a loop body calling this object again) reuse the object,
  // so the caller's state is restored on the way out.
  int savedObjc = self->objc_;
  Tcl_Obj* const* savedObjv = self->objv_;
  int savedCode = self->code_;
  bool savedRootArgument = self->rootArgument_;
  self->code_ = TCL_OK;
  self->rootArgument_ = false;

  Tcl_Preserve(self);
  int code;
  int method = self->ToIndex(objv[1], kMethods, "option");
  if (method < 0) {
    code = self->code_;
  } else if (OutsideCount(kMethodTable[method], objc)) {
    self->message_ = std::string("wrong # args: should be \"$obj ") +
                     kMethodTable[method].usage + "\"";
    code = self->WrongArgs(self->message_.c_str());
  } else {
    self->objc_ = objc;
    self->objv_ = objv;
    CvLockGuard lock(interp);
    try {
      switch (method) {
        case kClose: code = self->Close(); break;
        case kDelete: code = self->Delete(); break;
        case kExists: code = self->Exists(); break;
        case kFind: code = self->Find(); break;
        case kGet: code = self->Get(3); break;
        case kProperties:
        case kInfo: code = self->Properties(); break;
        case kInsert: code = self->Insert(); break;
        case kOpen: code = self->Open(); break;
        case kSearch: code = self->Search(); break;
        case kSelect: code = self->Select(); break;
        case kSet: code = self->Set(); break;
        case kSize: code = self->Size(); break;
        case kLoop: code = self->Loop(); break;
        default: code = self->ViewOp(); break;
      }
    } catch (const std::bad_alloc&) {
      code = self->OutOfMemory(Tcl_GetString(objv[0]), kMethods[method]);
    } catch (const std::length_error&) {
      code = self->TooLarge(Tcl_GetString(objv[0]), kMethods[method]);
    }
  }
  self->objc_ = savedObjc;
  self->objv_ = savedObjv;
  self->code_ = savedCode;
  self->rootArgument_ = savedRootArgument;
  Tcl_Release(self);
  return code;
}

// --- helpers -----------------------------------------------------------------

namespace {

// The word's row number: an integer, "end" (= endValue), else -1.
int RowWord(Tcl_Obj* word, int endValue) {
  // The caller decides what "end" means: the last row for RowIndex, the place behind it for
  // PositionIndex.
  if (std::strcmp(Tcl_GetString(word), "end") == 0) return endValue;
  int value = 0;
  // The null interpreter keeps Tcl from leaving a message; the callers set their own or, as Exists
  // does, report no error.
  if (Tcl_GetIntFromObj(nullptr, word, &value) != TCL_OK) return -1;
  return value;
}

}  // namespace

// Accepts rows that exist: with 5 rows, 0 to 4, and "end" is 4. On an empty view "end" becomes -1
// and fails. The index is returned even after an error, so callers must test code_ before using
// it.
int CvView::RowIndex(Tcl_Obj* word) {
  int size = view_.GetSize();
  int index = RowWord(word, size - 1);
  if (index < 0 || index >= size) Error(cv_message::kIndexOutOfRange);
  return index;
}

// Accepts places between rows, the one after the last included: with 5 rows, 0 to 5, and "end" is
// 5. A word that is not a number arrives as -1 and is reported as negative.
int CvView::PositionIndex(Tcl_Obj* word) {
  int size = view_.GetSize();
  int index = RowWord(word, size);
  if (index > size) Error(cv_message::kIndexTooLarge);
  else if (index < 0) Error(cv_message::kIndexNegative);
  return index;
}

int CvView::BuildRow(c4_Row& row, Tcl_Obj* const* words, int count) {
  // An error pending from an earlier argument stops the work here, which lets Insert call
  // PositionIndex without testing code_ itself.
  if (code_ != TCL_OK) return code_;
  if (count % 2 != 0) return Error(cv_message::kPropValuePairs);
  for (int i = 0; i + 1 < count && code_ == TCL_OK; i += 2) {
    // Each property word is resolved against view_, so the value is converted by that property's
    // type.
    int code = WriteValue(interp_, &row, PropertyOf(words[i], view_), words[i + 1]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  return code_;
}

bool CvView::Named(Tcl_Interp* interp, Tcl_Obj* word, c4_View* view) {
  Tcl_CmdInfo info;
  const char* text = Tcl_GetString(word);
  if (Tcl_GetCommandInfo(interp, text, &info) == 0 || !info.isNativeObjectProc ||
      info.objProc != Dispatcher || info.objClientData == nullptr)
    return false;
  // A word that starts with the tag of an open storage is a path, as in
  // every other command, even when a view object has that name.
  std::string tag;
  CvReadToken(text, &tag);
  CvWorkspace* workspace = CvWorkspace::Of(interp);
  if (!tag.empty() && workspace != nullptr && workspace->LookupItem(tag) != nullptr) return false;
  *view = static_cast<CvView*>(info.objClientData)->view_;
  return true;
}

c4_View CvView::ViewArgument(Tcl_Obj* word) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp_, Tcl_GetString(word), &info) != 0 &&
      info.isNativeObjectProc && info.objProc == Dispatcher && info.objClientData != nullptr) {
    CvView* other = static_cast<CvView*>(info.objClientData);
    // The mark is kept until NewObject, so that a view derived from a root table through an
    // argument is marked as root too. Dispatcher clears it before a method starts.
    if (other->root_) rootArgument_ = true;
    return other->view_;
  }
  return c4_View();
}

c4_View CvView::PropertyList(Tcl_Obj* const* words, int count) {
  c4_View props;
  for (int i = 0; i < count; ++i) props.AddProperty(PropertyOf(words[i], view_));
  return props;
}

bool CvView::RefuseRootRows() {
  c4_Sequence* seq = view_.Sequence();
  c4_Persist* persist = c4_Persist::Of(seq->Persist());
  if (!root_ && (persist == nullptr || static_cast<c4_Sequence*>(&persist->Root()) != seq))
    return false;
  Error(cv_message::kRootRows);
  return true;
}

int CvView::NewObject(const c4_View& view, bool independent) {
  // Errors from evaluating the arguments surface here, so the operations can pass their result
  // straight in and no object is created after a failure.
  if (code_ != TCL_OK) return code_;
  // A derived view takes over the root mark from this object or from an argument. With independent
  // set, as for copies and subviews, it starts without the mark.
  bool root = !independent && (root_ || rootArgument_);
  return SetResultValue(Create(interp_, workspace_, view, nullptr, root));
}

// --- methods -----------------------------------------------------------------

int CvView::Close() {
  // This runs DeleteProc at once, but the object stays usable until Dispatcher releases it.
  if (command_ != nullptr) Tcl_DeleteCommandFromToken(interp_, command_);
  Tcl_ResetResult(interp_);
  return TCL_OK;
}

int CvView::Delete() {
  // Positions may equal the size, which selects nothing to delete. With 5 rows, "delete 3 end"
  // gives last 5 and count 3, cut to 2, so rows 3 and 4 go. "delete 4 2" gives count -1 and
  // removes nothing.
  int first = PositionIndex(objv_[2]);
  int last = objc_ > 3 ? PositionIndex(objv_[3]) : first;
  if (code_ != TCL_OK) return code_;
  // Both lie within 0 .. size, so neither this nor the cut overflows.
  int64_t count = objc_ > 3 ? int64_t{last} - first + 1 : 1;
  if (count > view_.GetSize() - first) count = view_.GetSize() - first;
  if (count > 0) {
    // Tested once it is clear that rows would be removed, so an empty deletion succeeds on a root
    // table as well.
    if (RefuseRootRows()) return code_;
    view_.RemoveAt(first, static_cast<int>(count));
  }
  Tcl_ResetResult(interp_);
  return TCL_OK;
}

int CvView::Exists() {
  int size = view_.GetSize();
  int index = RowWord(objv_[2], size - 1);
  // A word that is no number, or is out of range, gives 0 rather than an error.
  return SetResultValue(Tcl_NewBooleanObj(index >= 0 && index < size));
}

int CvView::Find() {
  c4_Row key;
  if (BuildRow(key, objv_ + 2, objc_ - 2) != TCL_OK) return code_;
  int row = view_.Find(key, 0);
  if (row < 0) return Error(cv_message::kRowNotFound);
  return SetResultValue(Tcl_NewIntObj(row));
}

int CvView::Get(int first) {
  int row = RowIndex(objv_[2]);
  if (code_ != TCL_OK) return code_;
  c4_Cursor cursor(view_.Sequence(), row);
  auto valueOf = [&](const c4_Property& prop) -> Tcl_Obj* {
    Tcl_Obj* value = ReadValue(cursor, prop);
    // ReadValue returns null for a type it cannot convert and sets no message itself.
    if (value == nullptr) Error(cv_message::kUnsupportedType);
    return value;
  };
  return ReportValues(view_, objv_ + first, objc_ - first, valueOf,
                      [this](const c4_Property& prop) { return NewText(prop.Name()); });
}

int CvView::Properties() { return SetResultValue(PropertyWords(view_)); }

int CvView::Insert() {
  int position = PositionIndex(objv_[2]);
  c4_Row row;
  // A row whose values do not convert is not inserted at all.
  if (BuildRow(row, objv_ + 3, objc_ - 3) != TCL_OK) return code_;
  // Checked after the values have converted, so a bad value is reported ahead of the root refusal.
  if (RefuseRootRows()) return code_;
  if (InsertRows(view_, position, row, 1) != TCL_OK) return code_;
  return SetResultValue(Tcl_NewIntObj(position));
}

int CvView::Open() {
  int row = RowIndex(objv_[2]);
  if (code_ != TCL_OK) return code_;
  c4_Property prop = PropertyOf(objv_[3], view_);
  if (prop.Type() != 'V') return Error(cv_message::kNotSubview);
  // A subview is a table of its own, also in a root table's row.
  return NewObject(c4_ValueRef(c4_Cursor(view_.Sequence(), row), prop).GetView(), true);
}

int CvView::Search() {
  // Binary search, so the rows must be in ascending order of this property, and text in the order
  // strcasecmp gives. On unsorted rows a value that is present can be missed.
  c4_Property prop = PropertyOf(objv_[2], view_);
  Tcl_Obj* word = objv_[3];
  char type = prop.Type();
  long intKey = 0;
  Tcl_WideInt longKey = 0;
  double doubleKey = 0;
  const char* textKey = nullptr;
  switch (type) {
    case 'D':
    case 'F': doubleKey = ToDouble(word); break;
    case 'I': intKey = ToLong(word); break;
    case 'L': longKey = ToWide(word); break;
    case 'S': textKey = Tcl_GetString(word); break;
    default: return Error(cv_message::kUnsupportedType);
  }
  if (code_ != TCL_OK) return code_;
  // The key is cut to 32 bits just as WriteValue cuts a stored integer, so both sides compare
  // alike.
  int32_t key32 = static_cast<int32_t>(intKey);

  // Sign of (key - value of row).
  auto compare = [&](int row) -> int {
    c4_ValueRef value(c4_Cursor(view_.Sequence(), row), prop);
    switch (type) {
      case 'D':
      case 'F': {
        double v = type == 'D' ? value.GetDouble() : value.GetFloat();
        return doubleKey < v ? -1 : doubleKey > v ? 1 : 0;
      }
      case 'I': {
        int32_t v = value.GetInt();
        return key32 < v ? -1 : key32 > v ? 1 : 0;
      }
      case 'L': {
        int64_t v = value.GetLong();
        return longKey < v ? -1 : longKey > v ? 1 : 0;
      }
      default:
        return strcasecmp(textKey, value.GetString());
    }
  };
  int size = view_.GetSize();
  // hi starts at size, one past the last row, so mid can reach size and the loop must then stop
  // before reading. With rows 10 and 20 and key 30, mid is 1, lo becomes 2, mid becomes 2 and the
  // loop ends. An empty view stops at once.
  int lo = 0, hi = size;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (mid >= size) break;
    int c = compare(mid);
    // Among equal rows the first one probed is returned, not the lowest: with five equal rows that
    // is row 2.
    if (c == 0) return SetResultValue(Tcl_NewIntObj(mid));
    if (c > 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return SetResultValue(Tcl_NewIntObj(-1));
}

int CvView::Select() {
  // The query reports its errors through this object's pending code, which is why code_ is
  // returned below.
  CvSelectQuery query(*this, view_);
  c4_View result;
  if (query.Parse(objv_ + 2, objc_ - 2) != TCL_OK) return code_;
  if (query.Run(nullptr, &result) != TCL_OK) return code_;
  return NewObject(result);
}

int CvView::Set() {
  // Without property words, set reads the row in the same way as get.
  if (objc_ <= 3) return Get(3);
  int row = RowIndex(objv_[2]);
  if (code_ != TCL_OK) return code_;
  int count = objc_ - 3;
  if (count % 2 != 0) return Error(cv_message::kPropValuePairs);
  c4_Cursor cursor(view_.Sequence(), row);
  for (int i = 3; i + 1 < objc_ && code_ == TCL_OK; i += 2) {
    // Values are stored pair by pair. A conversion error ends the loop, and the pairs before it
    // stay stored, unlike Insert, which converts the whole row first.
    int code = WriteValue(interp_, cursor, PropertyOf(objv_[i], view_), objv_[i + 1]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  if (code_ != TCL_OK) return code_;
  Tcl_ResetResult(interp_);
  return TCL_OK;
}

// A row count cannot be negative: such a size is refused with an error
// rather than taken as 0.
int CvView::Size() {
  if (objc_ > 2) {
    int size = ToInt(objv_[2]);
    if (code_ != TCL_OK) return code_;
    if (size < 0) return Error(cv_message::kSizeNegative);
    // Setting the current size changes nothing and therefore succeeds on a root table too.
    if (size != view_.GetSize()) {
      if (RefuseRootRows()) return code_;
      if (ResizeView(view_, size) != TCL_OK) return code_;
    }
  }
  return SetResultValue(Tcl_NewIntObj(view_.GetSize()));
}

int CvView::Loop() {
  Tcl_Obj* var = objv_[2];
  Tcl_Obj* body = objv_[objc_ - 1];
  long first = 0, limit = view_.GetSize(), step = 1;
  Tcl_Obj* bounds[] = {objc_ > 4 ? objv_[3] : nullptr, objc_ > 5 ? objv_[4] : nullptr,
                       objc_ > 6 ? objv_[5] : nullptr};
  long* targets[] = {&first, &limit, &step};
  for (int k = 0; k < 3 && code_ == TCL_OK; ++k)
    if (bounds[k] != nullptr) code_ = Tcl_ExprLongObj(interp_, bounds[k], targets[k]);
  if (code_ != TCL_OK) return code_;
  if (step == 0) return Error(cv_message::kIncrementZeroLoop);

  // The words stay alive while the body runs, whatever it does to the
  // object or its caller's argument list.
  TclObjRef varRef(var);
  TclObjRef bodyRef(body);
  int code = TCL_OK;
  for (long i = first; (step > 0 && i < limit) || (step < 0 && i > limit);) {
    if (Tcl_ObjSetVar2(interp_, var, nullptr, Tcl_NewLongObj(i), TCL_LEAVE_ERR_MSG) == nullptr) {
      code = TCL_ERROR;
      break;
    }
    // A step past the range of a long ends the loop.
    if (!RunLoopBody(interp_, body, "cv::loop", &code) || __builtin_add_overflow(i, step, &i))
      break;
  }
  if (code == TCL_OK) Tcl_ResetResult(interp_);
  return code;
}

// --- view operations ---------------------------------------------------------

int CvView::ViewOp() {
  int op = ToIndex(objv_[2], kOperations, "option");
  if (op < 0) return code_;
  if (OutsideCount(kOperationTable[op], objc_ - 1)) {
    message_ = std::string("wrong # args: should be \"$obj view ") +
               kOperationTable[op].usage + "\"";
    return WrongArgs(message_.c_str());
  }
  Tcl_Obj* const* args = objv_ + 3;  // the words after the operation name
  int nargs = objc_ - 3;
  switch (op) {
    case kConcat:
    case kDifferent:
    case kIntersect:
    case kMap:
    case kMinus:
    case kPair:
    case kProduct:
    case kUnion:
      return CombineOp(op, args[0]);
    case kFlatten:
    case kGroupby:
    case kJoin:
    case kProject:
    case kRename:
      return PropertyOp(op, args, nargs);
    case kBlocked:
    case kHash:
    case kIndexed:
    case kOrdered:
    case kReadonly:
      return IndexOp(op, args, nargs);
    case kRange:
      return RangeOp(args, nargs);
    case kRestrict:
      return RestrictOp(args);
    case kClone:
      return NewObject(view_.Clone(), true);
    case kCopy:
      return NewObject(view_.Duplicate(), true);
    case kDup:
      return NewObject(view_);
    default: return NewObject(c4_Unique(view_));
  }
}

int CvView::CombineOp(int op, Tcl_Obj* word) {
  c4_View other = ViewArgument(word);
  switch (op) {
    case kConcat: return NewObject(c4_Concat(view_, other));
    case kDifferent: return NewObject(c4_Different(view_, other));
    case kIntersect: return NewObject(c4_Intersect(view_, other));
    case kMap: return NewObject(c4_RemapWith(view_, other));
    case kMinus: return NewObject(c4_Minus(view_, other));
    case kPair: return NewObject(c4_Pair(view_, other));
    case kProduct: return NewObject(c4_Product(view_, other));
    default: return NewObject(c4_Union(view_, other));
  }
}

int CvView::PropertyOp(int op, Tcl_Obj* const* args, int nargs) {
  switch (op) {
    case kFlatten: {
      c4_Property prop = PropertyOf(args[0], view_);
      if (prop.Type() != 'V') return Error(cv_message::kNotSubview);
      return NewObject(c4_JoinProp(view_, prop, false));
    }
    case kGroupby: {
      c4_Property result = PropertyOf(args[0], view_);
      if (result.Type() != 'V') return Error(cv_message::kNotSubview);
      return NewObject(c4_GroupBy(view_, PropertyList(args + 1, nargs - 1), result));
    }
    case kJoin: {
      c4_View other = ViewArgument(args[0]);
      return NewObject(c4_Join(view_, PropertyList(args + 1, nargs - 1), other, false));
    }
    case kProject: return NewObject(c4_Project(view_, PropertyList(args, nargs)));
    default:
      return NewObject(c4_Rename(view_, PropertyOf(args[0], view_), PropertyOf(args[1], view_)));
  }
}

int CvView::IndexOp(int op, Tcl_Obj* const* args, int nargs) {
  switch (op) {
    case kBlocked: return NewObject(c4_Blocked(view_));
    case kHash: {
      c4_View map = ViewArgument(args[0]);
      int keys = nargs > 1 ? ToInt(args[1]) : 1;
      if (code_ != TCL_OK) return code_;
      return NewObject(c4_Hash(view_, map, keys));
    }
    case kIndexed: {
      c4_View map = ViewArgument(args[0]);
      bool unique = ToInt(args[1]) != 0;
      if (code_ != TCL_OK) return code_;
      return NewObject(c4_Indexed(view_, map, PropertyList(args + 2, nargs - 2), unique));
    }
    case kOrdered: {
      int keys = nargs > 0 ? ToInt(args[0]) : 1;
      if (code_ != TCL_OK) return code_;
      return NewObject(c4_Ordered(view_, keys));
    }
    default: return NewObject(c4_ReadOnly(view_));
  }
}

int CvView::RangeOp(Tcl_Obj* const* args, int nargs) {
  int start = RowIndex(args[0]);
  int finish = RowIndex(args[1]);
  int step = nargs > 2 ? ToInt(args[2]) : 1;
  if (code_ != TCL_OK) return code_;
  if (step == 0) return Error(cv_message::kIncrementZeroLoop);
  return NewObject(c4_Slice(view_, start, finish + 1, step));
}

int CvView::RestrictOp(Tcl_Obj* const* args) {
  int row = RowIndex(args[0]);
  int position = ToInt(args[1]);
  int count = ToInt(args[2]);
  if (code_ != TCL_OK) return code_;
  // The key is a row of this same view. position and count go in as the range to search and come
  // back narrowed, so the list must be built after the call.
  int found = view_.RestrictSearch(view_[row], position, count);
  Tcl_Obj* list = Tcl_NewObj();
  SetResultValue(list);
  AppendValue(list, Tcl_NewIntObj(found));
  AppendValue(list, Tcl_NewIntObj(position));
  AppendValue(list, Tcl_NewIntObj(count));
  return code_;
}
