// The compressing pool of the `zstd` command ("zstd pool"): pieces of data
// compressed as independent frames on threads, their frames taken back in
// the order the pieces were given, so that what is written from them is the
// same bytes whatever the thread count.
//
//   zstd pool level ?threads?   creates a pool command (threads: 0, the
//                               default, one per core); returns its name
//   name put data               queues a copy of data for compression
//   name get                    the frame of the oldest piece not yet taken
//                               (waiting for it), the bytes `zstd compress
//                               data level` gives
//   name pending                how many pieces were put and not taken
//   name close                  deletes the command (as rename does); its
//                               threads end once their pieces are done
//
// Memory is what the caller lets wait (each piece and its frame until get)
// plus one compression context per thread; the caller bounds it by taking
// frames before putting more.  In an executable without zstd's encoder the
// pool is refused with "compression is not available in this executable".
// A pool belongs to the interpreter that made it; only its threads compress.
#pragma once

#include <tcl.h>

// "zstd pool ...": objv[0] is "zstd", objv[1] "pool".
int ZstdPoolCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
