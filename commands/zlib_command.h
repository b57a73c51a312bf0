// The `zlib` command: Adler-32 and CRC-32 checksums, one-shot compression and
// decompression in the zlib stream format and in raw deflate form, and
// decompression stream commands that a script fills with input and drains of
// output.
//
//   zlib adler32|crc32 data ?start?          checksum, continuing from start
//   zlib compress|deflate data ?level?       compressed bytes
//   zlib decompress|inflate data ?bufsize?   decompressed bytes
//   zlib sdecompress|sinflate name ?ignored? creates the stream command name
//   name fill ?data?                          pending input byte count
//   name drain count                          at most count output bytes
//
// The interpreter's own zlib command is replaced; its "gzip", "gunzip",
// "stream" and "push" sub-commands, which the interpreter's library scripts
// rely on, are passed through to it.
//
// Errors leave a message in the interpreter's result and an errorCode, as
// the interpreter's own zlib command gives them: its usual argument, option
// and integer messages (TCL WRONGARGS, TCL LOOKUP INDEX, TCL VALUE NUMBER),
// "invalid buffer size" (TCL VALUE BUFFERSIZE), or the zlib library's own
// text for its code ("data error", "stream error", "buffer error", ...;
// TCL ZLIB DATA, STREAM, BUF, MEM, VERSION, NEED_DICT, or UNKNOWN code).
//
// All calls run on the thread of the interpreter they were made in; stream
// commands belong to one interpreter.
#pragma once

#include <tcl.h>

// Initialiser of the static package "zlib": creates the `zlib` command and
// provides the package at version 1.1 (after forgetting the interpreter's own
// provision of it). Returns the code of providing the package.
extern "C" int Zlib_Init(Tcl_Interp* interp);
