// Guarded value access for viewers.
#include "views/viewer_access.h"

#include "core/handler.h"
#include "core/sequence.h"

// Equal when both are 'V' or neither is: 'I' with 'S' passes, 'V' with 'B' does not. Plain types
// are not told apart.
bool c4_SameValueKind(char a, char b) { return (a == 'V') == (b == 'V'); }

bool c4_ReadColumn(const c4_View& view, int row, int column, char type, c4_Bytes& buf) {
  if (row < 0 || row >= view.GetSize()) return false;
  // Must precede NthProperty, which would otherwise get an index outside the view. It also catches
  // the negative index FindProperty gives for a missing property.
  if (column < 0 || column >= view.NumProperties()) return false;
  if (!c4_SameValueKind(view.NthProperty(column).Type(), type)) return false;
  return view.GetItem(row, column, buf);
}

bool c4_ReadProperty(const c4_View& view, int row, const c4_Property& prop, c4_Bytes& buf) {
  return c4_ReadColumn(view, row, view.FindProperty(prop.Id()), prop.Type(), buf);
}

bool c4_WriteColumn(const c4_View& view, int row, int column, char type, const c4_Bytes& value) {
  if (row < 0 || row >= view.GetSize()) return false;
  if (column < 0 || column >= view.NumProperties()) return false;
  if (!c4_SameValueKind(view.NthProperty(column).Type(), type)) return false;
  // SetItem reports nothing here; true means that the checks above passed.
  view.SetItem(row, column, value);
  return true;
}

bool c4_WriteProperty(const c4_View& view, int row, const c4_Property& prop,
                      const c4_Bytes& value) {
  return c4_WriteColumn(view, row, view.FindProperty(prop.Id()), prop.Type(), value);
}

c4_View c4_MergedTemplate(const c4_View& first, const c4_View& second) {
  c4_View result = first.Clone();
  int n = second.NumProperties();
  for (int i = 0; i < n; ++i) {
    c4_Property prop = second.NthProperty(i);
    // The search is in the growing result, so a property is added once at most: a, b with b, c
    // gives a, b, c.
    if (result.FindProperty(prop.Id()) < 0) result.AddProperty(prop);
  }
  return result;
}
