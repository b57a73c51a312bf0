// cv::get, cv::set, cv::row, cv::cursor and cv::view.
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "core/field.h"
#include "core/handler.h"
#include "core/row.h"
#include "dispatch.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "values.h"
#include "view_object.h"
#include "workspace.h"

namespace {

// Holds one reference on a value for the guard's lifetime.
class CvObjRef {
 public:
  // Taking a reference makes the guard the owner of a fresh value, whose count starts at zero. A
  // value that nothing else has referenced by the end of the scope is freed by the destructor.
  explicit CvObjRef(Tcl_Obj* obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
  ~CvObjRef() { Tcl_DecrRefCount(obj_); }
  // A copied guard would drop the same single reference twice.
  CvObjRef(const CvObjRef&) = delete;
  CvObjRef& operator=(const CvObjRef&) = delete;
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_;
};

// Whether word is a unique abbreviation of "-size" (the lookup of a
// one-word table, done by hand so that property words keep their cache).
bool IsSizeOption(Tcl_Obj* word) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(word, &length);
  // "-", "-si" and "-size" match, "-sizes" does not. The test for a positive length is needed
  // because comparing zero bytes would report a match for an empty word.
  return length > 0 && length <= 5 && std::strncmp(text, "-size", length) == 0;
}

// The set equals the token characters of path texts. The unsigned parameter keeps isalnum within
// its defined range, and accepting bytes from 128 up keeps multibyte UTF-8 characters inside a
// name.
bool IsNameChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '%' || c == ':' || c >= 128;
}

// The layout list of a structure description: names keep their ":T"
// except strings; "a[...]" becomes the two-element list {a {...}}.
std::string DescriptionToLayout(const char* description) {
  // Each pass copies one name and then translates the character that ended it. "a:S,b:I,c[d:S]"
  // becomes "a b:I {c {d}}": the comma gives a space, "[" opens two braces around the name and "]"
  // closes both.
  std::string out;
  const char* p = description;
  for (;;) {
    const char* start = p;
    while (IsNameChar(static_cast<unsigned char>(*p))) ++p;
    std::string name(start, p - start);
    // The size test comes first because size() - 2 would wrap around for a shorter name.
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ":S") == 0)
      name.resize(name.size() - 2);
    char c = *p;
    if (c == '[') {
      out += '{';
      out += name;
      out += " {";
    } else {
      out += name;
      if (c == ',') out += ' ';
      else if (c == ']') out += "}}";
    }
    // The end is tested only after the name was written, so the last name is not lost, and before
    // the step that would move p past the terminator.
    if (c == 0) break;
    ++p;
  }
  return out;
}

const char* const kLayoutTooDeep = "layout is nested too deeply: at most 499 levels of subviews";

// Positions must agree with the enum below, whose values are compared with the looked-up index.
// The index also selects the word shown in the usage message.
const char* const kRowOptions[] = {"create", "append", "delete", "insert", "replace", nullptr};
enum { kCreate, kAppend, kDelete, kInsert, kReplace };

// Kept in step with the enum that follows; a new option needs an entry at the same place in both.
const char* const kCursorOptions[] = {"create", "position", "incr", nullptr};
enum { kCursorCreate, kCursorPosition, kCursorIncr };

// The enum below numbers these words in order. ViewCmd also indexes the table to name the option
// in its usage message.
const char* const kViewOptions[] = {
    "layout", "delete", "size", "properties", "locate", "restrict", "open", "new", "info", nullptr,
};
enum { kLayout, kViewDelete, kSize, kProperties, kLocate, kRestrict, kViewOpen, kNew, kInfo };

}  // namespace

// --- cv::get -------------------------------------------------------------

int CvTcl::GetCmd() { return GetValues(objv_[1], 2); }

