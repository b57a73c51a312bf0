// Value conversion by type letter.
#include "values.h"

#include "core/bytes.h"
#include "core/value_ref.h"
#include "core/view.h"
#include "messages.h"

Tcl_Obj* ReadValue(c4_Cursor row, const c4_Property& prop) {
  c4_ValueRef ref(row, prop);
  switch (prop.Type()) {
    case 'S':
      return Tcl_NewStringObj(ref.GetString(), -1);
    case 'I':
      return Tcl_NewLongObj(ref.GetInt());
    case 'L':
      return Tcl_NewWideIntObj(ref.GetLong());
    case 'F':
      return Tcl_NewDoubleObj(ref.GetFloat());
    case 'D':
      return Tcl_NewDoubleObj(ref.GetDouble());
    case 'B': {
      c4_Bytes data;
      ref.GetData(data);
      // Tcl copies the bytes, so the new object does not depend on data, which goes away on
      // return.
      return Tcl_NewByteArrayObj(data.Contents(), data.Size());
    }
    case 'V':
      return Tcl_NewIntObj(ref.GetView().GetSize());
    default:
      // CvSelectQuery::TestString takes this null as a test that fails.
      return nullptr;
  }
}

// Each conversion is checked before its value is set, so a failed one stores nothing in the row.
// The error stays in interp; CvSelectQuery resets it and goes on.
int WriteValue(Tcl_Interp* interp, c4_Cursor row, const c4_Property& prop, Tcl_Obj* value) {
  c4_ValueRef ref(row, prop);
  switch (prop.Type()) {
    case 'S': {
      int length = 0;
      const char* text = Tcl_GetStringFromObj(value, &length);
      // The extra byte is the NUL that Tcl keeps after the text: "abc" is passed as 4 bytes, and
      // GetString can rely on the end mark.
      ref.SetData(c4_Bytes(text, length + 1));
      return TCL_OK;
    }
    case 'I': {
      long v = 0;
      if (Tcl_GetLongFromObj(interp, value, &v) != TCL_OK) return TCL_ERROR;
      // Where long has 64 bits, larger numbers wrap without an error: 4294967297 is stored as 1.
      ref.SetInt(static_cast<int32_t>(v));
      return TCL_OK;
    }
    case 'L': {
      Tcl_WideInt v = 0;
      if (Tcl_GetWideIntFromObj(interp, value, &v) != TCL_OK) return TCL_ERROR;
      ref.SetLong(v);
      return TCL_OK;
    }
    case 'F':
    case 'D': {
      double v = 0;
      if (Tcl_GetDoubleFromObj(interp, value, &v) != TCL_OK) return TCL_ERROR;
      // Both types parse as double and only 'F' loses precision: 0.1 reads back as about
      // 0.100000001.
      if (prop.Type() == 'F') ref.SetFloat(v); else ref.SetDouble(v);
      return TCL_OK;
    }
    case 'B': {
      int length = 0;
      const unsigned char* data = Tcl_GetByteArrayFromObj(value, &length);
      ref.SetData(c4_Bytes(data, length));
      return TCL_OK;
    }
    default:
      Tcl_SetObjResult(interp, Tcl_NewStringObj(cv_message::kUnsupportedType.text, -1));
      Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(cv_message::kUnsupportedType.code, -1));
      return TCL_ERROR;
  }
}
