// CvTclStream.
#include "tcl_stream.h"

int CvTclStream::Read(void* buffer, int length) {
  return Tcl_Read(channel_, static_cast<char*>(buffer), length);
}

bool CvTclStream::Write(const void* buffer, int length) {
  // Tcl_Write gives -1 on error, so a write of zero bytes still succeeds.
  return Tcl_Write(channel_, static_cast<const char*>(buffer), length) >= 0;
}
