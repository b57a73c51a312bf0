// The script object types "cvCursor" and "cvProperty".
//
// Scripts address rows and properties by text.  To avoid parsing the same
// text on every command, the resolution is cached inside the script value:
//
//   cvCursor    a row index (-1 when the text names no row) and a
//               CvResolvedPath, on which the value holds one reference.
//               The string form is regenerated from the path's text and the
//               row: "db.people!3".
//   cvProperty  the property a name stands for in one view's sequence (and
//               in the current generation, so layout changes are seen).
//               The string form is always the script's own text.
//
// Every operation on cursor values takes the binding lock (binding_mutex.h).
#pragma once

#include <tcl.h>

#include "core/property.h"
#include "core/view.h"

class CvResolvedPath;

// Registers both types with the interpreter library (once per process is
// enough; repeating it is harmless).
void CvRegisterObjTypes();

// A new cursor value on path (taking over the caller's reference) with the
// given row; its string form is made when first needed.
Tcl_Obj* CvNewCursorObj(CvResolvedPath* path, int row);

// The path and row a value stands for, converting the value when it is not
// a current cursor of interp's workspace.  The path stays owned by the value.
// REQUIRES: interp has loaded Cv4tcl; the lock is held.
void CvGetCursor(Tcl_Interp* interp, Tcl_Obj* value, CvResolvedPath** path, int* row);

// Whether value is a cursor whose path is current (not stale), so that
// setting its row needs no resolution.
bool CvIsCurrentCursor(Tcl_Obj* value);

// Sets the row of an unshared cursor value (converting it first) and drops
// its string form.
void CvSetCursorRow(Tcl_Interp* interp, Tcl_Obj* value, int row);

// The property that value names for view: "name:T" gives type T; a bare
// name takes the type of the view's property of that name, else "S".
c4_Property PropertyOf(Tcl_Obj* value, const c4_View& view);
