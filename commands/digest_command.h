// The `ovrin::digest` command: BLAKE2b-256 digests (32 bytes, unkeyed, as
// `b2sum -l 256` computes them) of byte strings, at once or as a stream.
//
//   ovrin::digest bytes DATA    the 32-byte digest of DATA
//   ovrin::digest stream        creates a stream command, returns its name
//                               (ovrin::digest1, ovrin::digest2, ... per
//                               interpreter)
//   NAME put DATA               adds DATA to the stream's input
//   NAME get                    the 32-byte digest of all input put so far
//                               (the stream goes on; more may be put)
//   NAME close                  deletes the command (as rename does)
//
// DATA is taken as bytes: a byte array, or a string whose characters are all
// at most \xFF (each then one byte).  A string with a wider character is
// refused rather than cut to its low bytes, since a digest of other bytes
// than the caller meant would check nothing.
//
// Errors: the interpreter's argument and subcommand messages; "expected
// bytes but got a character above \xFF" (errorCode OVRIN DIGEST BYTES).
//
// The digest is libsodium's BLAKE2b (crypto_generichash_blake2b), linked
// statically; only the hash and what it needs are taken from the library.
#pragma once

#include <tcl.h>

// Initialiser of the static package "Ovrindigest": creates ovrin::digest and
// provides the package at version 1.0.
extern "C" int Ovrindigest_Init(Tcl_Interp* interp);
