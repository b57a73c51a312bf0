// Opening a shared library from bytes the process holds, never from a path
// on the machine: the way the runtime loads the libraries it carries
// (tclvfs inside itself, Tk inside a payload).
//
// The bytes go into an anonymous memory file (memfd_create, close-on-exec)
// which dlopen opens through its /proc/self/fd path.  Where the kernel
// refuses the memory file or dlopen fails on it (no /proc, for one), they go
// to a private temporary file instead: created with O_EXCL, O_NOFOLLOW and
// mode 0700 in $TMPDIR, or /tmp when that is unset, and unlinked right after
// dlopen.  The mapping dlopen makes outlives both.
//
// The libraries are opened RTLD_NOW | RTLD_LOCAL, so a missing dependency
// or symbol version is found here, in the returned reason, and not later.

#pragma once

#include <cstddef>
#include <string>

// Writes the library's bytes to the descriptor; on failure returns false
// with *why saying what failed.  context is the caller's.
using OvrinLibraryWriter = bool (*)(void* context, int fd, std::string* why);

// Opens the library that write (given context) produces.  name labels the memory file and
// the temporary file.  A non-empty environment variable refuseVariable (a
// test-only switch; may be null) makes the memory file count as refused.
// Returns the dlopen handle, or null with *why naming each attempt's system
// error or dlerror text ("memory file: ...; temporary file: ...").
void* OvrinOpenLibraryFromBytes(const char* name, const char* refuseVariable,
                                OvrinLibraryWriter write, void* context, std::string* why);

// As OvrinOpenLibraryFromBytes, then finds the symbol initSymbol (a Tcl
// package initialiser) in it.  Returns it, or null with *why saying what
// failed; the library is closed again when it lacks the symbol.
void* OvrinOpenInitFromBytes(const char* name, const char* refuseVariable,
                             OvrinLibraryWriter write, void* context, const char* initSymbol,
                             std::string* why);

// Writes all of n bytes at to fd; on failure *why says so.
bool OvrinWriteAll(int fd, const unsigned char* at, std::size_t n, std::string* why);

// The last dlopen or dlsym failure, prefixed with "dlopen: ".
std::string OvrinDlErrorText();
