// minisign secret keys, key generation and signing: see minisign_secret.h.

#include "minisign_secret.h"

#include <sodium.h>

#include <cstring>

#include "blake2b.h"

namespace minisign {

namespace {

// Byte layout of the decoded secret key line.
constexpr size_t kSaltSize = 32;
constexpr size_t kChecksumSize = 32;
constexpr size_t kAlgorithmsEnd = 6;
// The offsets chain from here: salt at 6, operations limit at 38, memory limit at 46, protected
// part at 54. That part is 8 + 64 + 32 = 104 bytes, which ends the line at 158.
constexpr size_t kSaltAt = kAlgorithmsEnd;
constexpr size_t kOpsAt = kSaltAt + kSaltSize;
constexpr size_t kMemAt = kOpsAt + 8;
constexpr size_t kProtectedAt = kMemAt + 8;  // key id, key and checksum
constexpr size_t kProtectedSize = kKeyIdSize + kSecretKeySize + kChecksumSize;
constexpr size_t kSecretLineSize = kProtectedAt + kProtectedSize;

constexpr char kKdfScrypt[] = "Sc";
constexpr char kChecksumBlake2b[] = "B2";

// Starts at p[7], the most significant byte, so host byte order and alignment do not matter: 00 00
// 00 02 00 00 00 00 reads as 33554432.
uint64_t ReadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// libsodium's functions that need it are safe once it is initialised;
// initialising again is harmless.
bool InitSodium(std::string* error) {
  if (sodium_init() < 0) {
    *error = "the crypto library cannot be initialised";
    return false;
  }
  return true;
}

// Works on the plain key, so OpenSecretKey calls it after undoing the XOR and GenerateKeyPair
// before applying it.
void Checksum(const uint8_t keyId[kKeyIdSize], const uint8_t key[kSecretKeySize],
              uint8_t out[kChecksumSize]) {
  Blake2b state(kChecksumSize);
  state.Update(reinterpret_cast<const uint8_t*>(kAlgorithmEd25519), 2);
  state.Update(keyId, kKeyIdSize);
  state.Update(key, kSecretKeySize);
  state.Final(out);
}

// The key stream scrypt derives from password for the protected bytes.
bool DeriveStream(const std::string& password, const uint8_t* salt, uint64_t ops, uint64_t mem,
                  uint8_t stream[kProtectedSize], std::string* error) {
  // When a key is opened these limits come straight from its file, so they are checked before
  // scrypt allocates anything. Values equal to the maximum pass.
  if (ops > kMaxOpsLimit || mem > kMaxMemLimit) {
    *error = "the secret key asks scrypt for more work or memory than this tool allows";
    return false;
  }
  if (crypto_pwhash_scryptsalsa208sha256(stream, kProtectedSize, password.data(), password.size(),
                                         salt, ops, static_cast<size_t>(mem)) != 0) {
    *error = "scrypt failed (not enough memory?)";
    return false;
  }
  return true;
}

// The decoded bytes of a secret key file.
bool DecodeSecretFile(const std::string& text, std::string* bytes, std::string* error) {
  std::string lines[2];
  size_t n = 0;
  // A first line shorter than the prefix simply compares unequal; compare at position 0 does not
  // throw.
  if (!SplitLines(text, lines, 2, &n) || n != 2 ||
      lines[0].compare(0, std::strlen(kUntrustedPrefix), kUntrustedPrefix) != 0) {
    *error = "not a minisign secret key: expected a comment line and a key line";
    return false;
  }
  // The size test must precede the field checks below: they use fixed offsets, and OpenSecretKey
  // copies exactly this many bytes.
  if (!Base64Decode(lines[1], bytes) || bytes->size() != kSecretLineSize) {
    *error = "not a minisign secret key: the key line is not the base64 of 158 bytes";
    return false;
  }
  if (bytes->compare(0, 2, kAlgorithmEd25519) != 0 || bytes->compare(4, 2, kChecksumBlake2b) != 0) {
    *error = "not a minisign secret key: unknown algorithm";
    return false;
  }
  // The two zero bytes need an explicit length, because a literal of zeros would be taken as an
  // empty C string.
  if (bytes->compare(2, 2, kKdfScrypt) != 0 && bytes->compare(2, 2, std::string(2, '\0')) != 0) {
    *error = "not a minisign secret key: unknown key derivation";
    return false;
  }
  return true;
}

}  // namespace

// Unlike a plain memset, sodium_memzero is not optimised away when the memory is about to die.
SecretKey::~SecretKey() { sodium_memzero(key, sizeof key); }

// Checks only the layout and the algorithm names, not the checksum or the key halves, so success
// does not mean the key will open. On failure *isProtected is left unset.
bool SecretKeyIsProtected(const std::string& text, bool* isProtected, std::string* error) {
  std::string bytes;
  if (!DecodeSecretFile(text, &bytes, error)) return false;
  *isProtected = bytes.compare(2, 2, kKdfScrypt) == 0;
  sodium_memzero(&bytes[0], bytes.size());
  return true;
}

// *key is filled before the checksum and the halves are checked, so its contents count only when
// this returns true.
bool OpenSecretKey(const std::string& text, const std::string& password, SecretKey* key,
                   std::string* error) {
  if (!InitSodium(error)) return false;
  std::string decoded;
  if (!DecodeSecretFile(text, &decoded, error)) return false;
  uint8_t bytes[kSecretLineSize];
  std::memcpy(bytes, decoded.data(), kSecretLineSize);
  sodium_memzero(&decoded[0], decoded.size());
  bool isProtected = std::memcmp(bytes + 2, kKdfScrypt, 2) == 0;
  uint8_t* prot = bytes + kProtectedAt;
  // From here on failures clear ok instead of returning, so that every path reaches the wipes at
  // the end.
  bool ok = true;
  if (isProtected) {
    uint8_t stream[kProtectedSize];
    ok = DeriveStream(password, bytes + kSaltAt, ReadLe64(bytes + kOpsAt), ReadLe64(bytes + kMemAt),
                      stream, error);
    // XOR is its own inverse: 0x45 stored under stream byte 0x9C is 0xD9, and 0xD9 ^ 0x9C gives
    // 0x45 back. The loop is skipped on failure, when stream may hold nothing usable.
    for (size_t i = 0; ok && i < kProtectedSize; ++i) prot[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
  }
  if (ok) {
    std::memcpy(key->keyId, prot, kKeyIdSize);
    std::memcpy(key->key, prot + kKeyIdSize, kSecretKeySize);
    uint8_t sum[kChecksumSize];
    Checksum(key->keyId, key->key, sum);
    const uint8_t* stored = prot + kKeyIdSize + kSecretKeySize;
    static const uint8_t kNoChecksum[kChecksumSize] = {};
    // A mismatch is forgiven only for an unprotected key whose stored checksum is all zeros. Under
    // a password it is always an error, since a wrong password yields a different stream and so
    // garbage here.
    if (std::memcmp(sum, stored, kChecksumSize) != 0 &&
        (isProtected || std::memcmp(stored, kNoChecksum, kChecksumSize) != 0)) {
      *error = isProtected ? "wrong password for the secret key (or the key file is damaged)"
                           : "the secret key file is damaged: its checksum does not match";
      ok = false;
    }
  }
  if (ok) {
    // The seed must give the public half the key carries.
    uint8_t pk[kPublicKeySize];
    uint8_t sk[kSecretKeySize];
    // Derives the pair again from the first 32 bytes. This catches a damaged half even where a
    // zero checksum let the key through.
    crypto_sign_seed_keypair(pk, sk, key->key);
    if (std::memcmp(pk, key->key + 32, kPublicKeySize) != 0) {
      *error = "the secret key file is damaged: its two halves do not belong together";
      ok = false;
    }
    sodium_memzero(sk, sizeof sk);
  }
  sodium_memzero(bytes, sizeof bytes);
  return ok;
}

// Copies bytes 32 to 63 without deriving them again, so it relies on the halves already agreeing.
PublicKey PublicHalf(const SecretKey& key) {
  PublicKey pub;
  std::memcpy(pub.keyId, key.keyId, kKeyIdSize);
  std::memcpy(pub.key, key.key + 32, kPublicKeySize);
  return pub;
}

bool GenerateKeyPair(const std::string& password, std::string* publicFile, std::string* secretFile,
                     std::string* error) {
  if (!InitSodium(error)) return false;
  SecretKey key;
  uint8_t pk[kPublicKeySize];
  // libsodium also puts the public key behind the seed in key.key, so pk is needed only as an
  // output argument.
  crypto_sign_keypair(pk, key.key);
  randombytes_buf(key.keyId, kKeyIdSize);
  // The zeros matter: with an empty password the derivation name, salt, limits and checksum stay
  // zero, which OpenSecretKey accepts as unprotected without a checksum.
  uint8_t bytes[kSecretLineSize] = {};
  std::memcpy(bytes, kAlgorithmEd25519, 2);
  std::memcpy(bytes + 4, kChecksumBlake2b, 2);
  uint8_t* prot = bytes + kProtectedAt;
  std::memcpy(prot, key.keyId, kKeyIdSize);
  std::memcpy(prot + kKeyIdSize, key.key, kSecretKeySize);
  bool ok = true;
  if (!password.empty()) {
    std::memcpy(bytes + 2, kKdfScrypt, 2);
    randombytes_buf(bytes + kSaltAt, kSaltSize);
    // The limits travel with the key, so opening it derives the same stream even if the constants
    // for new keys change.
    WriteLe64(bytes + kOpsAt, kNewKeyOpsLimit);
    WriteLe64(bytes + kMemAt, kNewKeyMemLimit);
    // Must come before the XOR below, which covers the checksum too.
    Checksum(key.keyId, key.key, prot + kKeyIdSize + kSecretKeySize);
    uint8_t stream[kProtectedSize];
    ok = DeriveStream(password, bytes + kSaltAt, kNewKeyOpsLimit, kNewKeyMemLimit, stream, error);
    for (size_t i = 0; ok && i < kProtectedSize; ++i) prot[i] ^= stream[i];
    sodium_memzero(stream, sizeof stream);
  }
  if (ok) {
    *publicFile = PublicKeyFile(PublicHalf(key));
    *secretFile = std::string(kUntrustedPrefix) + "minisign encrypted secret key\n" +
                  Base64Encode(bytes, sizeof bytes) + "\n";
  }
  sodium_memzero(bytes, sizeof bytes);
  return ok;
}

// Does not initialise libsodium itself; OpenSecretKey and GenerateKeyPair do. The length output is
// null because the signature is always 64 bytes.
void SignDetached(const SecretKey& key, const uint8_t* message, size_t messageSize,
                  uint8_t signature[kSignatureSize]) {
  crypto_sign_detached(signature, nullptr, message, messageSize, key.key);
}

Signature SignPrehashed(const SecretKey& key, const uint8_t hash[kHashSize],
                        const std::string& trustedComment) {
  Signature sig;
  sig.prehashed = true;
  std::memcpy(sig.keyId, key.keyId, kKeyIdSize);
  SignDetached(key, hash, kHashSize, sig.signature);
  sig.trustedComment = trustedComment;
  // The first signature must exist by now, as the global one covers it. The explicit length keeps
  // zero bytes inside it; with a 10-byte comment, 74 bytes are signed.
  std::string global(reinterpret_cast<const char*>(sig.signature), kSignatureSize);
  global += trustedComment;
  SignDetached(key, reinterpret_cast<const uint8_t*>(global.data()), global.size(),
               sig.globalSignature);
  return sig;
}

}  // namespace minisign
