// Guarded value access for viewers.
//
// A viewer reads and writes the views beneath it by row and column.  Those
// views can change after the viewer was made (rows removed, columns added),
// and a column of one view may hold another kind of value than the viewer's
// column of the same name (a nested table against plain bytes).  These
// helpers answer "no value" instead of reading outside a view or handing a
// table address out as bytes (or bytes out as a table address), so a viewer
// never needs to trust the shape of its inputs.
#pragma once

#include "core/bytes.h"
#include "core/property.h"
#include "core/view.h"

// Whether a value typed `a` can be read or stored as type `b`: nested tables
// (V) only as nested tables.
bool c4_SameValueKind(char a, char b);

// Fills buf with (row, column) of view and returns true; false when the row
// or column is not there or holds another kind of value than `type`.  buf
// refers to the value without copying it (valid until the next read of that
// column or of the view's scratch buffer).
bool c4_ReadColumn(const c4_View& view, int row, int column, char type, c4_Bytes& buf);
// As c4_ReadColumn, for the column of view that has prop's id.
bool c4_ReadProperty(const c4_View& view, int row, const c4_Property& prop, c4_Bytes& buf);

// Writes value into (row, column) of view; false (nothing written) when the
// row or column is not there or holds another kind of value than `type`.
bool c4_WriteColumn(const c4_View& view, int row, int column, char type, const c4_Bytes& value);
// As c4_WriteColumn, for the column of view that has prop's id (never adds
// a column).
bool c4_WriteProperty(const c4_View& view, int row, const c4_Property& prop,
                      const c4_Bytes& value);

// A view without rows holding first's properties, then each property of
// second that first lacks (by id), in order: the columns of a viewer that
// combines two views side by side.
c4_View c4_MergedTemplate(const c4_View& first, const c4_View& second);
