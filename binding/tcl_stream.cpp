// c4_TclStream.
#include "tcl_stream.h"

int c4_TclStream::Read(void* buffer, int length) {
  return Tcl_Read(channel_, static_cast<char*>(buffer), length);
}

bool c4_TclStream::Write(const void* buffer, int length) {
  // Tcl_Write returns the bytes taken or -1, so a write of zero bytes succeeds.
  return Tcl_Write(channel_, static_cast<const char*>(buffer), length) >= 0;
}
