// CvTclBase: the state every binding command carries while it runs, and
// its shared result conventions.
//
// It holds the interpreter and one pending result code.  The first failing
// step sets code and message; every later step sees the pending code and
// does nothing, so a handler can run a sequence of steps and test once at
// the end.  The commands (CvTcl, dispatch.h) and the view objects
// (view_object.h) are built on it.  One interpreter's thread, under the
// binding mutex (binding_mutex.h).
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/handler.h"
#include "core/property.h"
#include "core/view.h"
#include "messages.h"
#include "obj_ref.h"
#include "objtypes.h"

class CvResolvedPath;
struct CvRowRange;

class CvTclBase {
 public:
  explicit CvTclBase(Tcl_Interp* interp) : interp_(interp) {}
  virtual ~CvTclBase() = default;
  CvTclBase(const CvTclBase&) = delete;
  CvTclBase& operator=(const CvTclBase&) = delete;

  // Command records live in the interpreter's memory.
  static void* operator new(size_t size) { return Tcl_Alloc(static_cast<unsigned>(size)); }
  static void operator delete(void* memory) { Tcl_Free(static_cast<char*>(memory)); }

  Tcl_Interp* Interp() const { return interp_; }
  int Code() const { return code_; }
  void ResetCode() { code_ = TCL_OK; }

  // Returns the pending code if there is one; else sets message (when
  // given, copied) as the result and makes code the pending code.
  int Error(const char* message = nullptr, int code = TCL_ERROR);
  // The same with the message's errorCode (messages.h) set as well.
  int Error(const cv_message::Message& message);
  // Error(message) with the errorCode TCL WRONGARGS, for the "wrong # args"
  // messages.
  int WrongArgs(const char* message);
  // Sets value as the result; returns the pending code.
  int SetResultValue(Tcl_Obj* value);
  // Appends value to list unless a code is pending; a null value makes
  // the pending code TCL_ERROR, a failing append its own code.
  int AppendValue(Tcl_Obj* list, Tcl_Obj* value);

  // Conversions through the interpreter; a failure becomes the pending code
  // (message in the result) and the result is 0.
  int ToInt(Tcl_Obj* value);
  long ToLong(Tcl_Obj* value);
  double ToDouble(Tcl_Obj* value);
  Tcl_WideInt ToWide(Tcl_Obj* value);
  // Table lookup accepting unique abbreviations; -1 and a pending error
  // when it fails.  table is a null-terminated array of words.
  int ToIndex(Tcl_Obj* value, const char* const* table, const char* word = "option");
  Tcl_Obj* NewText(const char* text, int length = -1);
  // The view's properties as a list of "name" (string properties) and
  // "name:T" words (every other type T).
  Tcl_Obj* PropertyWords(const c4_View& view);

  // Resizes view to size rows, or inserts count empty rows at row: a row
  // count beyond c4_View::kMaxRows, or one whose columns would pass what a
  // column holds, fails with "view size is too large" (pending) and the
  // view keeps its size. Memory that cannot be had: the view keeps its size
  // and std::bad_alloc goes on (the command fails with "out of memory").
  int ResizeView(c4_View& view, int64_t size);
  int InsertRows(c4_View& view, int row, const c4_RowRef& source, int64_t count);

  // Ends a command that ran out of memory: "<operation> failed: out of
  // memory" becomes the error, operation being the command's name and,
  // when given, its method. Built with Tcl's allocator only: the C++ heap
  // has just failed.
  int OutOfMemory(const char* operation, const char* method = nullptr);
  // Ends the command with "<operation> failed: view size is too large": a
  // result that would pass the engine's row limit (std::length_error).
  int TooLarge(const char* operation, const char* method = nullptr);

  // Row checks of CursorRow.
  enum { kExistingRow = 1, kRowOrAppend = 2, kGrow = 3 };
  // Resolves a cursor value to its view and row index (in *index; the path
  // in *path when asked) and checks the index by mode:
  //   kExistingRow  0 <= index < size       "view index is out of range"
  //   kRowOrAppend  0 <= index <= size      "view index is too large",
  //                                         "view index is negative"
  //   kGrow         index >= 0, the view grows to index + 1 rows
  //                                         "view index is negative",
  //                                         "view size is too large"
  // A path through a row that does not exist fails every mode with "view
  // index is out of range"; so does growing a storage's root view (see
  // cv_message::kRootRows).  On a failed check the error is pending and the
  // view is still returned.
  c4_View CursorRow(Tcl_Obj* cursor, int mode, int* index, CvResolvedPath** path = nullptr);

  // Sets the result to values of one row of view, for the property words
  // words[0..count): none gives a name/value list of every property but
  // subviews, one gives that value alone, several give the list of their
  // values.  valueOf(prop) makes one value (null: an error is pending),
  // nameOf(prop) a property's name.
  template <class ValueOf, class NameOf>
  int ReportValues(const c4_View& view, Tcl_Obj* const* words, int count,
                   ValueOf valueOf, NameOf nameOf);

 protected:
  Tcl_Interp* interp_;  // the interpreter the command lives in
  int code_ = TCL_OK;   // pending result code, TCL_OK while no error
};

template <class ValueOf, class NameOf>
int CvTclBase::ReportValues(const c4_View& view, Tcl_Obj* const* words, int count,
                            ValueOf valueOf, NameOf nameOf) {
  if (count == 1) {
    Tcl_Obj* value = valueOf(PropertyOf(words[0], view));
    if (value == nullptr) return code_;
    return SetResultValue(value);
  }
  // The elements are collected first and make the list in one step.
  std::vector<Tcl_Obj*> items;
  auto add = [&](Tcl_Obj* value) {
    if (value == nullptr) {
      Error(nullptr, TCL_ERROR);
      return;
    }
    items.push_back(value);
  };
  if (count > 1) {
    items.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count && code_ == TCL_OK; ++i) add(valueOf(PropertyOf(words[i], view)));
  } else {
    c4_Sequence* seq = view.Sequence();
    int n = view.NumProperties();
    items.reserve(2 * static_cast<size_t>(n));
    for (int i = 0; i < n && code_ == TCL_OK; ++i) {
      // The handler's own property: no copy per row and property.
      const c4_Property& prop = seq->HandlerAt(i).Property();
      if (prop.Type() == 'V') continue;
      add(nameOf(prop));
      add(valueOf(prop));
    }
  }
  Tcl_Obj* list = Tcl_NewListObj(static_cast<int>(items.size()), items.data());
  if (code_ != TCL_OK) {
    // Values made before the failure go with the list; the message stays.
    TclObjRef::Discard(list);
    return code_;
  }
  return SetResultValue(list);
}
