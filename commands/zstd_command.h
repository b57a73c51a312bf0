// The `zstd` command: compression and decompression in the Zstandard frame
// format, one-shot and as stream commands that hold a bounded amount of
// memory whatever the size of the data passing through them.
//
//   zstd compress data ?level?       one frame (content size and checksum
//                                    recorded); level 1 to 22, or negative
//                                    for faster and larger; default 3
//   zstd decompress data ?maxsize?   the bytes of all frames in data; more
//                                    than maxsize bytes (default 256 MiB),
//                                    declared or produced, are refused
//   zstd stream compress ?level?     creates a stream command, returns its
//   zstd stream decompress           name (zstd1, zstd2, ... per interpreter)
//   name put data                    queues input (refused after finish)
//   name get ?count?                 at most count output bytes (default:
//                                    all the queued input yields now)
//   name finish                      the input is complete: a compressor
//                                    ends its frame, a decompressor reports
//                                    a frame cut short at the next get
//   name eof                         1 once the last frame is complete and
//                                    all its output has been taken
//   name close                       deletes the command (as rename does)
//   zstd pool level ?threads?        frames of many pieces compressed on
//                                    threads, taken back in order
//                                    (zstd_pool.h)
//   zstd footprint level size        the bytes one encoder at level takes
//                                    for pieces of size bytes (the
//                                    library's estimate; 0 in an executable
//                                    without an encoder), to size pools by
//
// A stream holds its queued input, the codec's window and at most count
// bytes of output per get, so a file of any size passes through it in
// pieces.
//
// Errors, each with its errorCode: the interpreter's argument, option and
// integer messages (TCL WRONGARGS, TCL LOOKUP INDEX, TCL VALUE ...);
// "invalid compression level" (ZSTD LEVEL); "invalid size limit" (ZSTD
// LIMIT); "invalid size" (ZSTD SIZE: a negative footprint size);
// "decompressed size exceeds the limit" (ZSTD TOOLARGE); "truncated
// input" (ZSTD TRUNCATED: data that ends inside a frame, or no frame at
// all); "stream is finished" (ZSTD FINISHED: put after finish);
// "insufficient memory" (ZSTD MEM); "compression is not available in this
// executable" (ZSTD NOENCODER); the library's own text for damaged data
// ("Data corruption detected", "Unknown frame descriptor", "Restored data
// doesn't match checksum", ...; ZSTD DATA).
//
// All calls run on the thread of the interpreter they were made in; stream
// commands belong to one interpreter.
#pragma once

#include <tcl.h>

// Initialiser of the static package "zstd": creates the `zstd` command and
// provides the package at version 1.0. Returns the code of providing it.
extern "C" int Zstd_Init(Tcl_Interp* interp);
