// The cv:: dispatcher.
#include "dispatch.h"

#include <new>
#include <stdexcept>
#include <string>

#include "binding_mutex.h"
#include "messages.h"
#include "objtypes.h"
#include "path.h"
#include "view_object.h"

const char* const CvTcl::kNames[] = {
    "cv::get",       "cv::set",     "cv::cursor", "cv::row",
    "cv::view",      "cv::file",    "cv::loop",   "cv::select",
    "cv::channel",   "cv::foreach", "cv::fetch",  "::tcl::OvrinMapDatafile",
    "cv::aggregate", nullptr,
};

namespace {

// Argument counts (the command word included) and usage texts (the
// arguments after the name) by id.
struct CvCommandRow {
  int minObjc;
  int maxObjc;  // 0: no limit
  const char* usage;
};

const CvCommandRow kCommandTable[CvTcl::kCount] = {
    {2, 0, "cursor ?prop ...?"},
    {3, 0, "cursor prop ?value prop value ...?"},
    {3, 5, "option cursorname ?...?"},
    {2, 0, "option ?cursor ...?"},
    {2, 0, "option view ?arg?"},
    {2, 6, "option ?tag ...?"},
    {3, 7, "cursor ?path first limit incr? {cmds}"},
    {2, 0, "path ?...?"},
    {3, 4, "path prop ?mode?"},
    {4, 7, "path props ?first limit incr? {cmds}"},
    {2, 6, "path ?props first limit incr?"},
    {3, 6, "tag file ?offset length?"},  // also: tag -channel chan offset length
    {4, 0, "path function prop ?criteria ...?"},
};

}  // namespace

CvTcl::~CvTcl() = default;

Tcl_Obj* CvTcl::PropertyName(const c4_Property& prop) {
  size_t id = static_cast<size_t>(prop.Id());
  if (id >= names_.size()) names_.resize(id + 1);
  if (!names_[id]) names_[id].reset(new NameEntry{prop, TclObjRef(NewText(prop.Name()))});
  return names_[id]->name.get();
}

int CvTcl::Dispatcher(ClientData clientData, Tcl_Interp* interp, int objc,
                      Tcl_Obj* const objv[]) {
  CvTcl* self = static_cast<CvTcl*>(clientData);
  if (self == nullptr || self->interp_ != interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("Initialization error in dispatcher", -1));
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

  const CvCommandRow& row = kCommandTable[self->id_];
  int code;
  if (objc < row.minObjc || (row.maxObjc > 0 && objc > row.maxObjc)) {
    self->message_ = "wrong # args: should be \"";
    self->message_ += kNames[self->id_];
    self->message_ += " ";
    self->message_ += row.usage;
    self->message_ += "\"";
    code = self->WrongArgs(self->message_.c_str());
  } else {
    CvLockGuard lock(interp);
    try {
      switch (self->id_) {
        case 0: code = self->GetCmd(); break;
        case 1: code = self->SetCmd(); break;
        case 2: code = self->CursorCmd(); break;
        case 3: code = self->RowCmd(); break;
        case 4: code = self->ViewCmd(); break;
        case 5: code = self->FileCmd(); break;
        case 6: code = self->LoopCmd(); break;
        case 7: code = self->SelectCmd(); break;
        case 8: code = self->ChannelCmd(); break;
        case 9: code = self->ForeachCmd(); break;
        case 10: code = self->FetchCmd(); break;
        case 11: code = self->MapCmd(); break;
        default: code = self->AggregateCmd(); break;
      }
    } catch (const std::bad_alloc&) {
      code = self->OutOfMemory(kNames[self->id_]);
    } catch (const std::length_error&) {
      code = self->TooLarge(kNames[self->id_]);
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
