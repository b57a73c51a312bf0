// minisign public keys and signature files: see minisign.h.

#include "minisign.h"

#include <sodium.h>

#include <cstring>

namespace minisign {

namespace {

// A character's position here is its six-bit value: Base64Encode indexes the string and
// Base64Value searches it, so the order must not change.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoded sizes of the binary lines.
constexpr size_t kPublicKeyLineSize = 2 + kKeyIdSize + kPublicKeySize;
// With the 8-byte key id this is 2 + 8 + 64 = 74, the number quoted in ParseSignature's error; the
// public key line is 2 + 8 + 32 = 42.
constexpr size_t kSignatureLineSize = 2 + kKeyIdSize + kSignatureSize;

int Base64Value(char c) {
  const char* p = std::strchr(kBase64Alphabet, c);
  // strchr also finds the terminating zero, so without the '\0' test a zero byte in the text would
  // decode as 64.
  return c != '\0' && p != nullptr ? static_cast<int>(p - kBase64Alphabet) : -1;
}

bool StartsWith(const std::string& s, const char* prefix) {
  // compare clamps the range to the string's length, so a line shorter than the prefix is merely
  // unequal.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string KeyIdText(const uint8_t keyId[kKeyIdSize]) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Runs from the last byte to the first, so the id reads as a little-endian number: an id whose
  // bytes start 01 02 gives text ending in 0201.
  for (size_t i = kKeyIdSize; i-- > 0;) {
    text += kHex[keyId[i] >> 4];
    text += kHex[keyId[i] & 15];
  }
  return text;
}

bool SameKey(const PublicKey& a, const PublicKey& b) {
  return std::memcmp(a.keyId, b.keyId, kKeyIdSize) == 0 &&
         std::memcmp(a.key, b.key, kPublicKeySize) == 0;
}

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    // Three bytes are packed into 24 bits and cut into four sixes, absent bytes counting as zero.
    // The single byte 0x4D gives 19 and 16, so "TQ" and then "==".
    uint32_t n = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < size) n |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += i + 1 < size ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64Alphabet[n & 63] : '=';
  }
  return out;
}

// Empty text decodes to no bytes and succeeds, so callers check the decoded size themselves. After
// a failure out may hold the groups decoded so far.
bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Only the last two places of the final group may be padding. Any other '=' reaches
      // Base64Value, which rejects it, so "T===" fails at its second character.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Padding only at the very end, and nothing after it.
      if (pad > 0) return false;
      v[k] = Base64Value(c);
      if (v[k] < 0) return false;
    }
    uint32_t n = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                 (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
    // One pad character leaves two bytes of the group and two leave one: "TQ==" yields just 0x4D.
    out->push_back(static_cast<char>(n >> 16));
    if (pad < 2) out->push_back(static_cast<char>((n >> 8) & 255));
    if (pad < 1) out->push_back(static_cast<char>(n & 255));
  }
  return true;
}

// Stores at most max lines, so the array needs that many entries. Trailing empty lines are not
// counted but inner ones are: "a\n\nb\n\n" gives three.
bool SplitLines(const std::string& text, std::string lines[], size_t max, size_t* count) {
  *count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // Accepts CRLF files; a '\r' left in place would make the base64 lines fail to decode.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (*count == max) {
      // Only empty lines may follow the last one expected.
      if (!line.empty()) return false;
    } else {
      lines[(*count)++] = line;
    }
    pos = end + 1;
  }
  while (*count > 0 && lines[*count - 1].empty()) --*count;
  return true;
}

// Takes either a comment line and a key line or the key line alone, the form PublicKeyBase64
// returns. The key is written only once every check has passed.
bool ParsePublicKey(const std::string& text, PublicKey* key, std::string* error) {
  std::string lines[2];
  size_t n = 0;
  if (!SplitLines(text, lines, 2, &n) || n == 0) {
    *error = "not a minisign public key: expected a comment line and a key line";
    return false;
  }
  std::string line = lines[0];
  if (n == 2) {
    if (!StartsWith(lines[0], kUntrustedPrefix)) {
      *error = "not a minisign public key: the first line is not an untrusted comment";
      return false;
    }
    line = lines[1];
  }
  std::string bytes;
  if (!Base64Decode(line, &bytes) || bytes.size() != kPublicKeyLineSize) {
    *error = "not a minisign public key: the key line is not the base64 of 42 bytes";
    return false;
  }
  if (bytes.compare(0, 2, kAlgorithmEd25519) != 0) {
    *error = "not a minisign public key: unknown algorithm (expected Ed25519)";
    return false;
  }
  std::memcpy(key->keyId, bytes.data() + 2, kKeyIdSize);
  std::memcpy(key->key, bytes.data() + 2 + kKeyIdSize, kPublicKeySize);
  return true;
}

