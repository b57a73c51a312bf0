// The cv:: dispatcher.
#include "dispatch.h"

#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "binding_mutex.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "view_object.h"

const CvTcl::Command CvTcl::kCommands[] = {
    {"cv::get", 2, 0, "cursor ?prop ...?", &CvTcl::GetCmd},
    {"cv::set", 3, 0, "cursor prop ?value prop value ...?", &CvTcl::SetCmd},
    {"cv::cursor", 3, 5, "option cursorname ?...?", &CvTcl::CursorCmd},
    {"cv::row", 2, 0, "option ?cursor ...?", &CvTcl::RowCmd},
    {"cv::view", 2, 0, "option view ?arg?", &CvTcl::ViewCmd},
    {"cv::file", 2, 6, "option ?tag ...?", &CvTcl::FileCmd},
    {"cv::loop", 3, 7, "cursor ?path first limit incr? {cmds}", &CvTcl::LoopCmd},
    {"cv::select", 2, 0, "path ?...?", &CvTcl::SelectCmd},
    {"cv::channel", 3, 4, "path prop ?mode?", &CvTcl::ChannelCmd},
    {"cv::foreach", 4, 7, "path props ?first limit incr? {cmds}", &CvTcl::ForeachCmd},
    {"cv::fetch", 2, 6, "path ?props first limit incr?", &CvTcl::FetchCmd},
    // Also: tag -channel chan offset length (MapCmd checks which).
    {"::tcl::OvrinMapDatafile", 3, 6, "tag file ?offset length?", &CvTcl::MapCmd},
    {"cv::aggregate", 4, 0, "path function prop ?criteria ...?", &CvTcl::AggregateCmd},
};

const int CvTcl::kCount = static_cast<int>(std::size(kCommands));

CvTcl::~CvTcl() = default;

Tcl_Obj* CvTcl::PropertyName(const c4_Property& prop) {
  size_t id = static_cast<size_t>(prop.Id());
  // Ids index the cache directly, so growing it may leave empty slots for properties not yet asked
  // for; each is filled on first request. The cache holds the name object and later calls return
  // the same one.
  if (id >= names_.size()) names_.resize(id + 1);
  if (!names_[id]) names_[id].reset(new NameEntry{prop, TclObjRef(NewText(prop.Name()))});
  return names_[id]->name.get();
}

int CvTcl::Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                      Tcl_Obj* const objv[]) {
  CvTcl* self = static_cast<CvTcl*>(clientData);
  if (self == nullptr || self->interp_ != interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(cv_message::kDispatcherState.text, -1));
    Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(cv_message::kDispatcherState.code, -1));
    return TCL_ERROR;
  }
  // Nested calls (a loop body calling cv:: again) reuse this object, so
  // the caller's arguments are restored on the way out.
  int savedObjc = self->objc_;
  Tcl_Obj* const* savedObjv = self->objv_;
  int savedCode = self->code_;
  self->code_ = TCL_OK;
  self->objc_ = objc;
  self->objv_ = objv;

  const Command& row = kCommands[self->id_];
  int code;
  if (objc < row.minObjc || (row.maxObjc > 0 && objc > row.maxObjc)) {
    self->message_ = "wrong # args: should be \"";
    self->message_ += row.name;
    self->message_ += " ";
    self->message_ += row.usage;
    self->message_ += "\"";
    code = self->WrongArgs(self->message_.c_str());
  } else {
    CvLockGuard lock(interp);
    try {
      code = (self->*row.handler)();
    } catch (const std::bad_alloc&) {
      code = self->OutOfMemory(row.name);
    } catch (const std::length_error&) {
      code = self->TooLarge(row.name);
    }
  }
  self->objc_ = savedObjc;
  self->objv_ = savedObjv;
  self->code_ = savedCode;
  return code;
}

c4_View CvTcl::WordView(Tcl_Obj* word, bool* missesRow) {
  c4_View view;
  if (missesRow != nullptr) *missesRow = false;
  if (CvView::Named(interp_, word, &view)) return view;
  CvResolvedPath* path = nullptr;
  int row = 0;
  CvGetCursor(interp_, word, &path, &row);
  if (missesRow != nullptr) *missesRow = path->MissesRow();
  return path->View();
}
