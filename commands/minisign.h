// minisign: public keys and signature files in minisign's text formats, and
// Ed25519 verification of what they sign.  No Tcl here; the installer
// signature (installer_signature.h), the runtime's start-up check and the
// ovrin::sign command build on it.
//
// A public key file is two lines:
//
//   untrusted comment: minisign public key 0123456789ABCDEF
//   base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )
//
// The key id is printed as the 16 upper-case hex digits of its eight bytes
// read as a little-endian number (minisign's own comments drop leading
// zeros; only the key line counts).  A bare base64
// line, as minisign's -P takes it, is accepted too.
//
// A signature file is four lines:
//
//   untrusted comment: TEXT
//   base64( algorithm (2) | key id (8) | Ed25519 signature (64) )
//   trusted comment: TEXT
//   base64( Ed25519 signature of (the signature above | TEXT of line 3) )
//
// Algorithm "Ed" signs the file's bytes themselves (the legacy form), "ED"
// the BLAKE2b-512 of them (prehashed, minisign's default since 0.10).
// Both are verified; only "ED" is written.
//
// Every function reports failure by its return value and a message for the
// user in *error; nothing is thrown.  All are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace minisign {

constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSecretKeySize = 64;  // seed then public key, as libsodium keeps it
constexpr size_t kSignatureSize = 64;
constexpr size_t kHashSize = 64;  // BLAKE2b-512 of prehashed signatures

// The two-byte algorithm names.
constexpr char kAlgorithmEd25519[] = "Ed";    // keys, legacy signatures
constexpr char kAlgorithmPrehashed[] = "ED";  // BLAKE2b-512 prehashed

constexpr char kUntrustedPrefix[] = "untrusted comment: ";
constexpr char kTrustedPrefix[] = "trusted comment: ";

struct PublicKey {
  uint8_t keyId[kKeyIdSize];
  uint8_t key[kPublicKeySize];
};

struct Signature {
  bool prehashed;  // "ED" rather than "Ed"
  uint8_t keyId[kKeyIdSize];
  uint8_t signature[kSignatureSize];
  std::string trustedComment;  // the text after "trusted comment: "
  uint8_t globalSignature[kSignatureSize];
};

// The key id as 16 upper-case hex digits.
std::string KeyIdText(const uint8_t keyId[kKeyIdSize]);

// Whether two keys are the same (key id and key bytes).
bool SameKey(const PublicKey& a, const PublicKey& b);

// Standard base64 with padding.  Decode accepts exactly that (no white
// space inside) and fails on anything else.
std::string Base64Encode(const uint8_t* data, size_t size);
bool Base64Decode(const std::string& text, std::string* out);

// The lines of text without their line ends (LF or CRLF); empty lines at
// the end are dropped.
bool SplitLines(const std::string& text, std::string lines[], size_t max, size_t* count);

// Parses a public key file's text (or a bare base64 key).  Fails with a
// message that says what is wrong.
bool ParsePublicKey(const std::string& text, PublicKey* key, std::string* error);

// The public key as its base64 line, and as a whole key file.
std::string PublicKeyBase64(const PublicKey& key);
std::string PublicKeyFile(const PublicKey& key);

// Parses a signature file's text.
bool ParseSignature(const std::string& text, Signature* sig, std::string* error);

// The text of a signature file.
std::string SignatureFile(const Signature& sig, const std::string& untrustedComment);

// Checks sig against key: the key ids must agree, the signature must sign
// message (the file's bytes for "Ed", their BLAKE2b-512 for "ED", which the
// caller passes as message), and the global signature the trusted comment.
bool VerifySignature(const PublicKey& key, const Signature& sig, const uint8_t* message,
                     size_t messageSize, std::string* error);

// Ed25519 check of a detached signature over message.
bool VerifyDetached(const uint8_t publicKey[kPublicKeySize],
                    const uint8_t signature[kSignatureSize], const uint8_t* message,
                    size_t messageSize);

}  // namespace minisign