// Serves cv::get and the short form of cv::set. first is the position in objv_ of the first word
// after the cursor, and the words from there on select what is reported.
int CvTcl::GetValues(Tcl_Obj* cursor, int first) {
  int row = 0;
  c4_View view = CursorRow(cursor, kExistingRow, &row);
  if (code_ != TCL_OK) return code_;
  bool sizes = false;
  // The size option counts only directly after the cursor; in a later position the same word is
  // handed on with the property words.
  if (first < objc_ && IsSizeOption(objv_[first])) {
    sizes = true;
    ++first;
  }
  c4_Sequence* seq = view.Sequence();
  auto valueOf = [&](const c4_Property& prop) -> Tcl_Obj* {
    if (sizes) return Tcl_NewIntObj(seq->ItemSize(row, prop.Id()));
    Tcl_Obj* value = ReadValue(c4_Cursor(seq, row), prop);
    // The null still goes back to ReportValues, but the error is already recorded in code_.
    if (value == nullptr) Error(cv_message::kUnsupportedType);
    return value;
  };
  return ReportValues(view, objv_ + first, objc_ - first, valueOf,
                      [this](const c4_Property& prop) { return PropertyName(prop); });
}

// --- cv::set -------------------------------------------------------------

int CvTcl::StoreValues(const c4_View& view, int row, Tcl_Obj* const* words, int count) {
  // Words are taken in pairs, so with five words two pairs are stored and the fifth is not looked
  // at. Nothing is stored when code_ already holds an error, which lets callers skip their own
  // check. Pairs before a failing one stay written, and undoing a grown row is left to the caller.
  c4_Cursor cursor(view.Sequence(), row);
  for (int i = 0; i + 1 < count && code_ == TCL_OK; i += 2) {
    int code = WriteValue(interp_, cursor, PropertyOf(words[i], view), words[i + 1]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  return code_;
}

int CvTcl::SetCmd() {
  // A cursor with at most one further word is a read, as with Tcl's own set command; storing needs
  // at least one property and value pair.
  if (objc_ <= 3) return GetValues(objv_[1], 2);
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[1], &path, &row);
  // The size must be taken before the cursor is resolved with kGrow, since afterwards the old
  // size, needed to undo the growth, is gone.
  int before = path->View().GetSize();
  c4_View view = CursorRow(objv_[1], kGrow, &row);
  if (code_ != TCL_OK) return code_;
  if (StoreValues(view, row, objv_ + 2, objc_ - 2) != TCL_OK) {
    // Undo the growth this command caused; values already stored stay.
    if (view.GetSize() > before) view.SetSize(before);
    return code_;
  }
  return SetResultValue(objv_[1]);
}

// --- cv::row -------------------------------------------------------------

int CvTcl::RowCmd() {
  int option = ToIndex(objv_[1], kRowOptions, "option");
  if (option < 0) return code_;
  // Only create makes its own cursor. The other options read objv_[2], so its presence is checked
  // once here for all of them.
  if (option != kCreate && objc_ < 3) {
    message_ = std::string("wrong # args: should be \"cv::row ") + kRowOptions[option] +
               (option == kAppend ? " path ?prop value ...?\"" : " cursor ?...?\"");
    return Error(message_.c_str());
  }
  switch (option) {
    case kCreate: {
      CvObjRef cursor(workspace_->NewTempRowCursor());
      int row = 0;
      c4_View view = CursorRow(cursor.get(), kGrow, &row);
      // Also the check for CursorRow: with an error already in code_, StoreValues does nothing and
      // returns it. The guard then drops the unused cursor.
      if (StoreValues(view, row, objv_ + 2, objc_ - 2) != TCL_OK) return code_;
      return SetResultValue(cursor.get());
    }
    case kAppend:
      return RowAppend();
    case kDelete: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kExistingRow, &row, &path);
      int count = objc_ > 3 ? ToInt(objv_[3]) : 1;
      // Checked after both conversions and before path is used, so a failure in either the cursor
      // or the count leaves the view untouched.
      if (code_ != TCL_OK) return code_;
      // Limits the removal to the rows that exist: in a view of 6 rows, count 4 at row 5 becomes
      // 1.
      if (count > view.GetSize() - row) count = view.GetSize() - row;
      // The root table is refused only when rows would really go; a count of zero or less still
      // returns the cursor.
      if (count > 0 && path->IsRoot()) return Error(kRootRows);
      if (count > 0) {
        view.RemoveAt(row, count);
        // Rows after the removed ones have moved up, so paths that reach subviews through this
        // view have to be resolved again.
        workspace_->MarkSubpathsStale(path);
      }
      return SetResultValue(objv_[2]);
    }
    case kInsert: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kRowOrAppend, &row, &path);
      int count = objc_ > 3 ? ToInt(objv_[3]) : 1;
      c4_View source;
      int sourceRow = -1;
      // The source must name an existing row, while the target is resolved with kRowOrAppend.
      // sourceRow stays -1 without a source word, which later tells the two cases apart.
      if (objc_ > 4) source = CursorRow(objv_[4], kExistingRow, &sourceRow);
      if (code_ != TCL_OK) return code_;
      if (count > 0 && path->IsRoot()) return Error(kRootRows);
      if (count > 0) {
        // Empty rows go in first and are filled afterwards. Inserting 2 rows at row 1 moves a
        // source at row 3 of the same view to row 5, which is where the copies must read.
        if (InsertRows(view, row, c4_Row(), count) != TCL_OK) return code_;
        if (sourceRow >= 0) {
          // A source row at or after the insertion point has moved down.
          if (source.Sequence() == view.Sequence() && sourceRow >= row) sourceRow += count;
          // Within one view the adjusted source row lies either before row or at row + count and
          // beyond, so no copy overwrites the row being read.
          for (int i = 0; i < count; ++i) view.SetAt(row + i, source[sourceRow]);
        }
        workspace_->MarkSubpathsStale(path);
      }
      return SetResultValue(objv_[2]);
    }
    default: {  // replace
      CvResolvedPath* path = nullptr;
      int row = 0;
      c4_View view = CursorRow(objv_[2], kExistingRow, &row, &path);
      c4_View source;
      int sourceRow = -1;
      if (objc_ > 3) source = CursorRow(objv_[3], kExistingRow, &sourceRow);
      if (code_ != TCL_OK) return code_;
      // Without a source word the row is overwritten with an empty row.
      if (sourceRow < 0) {
        view.SetAt(row, c4_Row());
      } else if (source.Sequence() != view.Sequence() || sourceRow != row) {
        view.SetAt(row, source[sourceRow]);
      }
      // The row's subviews were replaced.
      workspace_->MarkSubpathsStale(path);
      return SetResultValue(objv_[2]);
    }
  }
}

