// minisign_secret: secret key files in minisign's format, key generation and
// signing.  Kept apart from minisign.h so that an executable which only
// verifies (the installer runtime) carries none of it, nor scrypt.
//
// A secret key file is two lines:
//
//   untrusted comment: TEXT
//   base64 of 158 bytes:
//     "Ed"                 signature algorithm
//     "Sc" or 0x00 0x00    key derivation: scrypt, or none (minisign -W)
//     "B2"                 checksum algorithm: BLAKE2b-256
//     salt (32)            scrypt's salt
//     opslimit (8, LE)     scrypt's operations limit
//     memlimit (8, LE)     scrypt's memory limit
//     key id (8) | secret key (64) | checksum (32)
//
// With scrypt, the last 104 bytes are XORed with as many bytes that scrypt
// derives from the password, salt and limits (libsodium's
// crypto_pwhash_scryptsalsa208sha256, which turns the limits into N, r and
// p).  The checksum is the BLAKE2b-256 of "Ed" | key id | secret key; an
// unprotected key written by minisign -W carries zeros there, and so does
// one written here.
//
// The caller owns every buffer; failures come back as false with a message
// in *error.  Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "minisign.h"

namespace minisign {

struct SecretKey {
  uint8_t keyId[kKeyIdSize];
  uint8_t key[kSecretKeySize];  // seed (32) then public key (32)
  // Wipes the key bytes when it goes.
  ~SecretKey();
};

// scrypt limits of new protected keys: minisign's own (about 1 GB of memory
// and a second or two), so that either tool opens the other's keys alike.
constexpr uint64_t kNewKeyOpsLimit = 33554432;
constexpr uint64_t kNewKeyMemLimit = 1073741824;

// The most a key file may ask scrypt for: a damaged or hostile file must
// not make the tool allocate without bound.
constexpr uint64_t kMaxOpsLimit = uint64_t{1} << 36;
constexpr uint64_t kMaxMemLimit = uint64_t{4} << 30;

// Whether text is a secret key file and, when it is, whether it is
// password-protected.  Fails on anything that is not one.
bool SecretKeyIsProtected(const std::string& text, bool* isProtected, std::string* error);

// Opens a secret key file's text with password (ignored for an unprotected
// key).  Fails on a wrong password (the checksum does not match) and on
// a key whose halves disagree.
bool OpenSecretKey(const std::string& text, const std::string& password, SecretKey* key,
                   std::string* error);

// The public half of key.
PublicKey PublicHalf(const SecretKey& key);

// Makes a new key pair with a random key id.  An empty password writes an
// unprotected secret key.  Returns the two files' texts.
bool GenerateKeyPair(const std::string& password, std::string* publicFile, std::string* secretFile,
                     std::string* error);

// Ed25519 signature of message by key.
void SignDetached(const SecretKey& key, const uint8_t* message, size_t messageSize,
                  uint8_t signature[kSignatureSize]);

// A prehashed ("ED") signature of the bytes whose BLAKE2b-512 is hash,
// with its trusted comment and global signature.
Signature SignPrehashed(const SecretKey& key, const uint8_t hash[kHashSize],
                        const std::string& trustedComment);

}  // namespace minisign
