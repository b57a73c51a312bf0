// CvView: view objects, script commands that each stand for one engine
// view.
//
// Scripts get one from cv::view open / cv::view new or from a method of
// another view object, and call it with a method name: `$v size`,
// `$v get 3 name`, `$v view join $other id`, `$v close`.  The `view`
// method's operations each make a new, independent object on the derived
// view and return its name.
//
// Row arguments are plain row numbers of the object's own view (an integer
// or "end"), not paths.  A view argument names another view object; a word
// that names none stands for an empty view without an error.
//
// An object holds one reference on its view, so the view stays usable
// after the object or storage it came from has gone.  It lives until its
// command is deleted (the close method, renaming it to "", deleting the
// interpreter); a method that is running when that happens (a loop body
// closing its own object) finishes on the object first.
//
// Every method runs under the binding lock; loop releases one level of it
// while its body runs.
#pragma once

#include <tcl.h>

#include <string>

#include "command_base.h"
#include "core/view.h"

class CvWorkspace;

class CvView : public CvTclBase {
 public:
  // Makes the object and its command: named name when that is non-empty
  // (an existing command of that name is replaced), else "view" and the
  // next value of a process-wide counter (view0, view1, ...).  Returns the
  // command name as a new value.  With root set, the view is (or draws on)
  // a storage's root table (see RefuseRootRows).
  static Tcl_Obj* Create(Tcl_Interp* interp, CvWorkspace* workspace, const c4_View& view,
                         const char* name = nullptr, bool root = false);

  static int Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                        Tcl_Obj* const objv[]);
  static void DeleteProc(ClientData clientData);
  // Whether word names a view object of interp; its view then in *view.
  // Not when the word starts with the tag of an open storage: it is a path
  // then, for every command alike.
  static bool Named(Tcl_Interp* interp, Tcl_Obj* word, c4_View* view);

 private:
  CvView(Tcl_Interp* interp, CvWorkspace* workspace, const c4_View& view, const std::string& name,
         bool root);

  // The methods; each runs under the lock with objc_/objv_ set.
  int Close();
  int Delete();
  int Exists();
  int Find();
  int Get(int first);
  int Properties();
  int Insert();
  int Open();
  int Search();
  int Select();
  int Set();
  int Size();
  int Loop();
  int ViewOp();

  // The steps of ViewOp, once the operation and its word count are checked;
  // args are the words after the operation's name.

  // Combines this view with the view object that word names (concat,
  // different, intersect, map, minus, pair, product, union).
  int CombineOp(int op, Tcl_Obj* word);
  // Operations over named properties (flatten, groupby, join, project,
  // rename).
  int PropertyOp(int op, Tcl_Obj* const* args, int nargs);
  // The index viewers (blocked, hash, indexed, ordered, readonly).
  int IndexOp(int op, Tcl_Obj* const* args, int nargs);
  // range start finish ?step?: a slice of the rows.
  int RangeOp(Tcl_Obj* const* args, int nargs);
  // restrict row position count: the search range a row narrows to, as a
  // list of found, position and count.
  int RestrictOp(Tcl_Obj* const* args);

  // Row number forms: existing row ("end" = size - 1, "view index is out of
  // range" unless 0 <= index < size) and position ("end" = size, "view
  // index is too large" / "view index is negative" unless 0 <= index <=
  // size).  A word that is neither an integer nor "end" counts as -1.
  int RowIndex(Tcl_Obj* word);
  int PositionIndex(Tcl_Obj* word);
  // A free-standing row from property/value words taken in pairs ("bad
  // args: must be prop value pairs" on an odd count).
  int BuildRow(c4_Row& row, Tcl_Obj* const* words, int count);
  // The view of the view object that word names, else an empty view.  An
  // argument that draws on a storage's root table makes the operation's
  // result do so too.
  c4_View ViewArgument(Tcl_Obj* word);
  // The properties of words, as the columns of an otherwise empty view.
  c4_View PropertyList(Tcl_Obj* const* words, int count);
  // Whether this object's view is, or draws on, a storage's root table,
  // whose single row holds the storage's views and must stay (a view made
  // from it, such as a projection, would pass row changes on to it); sets
  // the error if so.
  bool RefuseRootRows();
  // A new object on view; its name becomes the result.  It draws on a root
  // table when this object or a view argument of the operation does,
  // unless independent is set (the view is a table of its own).
  int NewObject(const c4_View& view, bool independent = false);

  Tcl_Command command_ = nullptr;  // this object's command
  int objc_ = 0;                   // of the call being dispatched
  Tcl_Obj* const* objv_ = nullptr;
  std::string message_;            // buffer for the usage message
  CvWorkspace* workspace_;         // the interpreter's workspace (not owned)
  c4_View view_;                   // the view the object stands for
  std::string name_;               // the command name
  bool root_;                      // draws on a storage's root table
  bool rootArgument_ = false;      // a view argument of this call does
};