// The duplicate is pointed one past the last row and then resolved with kGrow, which adds the row.
// The caller's cursor keeps its position, and the result is the cursor of the new row.
int CvTcl::RowAppend() {
  CvObjRef cursor(Tcl_DuplicateObj(objv_[2]));
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, cursor.get(), &path, &row);
  int before = path->View().GetSize();
  CvSetCursorRow(interp_, cursor.get(), before);
  c4_View view = CursorRow(cursor.get(), kGrow, &row);
  Tcl_Obj* const* words = objv_ + 3;
  int count = objc_ - 3;
  if (count == 1) {
    // One word after the path is a list of prop/value pairs.
    Tcl_Obj** elements = nullptr;
    // On a malformed list the error is recorded and control goes on, so that the failure branch
    // after StoreValues also removes the row added above.
    if (Tcl_ListObjGetElements(interp_, objv_[3], &count, &elements) != TCL_OK)
      Error(nullptr, TCL_ERROR);
    words = elements;
  }
  if (StoreValues(view, row, words, count) != TCL_OK) {
    // Compares with the earlier size so that the view is cut back only if the row was really
    // added.
    if (view.GetSize() > before) view.SetSize(before);
    return code_;
  }
  return SetResultValue(cursor.get());
}

// --- cv::cursor ----------------------------------------------------------

int CvTcl::CursorPosition(Tcl_Obj* word, Tcl_Obj* cursor) {
  // Only the full word "end" is special; other words must be integers. A failed conversion shows
  // in code_, which callers test before using the returned number.
  if (std::strcmp(Tcl_GetString(word), "end") == 0) {
    CvResolvedPath* path = nullptr;
    int row = 0;
    CvGetCursor(interp_, cursor, &path, &row);
    // Gives the last row: 3 for a view of 4 rows, and -1 for an empty view.
    return path->View().GetSize() - 1;
  }
  return ToInt(word);
}