// The inverse of ParsePublicKey's key line; 42 bytes divide by three, so the 56 characters carry
// no padding.
std::string PublicKeyBase64(const PublicKey& key) {
  uint8_t bytes[kPublicKeyLineSize];
  std::memcpy(bytes, kAlgorithmEd25519, 2);
  std::memcpy(bytes + 2, key.keyId, kKeyIdSize);
  std::memcpy(bytes + 2 + kKeyIdSize, key.key, kPublicKeySize);
  return Base64Encode(bytes, sizeof bytes);
}

std::string PublicKeyFile(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
         PublicKeyBase64(key) + "\n";
}

// Checks the form only; VerifySignature does the cryptography. A bad fourth line is found after
// sig has been partly filled, so sig counts only when this returns true.
bool ParseSignature(const std::string& text, Signature* sig, std::string* error) {
  std::string lines[4];
  size_t n = 0;
  if (!SplitLines(text, lines, 4, &n) || n != 4) {
    *error = "not a minisign signature: expected four lines";
    return false;
  }
  if (!StartsWith(lines[0], kUntrustedPrefix) || !StartsWith(lines[2], kTrustedPrefix)) {
    *error = "not a minisign signature: the comment lines are missing";
    return false;
  }
  std::string bytes;
  if (!Base64Decode(lines[1], &bytes) || bytes.size() != kSignatureLineSize) {
    *error = "not a minisign signature: the signature line is not the base64 of 74 bytes";
    return false;
  }
  if (bytes.compare(0, 2, kAlgorithmPrehashed) == 0) {
    sig->prehashed = true;
  } else if (bytes.compare(0, 2, kAlgorithmEd25519) == 0) {
    sig->prehashed = false;
  } else {
    *error = "not a minisign signature: unknown algorithm";
    return false;
  }
  std::memcpy(sig->keyId, bytes.data() + 2, kKeyIdSize);
  std::memcpy(sig->signature, bytes.data() + 2 + kKeyIdSize, kSignatureSize);
  // Kept without its prefix, since the global signature covers only the text after it.
  sig->trustedComment = lines[2].substr(std::strlen(kTrustedPrefix));
  std::string global;
  if (!Base64Decode(lines[3], &global) || global.size() != kSignatureSize) {
    *error = "not a minisign signature: the global signature is not the base64 of 64 bytes";
    return false;
  }
  std::memcpy(sig->globalSignature, global.data(), kSignatureSize);
  return true;
}

// Neither comment may contain a newline, or ParseSignature would no longer find its four lines in
// place.
std::string SignatureFile(const Signature& sig, const std::string& untrustedComment) {
  uint8_t bytes[kSignatureLineSize];
  std::memcpy(bytes, sig.prehashed ? kAlgorithmPrehashed : kAlgorithmEd25519, 2);
  std::memcpy(bytes + 2, sig.keyId, kKeyIdSize);
  std::memcpy(bytes + 2 + kKeyIdSize, sig.signature, kSignatureSize);
  return std::string(kUntrustedPrefix) + untrustedComment + "\n" +
         Base64Encode(bytes, sizeof bytes) + "\n" + kTrustedPrefix + sig.trustedComment + "\n" +
         Base64Encode(sig.globalSignature, kSignatureSize) + "\n";
}

bool VerifyDetached(const uint8_t publicKey[kPublicKeySize],
                    const uint8_t signature[kSignatureSize], const uint8_t* message,
                    size_t messageSize) {
  // libsodium returns 0 for a valid signature, hence the comparison.
  return crypto_sign_ed25519_verify_detached(signature, message, messageSize, publicKey) == 0;
}

// The prehashed flag is not consulted here, so the caller must pass the very bytes that were
// signed: the file's hash for a prehashed signature, else its contents.
bool VerifySignature(const PublicKey& key, const Signature& sig, const uint8_t* message,
                     size_t messageSize, std::string* error) {
  // Comparing ids first lets a wrong key be reported as such, not as a changed file; the id itself
  // proves nothing.
  if (std::memcmp(key.keyId, sig.keyId, kKeyIdSize) != 0) {
    *error = "the signature was made by key " + KeyIdText(sig.keyId) + ", not by key " +
             KeyIdText(key.keyId);
    return false;
  }
  if (!VerifyDetached(key.key, sig.signature, message, messageSize)) {
    *error = "signature does not match: the file was changed after it was signed";
    return false;
  }
  // The trusted comment is signed together with the signature itself.
  std::string global(reinterpret_cast<const char*>(sig.signature), kSignatureSize);
  // The order matters: the signature's 64 raw bytes, then the comment text, as when the global
  // signature was made.
  global += sig.trustedComment;
  if (!VerifyDetached(key.key, sig.globalSignature, reinterpret_cast<const uint8_t*>(global.data()),
                      global.size())) {
    *error = "the trusted comment does not match its signature";
    return false;
  }
  return true;
}

}  // namespace minisign
