// c4_FormatVisitor: work on a stored table's handlers that depends on their
// value format, done by a layer above the core.
//
// The handlers of a stored table are formats: c4_FormatX and the classes
// derived from it (format_numeric.h), c4_FormatB and c4_FormatS
// (format_bytes.h), c4_FormatV (format_view.h).  c4_Handler::Accept calls the
// member of the visitor for the handler's format; a handler that is no
// format calls none.  Persistence saves and reads the formats' columns this
// way (persist/format_io.h), so the core needs nothing of it and links on
// its own; the byte formats only name its c4_FormatIO as a friend, which
// works on their columns.
#pragma once

class c4_FormatB;
class c4_FormatV;
class c4_FormatX;

class c4_FormatVisitor {
 public:
  // I, L, F and D.
  virtual void Numeric(c4_FormatX& format) = 0;
  // B and S.
  virtual void Bytes(c4_FormatB& format) = 0;
  // V: nested tables.
  virtual void Nested(c4_FormatV& format) = 0;

 protected:
  ~c4_FormatVisitor() = default;
};