int CvTcl::CursorCmd() {
  int option = ToIndex(objv_[1], kCursorOptions, "option");
  if (option < 0) return code_;
  Tcl_Obj* var = objv_[2];
  if (option == kCursorCreate) {
    // An existing cursor is duplicated so that moving the new one leaves the original at its row.
    CvObjRef cursor(objc_ > 3 ? Tcl_DuplicateObj(objv_[3]) : workspace_->NewTempRowCursor());
    int position = objc_ > 4 ? CursorPosition(objv_[4], cursor.get()) : 0;
    if (code_ != TCL_OK) return code_;
    CvSetCursorRow(interp_, cursor.get(), position);
    Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, var, nullptr, cursor.get(), TCL_LEAVE_ERR_MSG);
    // TCL_LEAVE_ERR_MSG has already put the message in the interpreter, so only the code is
    // recorded.
    if (stored == nullptr) return Error(nullptr, TCL_ERROR);
    // Returns what the variable holds after the assignment, which a write trace may have made
    // different from the value passed in.
    return SetResultValue(stored);
  }
  Tcl_Obj* value = Tcl_ObjGetVar2(interp_, var, nullptr, TCL_LEAVE_ERR_MSG);
  if (value == nullptr) return Error(nullptr, TCL_ERROR);
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, value, &path, &row);
  // Without a further word, position only reports the row and leaves the variable alone.
  if (option == kCursorPosition && objc_ == 3) return SetResultValue(Tcl_NewIntObj(row));
  // The default of 1 applies to incr only, because position without a word has returned above.
  int amount = objc_ > 3 ? CursorPosition(objv_[3], value) : 1;
  if (code_ != TCL_OK) return code_;
  long next = option == kCursorIncr ? static_cast<long>(row) + amount : amount;
  // The limit leaves room for row + 1 in an int. Negative rows are allowed: row 2 with an
  // increment of -5 gives -3.
  if (next > INT_MAX - 1) next = INT_MAX - 1;
  if (next < INT_MIN) next = INT_MIN;
  // Only the variable sees the new index.
  CvObjRef cursor(Tcl_IsShared(value) ? Tcl_DuplicateObj(value) : value);
  // An unshared value belongs to the variable alone and is changed in place. The sharing test had
  // to run before the guard added its reference, which would have made every value look shared.
  CvSetCursorRow(interp_, cursor.get(), static_cast<int>(next));
  Tcl_Obj* stored = Tcl_ObjSetVar2(interp_, var, nullptr, cursor.get(), TCL_LEAVE_ERR_MSG);
  if (stored == nullptr) return Error(nullptr, TCL_ERROR);
  return SetResultValue(stored);
}

// --- cv::view ------------------------------------------------------------

