// ovrin::install: the Tcl face of the install engine (install_engine.h),
// created with ovrin::fs by the package "Ovrinfs".
//
//   ovrin::install begin PARENT TAIL ?-allow-unsafe BOOLEAN?
//       opens PARENT (an existing directory, absolute), checks it and the
//       target PARENT/TAIL, recovers leftovers of earlier installs into it
//       and makes the work directory; returns a session command.
//   ovrin::install check PARENT TAIL ?-allow-unsafe BOOLEAN?
//       the checks of begin on PARENT and the target, changing nothing.
//   ovrin::install recover PARENT TAIL
//       recovers the leftovers only; returns how many there were.
//
// A session (paths REL are relative to the target, "/"-separated plain
// names; META is MODE MTIME UID GID, where an empty MTIME, UID or GID is
// left alone):
//   S existing               1 when the target was a directory already
//   S work                   the work directory's path
//   S lookup REL             what is at REL in the target, links not
//                            followed: "", file, directory, link or other
//   S mkdir REL              a directory of the new tree
//   S create REL             a new file of the new tree; returns its number
//   S write FILE OFFSET BYTES  writes the byte array BYTES at OFFSET (runs of
//                            zeros become holes)
//   S finish FILE SIZE META  sets the file's length and metadata, closes it
//   S link REL TEXT META     a symbolic link holding TEXT (MODE ignored)
//   S dirmeta REL META       metadata of a directory of the new tree
//   S commit                 a new target: moves the tree into place
//   S merge MOVES DIRS       an existing target: moves each REL of MOVES in,
//                            then gives each {REL MODE MTIME UID GID} of DIRS
//                            its metadata; all or nothing
//   S upgrade MOVES DIRS REMOVES RMDIRS STASH
//                            an upgrade (install_engine.h's CommitUpgrade):
//                            merge's MOVES and DIRS, then the files and
//                            links REMOVES and the empty directories RMDIRS
//                            (deepest first) removed; what was replaced or
//                            removed kept in STASH (a REL) for restore
//   S restore STASH          puts back what the upgrade kept in STASH
//                            replaced or removed; all or nothing
//   S close                  removes the work directory and the session
//   S extract CHAN ENTRIES BLOCKS ?-threads N? ?-progress CMD? ?-digests B?
//           ?-all B?
//                            writes ENTRIES (install order, parents first)
//                            in one pass (install_extract.h): pieces are
//                            read with pread from the file open on CHAN,
//                            unpacked and checked on N threads (0, the
//                            default: one per core), CMD called with each
//                            entry's REL and byte count once written, in
//                            order.  An entry is {dir REL},
//                            {link REL TEXT META} or
//                            {file REL META SIZE SOURCE}, SOURCE one of
//                              {block B OFFSET CRC}  bytes of BLOCKS' B-th
//                                                    (from 0)
//                              {chunks PIECES}       pieces in order
//                              {corrupt}             known damaged
//                            and a piece {POS STORED SIZE METHOD CRC DIGEST}
//                            (POS in the file), {data STORED SIZE METHOD CRC
//                            DIGEST} (stored bytes given) or {bytes BYTES}
//                            (checked already).  With -digests every piece
//                            must match its 32-byte DIGEST too.  Returns
//                            the RELs of the corrupt files ({} when all was
//                            written): all of them with -all 1 (the
//                            default), else the first.  While it runs the
//                            session takes close only.
//
// A failed step raises "cannot WHAT PATH: REASON", PATH the target's path
// joined with REL, with the error code {OVRIN POSIX ENAME REASON} (or
// {OVRIN UNSAFE} for a parent or target another user may change, {OVRIN}
// for other refusals).  Argument errors use the interpreter's usual
// messages.  Deleting a session's command removes its work directory.
#pragma once

#include <tcl.h>

// Creates ovrin::install in interp.
int OvrinInstall_Init(Tcl_Interp* interp);
