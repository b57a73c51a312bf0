// rechan: channels whose every operation is carried out by a script command.
//
//   rechan command mode
//
// creates a channel named "rechanN" (N from a process-wide counter, first 1)
// whose mode is the access mask mode (readable 2, writable 4, both 6; other
// bits are ignored).  It starts unbuffered and non-blocking.  Each channel
// operation evaluates, at global level in the creating interpreter,
//
//   {*}command read  name count          -> at most count bytes; empty is EOF
//   {*}command write name bytes          -> bytes accepted, 0..length of bytes
//   {*}command seek  name offset whence  -> new position >= 0 (whence 0, 1, 2)
//   {*}command close name                -> ignored
//
// with the interpreter's result saved and restored around the call.  A script
// error or any other answer makes the operation fail with EBADF.  A write
// answer of 0 means "not now": the bytes stay queued and are offered again on
// the polling timer.  A script that closes the channel from inside one of
// these calls detaches it at once; the channel is closed (and "close" called)
// when the event loop is next idle.  Once the creating interpreter is
// deleted, a channel shared elsewhere fails every operation with EBADF.
//
// The channel has no operating-system handle; readiness for fileevent is
// simulated by a 5 ms polling timer while events are watched.
//
// Threads: a channel is used only from the thread of the interpreter that
// created it; the name counter is the only state shared between threads.

#pragma once

#include <tcl.h>

// Creates the command "rechan" in interp and provides the package "rechan"
// version "1.0".  Returns TCL_OK, or TCL_ERROR with a message in interp when
// the interpreter is older than Tcl 8.4 or the package cannot be provided.
extern "C" int Rechan_Init(Tcl_Interp* interp);