int CvTcl::ViewCmd() {
  int option = ToIndex(objv_[1], kViewOptions, "option");
  if (option < 0) return code_;
  if (option == kViewOpen || option == kNew) {
    // new takes only an optional name, so it has 2 or 3 words; open needs a cursor before the
    // name, so it has 3 or 4. low is thus also the position of the name.
    int low = option == kNew ? 2 : 3;
    if (objc_ < low || objc_ > low + 1) return Error("wrong number of args");
    c4_View view;
    bool root = false;
    if (option == kViewOpen) {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      view = path->View();
      // The root flag belongs to the path and not to the view taken from it, so it is handed to
      // Create separately.
      root = path->IsRoot();
    }
    const char* name = objc_ > low ? Tcl_GetString(objv_[low]) : nullptr;
    return SetResultValue(CvView::Create(interp_, workspace_, view, name, root));
  }
  // open and new have returned by now, so the options left all need a view in objv_[2].
  if (objc_ < 3) {
    message_ = std::string("wrong # args: should be \"cv::view ") + kViewOptions[option] +
               " view ?arg?\"";
    return Error(message_.c_str());
  }
  switch (option) {
    case kLayout:
      // Three words ask for the current layout; a fourth one is a new layout to apply.
      return objc_ == 3 ? ViewLayout() : ViewDefine(false);
    case kViewDelete:
      return ViewDefine(true);
    case kSize: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      c4_View view = path->View();
      if (objc_ > 3) {
        int size = ToInt(objv_[3]);
        if (code_ != TCL_OK) return code_;
        if (size < 0) return Error(cv_message::kSizeNegative);
        if (path->MissesRow()) return Error(cv_message::kIndexOutOfRange);
        // Setting the root table to the size it already has is accepted, since no row comes or
        // goes.
        if (path->IsRoot() && size != view.GetSize()) return Error(kRootRows);
        // Growing leaves the present rows in place, so paths are marked only when rows are about
        // to disappear.
        if (size < view.GetSize()) workspace_->MarkSubpathsStale(path);
        if (ResizeView(view, size) != TCL_OK) return code_;
      }
      return SetResultValue(Tcl_NewIntObj(view.GetSize()));
    }
    case kProperties:
    case kInfo: {
      CvResolvedPath* path = nullptr;
      int row = 0;
      CvGetCursor(interp_, objv_[2], &path, &row);
      return SetResultValue(PropertyWords(path->View()));
    }
    case kLocate:
      return ViewLocate();
    default:
      return ViewRestrict();
  }
}

// Splits the text into tag and view name itself instead of resolving a path, so it describes a
// view at the top level of the storage. Text after the view name is not looked at.
int CvTcl::ViewLayout() {
  const char* p = Tcl_GetString(objv_[2]);
  std::string tag, name;
  p = CvReadToken(p, &tag);
  CvWorkspace::Item* item = workspace_->LookupItem(tag);
  if (item == nullptr) return Error(cv_message::kNoStorage);
  CvReadToken(p, &name);
  const char* description = item->storage.Description(name.c_str());
  if (description == nullptr) return Error(cv_message::kNoView);
  std::string layout = DescriptionToLayout(description);
  return SetResultValue(NewText(layout.c_str(), static_cast<int>(layout.size())));
}

// Appends the bracketed field list of a layout list (nothing for an empty
// list) to description; depth counts the lists around it.  A layout deeper
// than the engine keeps is refused, before recursion could exhaust the stack.
int CvTcl::LayoutToDescription(Tcl_Obj* layout, std::string& description, int depth) {
  // The depth is tested before the list is opened; ViewDefine starts at 0 and each nested list
  // adds one.
  if (depth > c4_Field::kMaxNesting) return Error(kLayoutTooDeep);
  int count = 0;
  Tcl_Obj** elements = nullptr;
  if (code_ == TCL_OK && Tcl_ListObjGetElements(interp_, layout, &count, &elements) != TCL_OK)
    return Error(nullptr, TCL_ERROR);
  // An empty list adds not even brackets, so the name before it stands alone.
  if (code_ != TCL_OK || count == 0) return code_;
  // The list {a b:I {c {d}}} becomes "[a,b:I,c[d]]": the first word of an element is its name and
  // a second word is the list of its own fields.
  description += '[';
  for (int i = 0; i < count && code_ == TCL_OK; ++i) {
    if (i > 0) description += ',';
    int words = 0;
    Tcl_Obj** parts = nullptr;
    if (Tcl_ListObjGetElements(interp_, elements[i], &words, &parts) != TCL_OK)
      return Error(nullptr, TCL_ERROR);
    if (words > 0) description += Tcl_GetString(parts[0]);
    // The result needs no test here, because an error in the nested call is kept in code_ and ends
    // the loop.
    if (words > 1) LayoutToDescription(parts[1], description, depth + 1);
  }
  description += ']';
  return code_;
}

