// ovrin::sign: minisign keys and signatures, and installer signatures, for
// the packing tool.  Only the test shell (ovrin-tclsh) offers it: the
// installer runtime checks signatures in C at start-up and needs none of
// this, nor the code that makes keys and signs.
//
//   ovrin::sign keygen ?PASSWORD?
//       a new key pair: {PUBLIC-FILE SECRET-FILE KEYID}, the texts of the
//       two files; without a password (or with "") the secret key is not
//       protected
//   ovrin::sign keyinfo TEXT
//       what TEXT is: {type public keyid ID key BASE64} for a public key,
//       {type secret protected 0|1} for a secret key; an error otherwise
//   ovrin::sign unlock SECRET-FILE-TEXT ?PASSWORD?
//       the opened secret key, a byte array the commands below take as KEY
//   ovrin::sign publickey KEY
//       the public key file's text for KEY
//   ovrin::sign installer PATH RUNTIME-LENGTH DATAFILE-START KEY
//       signs the installer PATH in place (installer_signature.h); returns
//       the key id
//   ovrin::sign check PATH DATAFILE-START
//       checks the installer's own signature against the key it names:
//       {status unsigned|valid|mismatch|damaged|unreadable keyid ID
//       key BASE64 detail TEXT}
//   ovrin::sign detached PATH KEY TRUSTED-COMMENT
//       the text of a prehashed minisign signature file of PATH
//   ovrin::sign verifydetached PATH SIGNATURE-TEXT PUBLIC-KEY-TEXT
//       checks a minisign signature (legacy or prehashed) of PATH:
//       {keyid ID trusted COMMENT prehashed 0|1}
//
// Errors carry the error code {OVRIN SIGN} and a message for the user.
#pragma once

#include <tcl.h>

// Initialiser of the static package "Ovrinsign": creates ovrin::sign and
// provides the package at version 1.0.
extern "C" int Ovrinsign_Init(Tcl_Interp* interp);
