// Package initialisation of Cv4tcl.
#include "cv4tcl.h"

#include <memory>
#include <string>
#include <utility>

#include "binding_mutex.h"
#include "dispatch.h"
#include "objtypes.h"
#include "workspace.h"

namespace {

// Runs in the workspace's own thread when that thread finalises (for the
// main thread: at process exit). A process-wide exit handler would run in
// the exiting thread and delete other threads' workspaces while those
// threads may still be deleting their interpreters.
void DeleteWorkspaceAtExit(ClientData clientData) {
  CvWorkspace* workspace = static_cast<CvWorkspace*>(clientData);
  CvLockGuard lock(workspace->Interp());
  delete workspace;
}

void DeleteWorkspaceWithInterp(ClientData clientData, Tcl_Interp*) {
  Tcl_DeleteThreadExitHandler(DeleteWorkspaceAtExit, clientData);
  DeleteWorkspaceAtExit(clientData);
}

}  // namespace

extern "C" int Cv4tcl_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.1", 0) == nullptr) return TCL_ERROR;
  CvLockGuard lock(interp);
  CvWorkspace* workspace = CvWorkspace::Of(interp);
  if (workspace == nullptr) {
    CvRegisterObjTypes();
    workspace = new CvWorkspace(interp);
    Tcl_SetAssocData(interp, "cv4tcl", DeleteWorkspaceWithInterp, workspace);
    Tcl_CreateThreadExitHandler(DeleteWorkspaceAtExit, workspace);
  }
  for (int id = 0; id < CvTcl::kCount; ++id) {
    auto command = std::make_unique<CvTcl>(interp, id, workspace);
    Tcl_CreateObjCommand(interp, CvTcl::kCommands[id].name, CvTcl::Dispatcher, command.get(),
                         nullptr);
    workspace->AddCommand(std::move(command));
  }
  return Tcl_PkgProvide(interp, "Cv4tcl", "2.4.9.7");
}
