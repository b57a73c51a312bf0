// CvTcl: one command of the binding in one interpreter.
//
// Cv4tcl_Init makes one per row of CvTcl::kCommands per interpreter: the
// cv:: commands (get, set, cursor, row, view, file, loop, select, channel,
// foreach, fetch, aggregate) and ::tcl::OvrinMapDatafile, which the
// runtime's boot uses to read its payload in place (a private command,
// outside cv::); CvTcl::Dispatcher checks the argument count against the
// command's row and runs the row's handler under the binding mutex.  The
// objects belong to the interpreter's workspace, which frees them.  The
// result conventions they share are CvTclBase's (command_base.h).
#pragma once

#include <tcl.h>

#include <memory>
#include <string>
#include <vector>

#include "command_base.h"
#include "core/property.h"
#include "core/view.h"
#include "obj_ref.h"
#include "persist/datafile.h"
#include "persist/file_lock.h"
#include "workspace.h"

class CvTcl : public CvTclBase {
 public:
  CvTcl(Tcl_Interp* interp, int id, CvWorkspace* workspace)
      : CvTclBase(interp), id_(id), workspace_(workspace) {}
  ~CvTcl() override;
  CvTcl(const CvTcl&) = delete;
  CvTcl& operator=(const CvTcl&) = delete;

  static int Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                        Tcl_Obj* const objv[]);

  // One command: its name; its argument counts, the command word included
  // (maxObjc 0: no limit); its usage text (the arguments after the name)
  // for the "wrong # args" message; and its handler.
  struct Command {
    const char* name;
    int minObjc;
    int maxObjc;
    const char* usage;
    int (CvTcl::*handler)();
  };
  // The commands; a command's id is its index.
  static const Command kCommands[];
  static const int kCount;

  const char* Name() const { return kCommands[id_].name; }

 private:
  // One handler per command, each in the file named for its command
  // (get_cmd.cpp, row_cmd.cpp, view_cmd.cpp, ...; MapCmd in file_cmd.cpp,
  // AggregateCmd in aggregate_cmd.cpp).  Each runs
  // under the lock with objc_/objv_ set.
  int GetCmd();
  int SetCmd();
  int CursorCmd();
  int RowCmd();
  int ViewCmd();
  int FileCmd();
  int LoopCmd();
  int SelectCmd();
  int ChannelCmd();
  int ForeachCmd();
  int FetchCmd();
  int MapCmd();
  int AggregateCmd();

  // The view a command's first word names: a view object's own view, else
  // the view of the path (failing as paths fail).  missesRow, when given,
  // says whether the path names a row past its view's end (false for a
  // view object).
  c4_View WordView(Tcl_Obj* word, bool* missesRow = nullptr);

  // The view, properties and row range of cv::foreach and cv::fetch
  // (fetch_cmd.cpp).
  int BulkSetUp(Tcl_Obj* pathWord, Tcl_Obj* propsWord, Tcl_Obj* const* bounds, int boundCount,
                c4_View& view, std::vector<c4_Property>& props, CvRowRange& range);

  // cv::file pieces (file_cmd.cpp).  FileCmd checks the sub-command and
  // finds the storage; one step per sub-command then acts on it.
  int FileOpen();
  int FileEnd();
  bool LocateFromEnd(const char* file, Tcl_WideInt* offset, Tcl_WideInt* length);
  int FileLockTimeout();
  // close, commit, rollback, load, save, aside and autocommit on item's
  // storage; the pending code (the caller sets the tag as the result).
  int FileChange(int sub, CvWorkspace::Item* item);
  // load (from) or save (to) the channel named by objv_[3].
  int FileTransfer(CvWorkspace::Item* item, bool load);
  // The names of the storage's views, as the result.
  int FileViews(c4_Storage& storage);
  // The storage's free ranges, as the result.
  int FileSpace(c4_Storage& storage);
  // How an open of this command waits for a lock (binding_mutex.h released).
  c4_LockWait LockWait() const;
  // Fails with message and an errorCode that gives the cause of a failed
  // open: errno value error, or the damage of the file's datafile.
  int OpenFailure(const char* message, int error, c4_Damage damage);

  // Pieces of get/set/row/cursor/view, in those commands' files.
  int GetValues(Tcl_Obj* cursor, int first);
  int StoreValues(const c4_View& view, int row, Tcl_Obj* const* words, int count);
  // Whether value, stored under prop, is longer than one column holds.
  bool ValueTooLong(const c4_Property& prop, Tcl_Obj* value);
  int RowAppend();
  int CursorPosition(Tcl_Obj* word, Tcl_Obj* cursor);
  int ViewLayout();
  int LayoutToDescription(Tcl_Obj* layout, std::string& description, int depth);
  int ViewDefine(bool remove);
  int ViewLocate();
  int ViewRestrict();

  // The name of prop as a script value, made once per property: listing
  // every value of a row (cv::get) then shares it instead of making a new
  // string per row.  An entry holds its property, so the name stays put.
  Tcl_Obj* PropertyName(const c4_Property& prop);
  struct NameEntry {
    c4_Property prop;
    TclObjRef name;
  };
  std::vector<std::unique_ptr<NameEntry>> names_;  // by property id

  int id_;                  // index into kCommands
  CvWorkspace* workspace_;  // the interpreter's workspace (not owned)
  int objc_ = 0;            // of the call being dispatched
  Tcl_Obj* const* objv_ = nullptr;
  std::string message_;     // buffer for the usage message
};