// Defines or deletes a top-level view through one call of ViewAs. For a deletion the description
// stays the bare name, without a field list.
int CvTcl::ViewDefine(bool remove) {
  const char* p = Tcl_GetString(objv_[2]);
  std::string tag, name;
  p = CvReadToken(p, &tag);
  CvWorkspace::Item* item = workspace_->LookupItem(tag);
  if (item == nullptr) return Error(cv_message::kNoStorage);
  p = CvReadToken(p, &name);
  // The name must end the text. In "db.v!0" the token reader skips "!" and stops at "0", so the
  // command is refused.
  if (name.empty() || *p != 0) return Error("unrecognized view name");
  std::string description = name;
  if (remove) {
    // Without this test, deleting a name the storage lacks would go on to ViewAs instead of being
    // reported.
    if (item->storage.FindPropIndexByName(name.c_str()) < 0)
      return Error(cv_message::kNoView);
  } else if (LayoutToDescription(objv_[3], description, 0) != TCL_OK) {
    return code_;
  } else if (!c4_Field::WithinDepth(description.c_str() + name.size())) {
    return Error(kLayoutTooDeep);  // brackets inside the names nest too deep
  }
  item->storage.ViewAs(description.c_str());
  // Must follow ViewAs: paths into this storage were resolved against the structure it had before.
  item->ResetPaths();
  return SetResultValue(objv_[2]);
}

int CvTcl::ViewLocate() {
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[2], &path, &row);
  c4_View view = path->View();
  int first = 3;
  // The option has to be written in full, and a first key value that reads "-force" is taken as
  // the option.
  bool force = objc_ > 3 && std::strcmp(Tcl_GetString(objv_[3]), "-force") == 0;
  if (force) ++first;
  if (first >= objc_) return Error("no key specified");
  c4_Row key;
  int keys = objc_ - first;
  // Key words belong to the view's properties by position. Three words for a view with two
  // properties use the first two, and fewer words give a key on the leading properties.
  if (keys > view.NumProperties()) keys = view.NumProperties();
  for (int i = 0; i < keys && code_ == TCL_OK; ++i) {
    int code = WriteValue(interp_, &key, view.NthProperty(i), objv_[first + i]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  if (code_ != TCL_OK) return code_;
  int position = 0;
  // When nothing matches, position is where the key belongs, so the forced insertion below keeps
  // the rows in order.
  if (view.Locate(key, &position) == 0) {
    if (!force) return Error("key not found");
    if (path->IsRoot()) return Error(kRootRows);
    view.InsertAt(position, key);
    // Rows from the insertion point on have moved down, so paths through them must be resolved
    // again.
    workspace_->MarkSubpathsStale(path);
  }
  return SetResultValue(Tcl_NewIntObj(position));
}

int CvTcl::ViewRestrict() {
  // Six words are the least: the command, the option, the view, the map, the key count and one key
  // value.
  if (objc_ < 6) return Error("too few args");
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, objv_[2], &path, &row);
  c4_View view = path->View();
  // path and row are reused for the second cursor, which is possible because the first view was
  // already copied into its own variable.
  CvGetCursor(interp_, objv_[3], &path, &row);
  c4_View map = path->View();
  int keyCount = ToInt(objv_[4]);
  if (code_ != TCL_OK) return code_;
  c4_View hashed = view.Hash(map, keyCount);
  c4_Row key;
  int keys = objc_ - 5;
  // Key words are matched by position to the properties of the hashed view, and surplus words are
  // ignored.
  if (keys > hashed.NumProperties()) keys = hashed.NumProperties();
  for (int i = 0; i < keys && code_ == TCL_OK; ++i) {
    int code = WriteValue(interp_, &key, hashed.NthProperty(i), objv_[5 + i]);
    if (code != TCL_OK) Error(nullptr, code);
  }
  if (code_ != TCL_OK) return code_;
  int first = 0;
  int count = hashed.GetSize();
  // first and count go in as the whole view and come back narrowed to the rows still worth
  // testing; a return of 0 is reported as 1.
  bool candidates = hashed.RestrictSearch(key, first, count) == 0;
  Tcl_Obj* list = Tcl_NewObj();
  SetResultValue(list);
  AppendValue(list, Tcl_NewIntObj(candidates ? 1 : 0));
  AppendValue(list, Tcl_NewIntObj(first));
  // The result has three elements: the flag, the first row and the number of rows, for instance "1
  // 4 2".
  AppendValue(list, Tcl_NewIntObj(count));
  return code_;
}
