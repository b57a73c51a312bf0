// ovrin::fs: the few file-system and process calls that installers need and
// Tcl's own commands do not offer.
//
//   ovrin::fs free PATH              bytes available to this user on the
//                                    file system holding PATH
//   ovrin::fs lutime PATH SECONDS    sets access and modification time of
//                                    PATH itself (a symbolic link is not
//                                    followed)
//   ovrin::fs lchown PATH UID GID    sets owner and group of PATH itself
//   ovrin::fs symlink TEXT PATH      creates the symbolic link PATH holding
//                                    TEXT as it is (it need not resolve)
//   ovrin::fs rename FROM TO         rename(2): replaces a file or link TO,
//                                    never moves FROM into a directory TO
//   ovrin::fs mount PATH             the flags of the file system holding
//                                    PATH among "readonly" and "noexec"
//   ovrin::fs system                 a dict of what this runtime is and
//                                    runs on: version (the runtime's),
//                                    arch (what it is built for), glibc-floor
//                                    (the oldest glibc it runs on) and
//                                    glibc (the machine's)
//   ovrin::fs signals ?SCRIPT?       on SIGINT or SIGTERM, evaluates SCRIPT
//                                    with the signal's name (INT, TERM)
//                                    appended, at global level, as soon as
//                                    the interpreter reaches a safe point;
//                                    an empty SCRIPT restores the default
//                                    actions.  Returns the script in force.
//
// Failures of the system calls raise the POSIX error code and the message
// 'PATH: REASON' (REASON as the C library words it); argument errors use
// the interpreter's usual messages and "expected integer but got ...".
//
// Signals are per process: the latest interpreter to call "signals" with a
// script receives them; deleting it restores the default actions.
#pragma once

#include <tcl.h>

// Initialiser of the static package "Ovrinfs": creates ovrin::fs and
// ovrin::install (install_command.h) and provides the package at version 1.0.
extern "C" int Ovrinfs_Init(Tcl_Interp* interp);
