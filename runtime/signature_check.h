// The start-up check of an installer's signature, and the machine's trust.
//
// The pre-init script calls
//
//   ::tcl::OvrinVerifySignature CHANNEL DATAFILE-START
//
// once it has found the payload's datafile and before any of the payload's
// code (boot.tcl, main.tcl) runs.  CHANNEL is the installer, open for
// reading: the one descriptor that the datafile's search, this check and
// the payload's mapping all use, so that the bytes checked are the bytes
// mapped even when the installer's name is given to another file meanwhile.
// The command decides, from the installer's own signature slot
// (installer_signature.h) and from what the user and the machine ask for:
//
//   - "--verify-key KEY" or "--verify-key=KEY" in argv (removed from argv
//     and argc, so the payload never sees it; repeatable) and the
//     environment variable OVRIN_VERIFY_KEY: KEY is a minisign public key,
//     its base64 line or the name of its file.  The installer must be
//     signed by one of these keys.
//   - otherwise the trust directories /etc/ovrin/trusted-keys and
//     $HOME/.config/ovrin/trusted-keys: when they hold "*.pub" files, the
//     installer must be signed by one of those keys, unless
//     OVRIN_ALLOW_UNTRUSTED is "1".  OVRIN_TEST_TRUST_DIRS (directories
//     separated by ":") replaces the two, for tests only.
//   - otherwise an unsigned installer runs as before.
//
// A signed installer's signature is always checked, whatever the trust: a
// signature that does not match, or a damaged slot, ends the process.
// Whenever the check refuses the installer it writes one line to stderr
// saying what failed and exits with status 1; the command returns only when
// the installer may run, and then sets
//
//   ::ovrin::signer       the signing key's id (16 hex digits), "" when the
//                         installer is not signed
//   ::ovrin::signerTrust  "required" (signed by a --verify-key or
//                         OVRIN_VERIFY_KEY key), "trusted" (by a key of a
//                         trust directory), "unknown" (by a key this run
//                         was not told to trust), "" when not signed
//
// An unsigned installer costs next to nothing: its slot is read from
// memory, the installer is not opened again, and the trust directories are
// looked up once.
#pragma once

#include <tcl.h>

// Creates ::tcl::OvrinVerifySignature in interp.
void OvrinCreateSignatureCheck(Tcl_Interp* interp);
