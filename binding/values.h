// Conversion of property values between the engine and script values, by
// the property's type letter:
//
//   S  string (text up to its terminating NUL)   stored with its NUL
//   I  integer (32-bit)                           low 32 bits of a long
//   L  wide integer (64-bit)
//   F  double, stored as single precision
//   D  double
//   B  byte array
//   V  read only: the number of rows of the subview
//
// Reads of a property the row lacks give the type's default.
#pragma once

#include <tcl.h>

#include "core/cursor.h"
#include "core/property.h"

// The property's value in the row as a new script value; null for a type
// letter without conversion ("unsupported property type").
Tcl_Obj* ReadValue(c4_Cursor row, const c4_Property& prop);

// Converts value and stores it in the row.  Returns TCL_OK; the library's
// conversion error (message in interp's result); or TCL_ERROR with
// "unsupported property type" for other type letters ("V" included).
int WriteValue(Tcl_Interp* interp, c4_Cursor row, const c4_Property& prop, Tcl_Obj* value);
