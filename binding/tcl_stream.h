// CvTclStream: a datafile stream over an interpreter channel.
//
// cv::file load and save serialise a whole storage through it, and the
// runtime's boot loads its payload through it from a reflected channel.
// The stream never opens, configures or closes the channel: callers put it
// into binary translation first.  No translation or buffering of its own.
#pragma once

#include <tcl.h>

#include "persist/stream.h"

class CvTclStream : public c4_Stream {
 public:
  explicit CvTclStream(Tcl_Channel channel) : channel_(channel) {}

  // Up to length bytes from the channel: the count read, 0 at end of
  // input, -1 on error.
  int Read(void* buffer, int length) override;
  // True when the channel write reported no error.
  bool Write(const void* buffer, int length) override;

 private:
  Tcl_Channel channel_;  // not owned
};
