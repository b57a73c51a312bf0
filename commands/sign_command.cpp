// ovrin::sign: see sign_command.h.

#include "sign_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "installer_signature.h"
#include "minisign.h"
#include "minisign_secret.h"
#include "obj_ref.h"

namespace {

// The opened key as a byte array: key id then the 64 key bytes.
constexpr int kKeyValueSize = static_cast<int>(minisign::kKeyIdSize + minisign::kSecretKeySize);

// Always returns TCL_ERROR, so a subcommand can end with "return Fail(...)"; the bool and pointer
// helpers below ignore that value and return false or null themselves.
int Fail(Tcl_Interp* interp, const std::string& message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
  Tcl_SetErrorCode(interp, "OVRIN", "SIGN", nullptr);
  return TCL_ERROR;
}

// Copies the string out by its length. The copy stays usable when the same value is later
// converted to another type, which may free the value's own string or internal form.
std::string Text(Tcl_Obj* obj) {
  int length;
  const char* s = Tcl_GetStringFromObj(obj, &length);
  return std::string(s, static_cast<size_t>(length));
}

// The native form of a path on the local file system, or NULL with an error.
const char* NativePath(Tcl_Interp* interp, Tcl_Obj* path) {
  // The returned pointer belongs to path's internal representation, so it lasts only while that
  // form does. The callers therefore convert their other arguments first and fetch the path last:
  // one value may be passed for two arguments, and a later conversion would discard the pointer.
  const char* native = static_cast<const char*>(Tcl_FSGetNativePath(path));
  if (native == nullptr) {
    Fail(interp, std::string(Tcl_GetString(path)) + ": not on the local file system");
  }
  return native;
}

// On failure the interpreter holds the message and *out is untouched, so the caller only has to
// return TCL_ERROR.
bool GetOffset(Tcl_Interp* interp, Tcl_Obj* obj, uint64_t* out) {
  Tcl_WideInt v;
  // A value that is not an integer keeps Tcl's own message; only the sign test below goes through
  // Fail.
  if (Tcl_GetWideIntFromObj(interp, obj, &v) != TCL_OK) return false;
  if (v < 0) {
    Fail(interp,
         std::string("expected a non-negative offset but got \"") + Tcl_GetString(obj) + "\"");
    return false;
  }
  *out = static_cast<uint64_t>(v);
  return true;
}

// Reverses the packing done by UnlockCmd: key id first, key bytes straight after. Both functions
// and kKeyValueSize must change together if the layout does.
bool GetKey(Tcl_Interp* interp, Tcl_Obj* obj, minisign::SecretKey* key) {
  int length;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(obj, &length);
  if (length != kKeyValueSize) {
    Fail(interp, "not an opened secret key (see ovrin::sign unlock)");
    return false;
  }
  std::memcpy(key->keyId, bytes, minisign::kKeyIdSize);
  std::memcpy(key->key, bytes + minisign::kKeyIdSize, minisign::kSecretKeySize);
  return true;
}

// A dictionary of string pairs.
Tcl_Obj* Dict(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  // The new dictionary has no references yet; callers hand it straight to Tcl_SetObjResult, which
  // takes ownership. Because it is fresh and unshared, the puts need no interpreter for errors.
  // Keys keep the order in which the pairs are listed.
  Tcl_Obj* dict = Tcl_NewDictObj();
  for (const auto& p : pairs) {
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(p.first, -1),
                   Tcl_NewStringObj(p.second.data(), static_cast<int>(p.second.size())));
  }
  return dict;
}

int KeygenCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string password = objc == 3 ? Text(objv[2]) : std::string();
  std::string pub, sec, error;
  if (!minisign::GenerateKeyPair(password, &pub, &sec, &error)) return Fail(interp, error);
  minisign::PublicKey key;
  // Key generation hands back only the two file texts, so the public one is parsed again to obtain
  // the key id for the third list element.
  minisign::ParsePublicKey(pub, &key, &error);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(pub.c_str(), -1));
  Tcl_ListObjAppendElement(nullptr, result, Tcl_NewStringObj(sec.c_str(), -1));
  Tcl_ListObjAppendElement(nullptr, result,
                           Tcl_NewStringObj(minisign::KeyIdText(key.keyId).c_str(), -1));
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// Finds the type by trying each parser in turn, public key first. The two errors are kept apart so
// that the last line can report the one that suits the text.
int KeyinfoCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  std::string text = Text(objv[2]);
  minisign::PublicKey key;
  std::string pubError, secError;
  if (minisign::ParsePublicKey(text, &key, &pubError)) {
    Tcl_SetObjResult(interp, Dict({{"type", "public"},
                                   {"keyid", minisign::KeyIdText(key.keyId)},
                                   {"key", minisign::PublicKeyBase64(key)}}));
    return TCL_OK;
  }
  bool isProtected = false;
  // Needs no password: it reports only whether the secret key is protected, without opening it.
  if (minisign::SecretKeyIsProtected(text, &isProtected, &secError)) {
    Tcl_SetObjResult(interp, Dict({{"type", "secret"}, {"protected", isProtected ? "1" : "0"}}));
    return TCL_OK;
  }
  // A text that starts like a secret key is told about as one.
  return Fail(interp, text.find("secret key") != std::string::npos ? secError : pubError);
}

int UnlockCmd(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::string password = objc == 4 ? Text(objv[3]) : std::string();
  minisign::SecretKey key;
  std::string error;
  if (!minisign::OpenSecretKey(Text(objv[2]), password, &key, &error)) return Fail(interp, error);
  unsigned char bytes[kKeyValueSize];
  std::memcpy(bytes, key.keyId, minisign::kKeyIdSize);
  std::memcpy(bytes + minisign::kKeyIdSize, key.key, minisign::kSecretKeySize);
  // Tcl copies the bytes into the new value, so the result does not depend on the local array.
  Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(bytes, kKeyValueSize));
  std::memset(bytes, 0, sizeof bytes);
  return TCL_OK;
}

// Works from the opened key alone; neither the password nor the public key file is needed again.
int PublickeyCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  minisign::SecretKey key;
  if (!GetKey(interp, objv[2], &key)) return TCL_ERROR;
  Tcl_SetObjResult(
      interp, Tcl_NewStringObj(minisign::PublicKeyFile(minisign::PublicHalf(key)).c_str(), -1));
  return TCL_OK;
}

int InstallerCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  uint64_t runtimeLength, datafileStart;
  minisign::SecretKey key;
  // All numbers and the key are checked before the path is used, so a bad argument ends the
  // command with the installer unchanged.
  if (!GetOffset(interp, objv[3], &runtimeLength) || !GetOffset(interp, objv[4], &datafileStart) ||
      !GetKey(interp, objv[5], &key)) {
    return TCL_ERROR;
  }
  const char* path = NativePath(interp, objv[2]);
  if (path == nullptr) return TCL_ERROR;
  std::string error;
  // SignInstaller receives this callback and the public half instead of the secret key. The lambda
  // refers to key in this frame, so it must not be used after the function returns.
  auto sign = [&key](const uint8_t* message, size_t size, uint8_t* signature) {
    minisign::SignDetached(key, message, size, signature);
  };
  if (!installer_signature::SignInstaller(path, runtimeLength, datafileStart,
                                          minisign::PublicHalf(key), sign, &error)) {
    return Fail(interp, error);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(minisign::KeyIdText(key.keyId).c_str(), -1));
  return TCL_OK;
}

// An unsigned, mismatched, damaged or unreadable installer is still a TCL_OK answer; scripts must
// look at the status entry and not rely on an error being raised.
int CheckCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  uint64_t datafileStart;
  if (!GetOffset(interp, objv[3], &datafileStart)) return TCL_ERROR;
  const char* path = NativePath(interp, objv[2]);
  if (path == nullptr) return TCL_ERROR;
  installer_signature::Result r = installer_signature::Check(path, datafileStart, nullptr);
  // Indexed by the numeric value of r.status, so the words must stay in the order of that
  // enumeration, and a status added there needs a word here.
  static const char* const kStatus[] = {"unsigned", "valid", "mismatch", "damaged", "unreadable"};
  const installer_signature::Slot& slot = r.slot;
  // The slot's key is read only when the slot is signed; otherwise keyid and key are present but
  // empty, so the dictionary has the same four keys in every case.
  Tcl_SetObjResult(
      interp, Dict({{"status", kStatus[static_cast<int>(r.status)]},
                    {"keyid", slot.isSigned ? minisign::KeyIdText(slot.key.keyId) : std::string()},
                    {"key", slot.isSigned ? minisign::PublicKeyBase64(slot.key) : std::string()},
                    {"detail", r.detail}}));
  return TCL_OK;
}

int DetachedCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  minisign::SecretKey key;
  if (!GetKey(interp, objv[3], &key)) return TCL_ERROR;
  std::string comment = Text(objv[4]);
  // The signature file is line based, and a line break inside the comment would run into the lines
  // that follow it.
  if (comment.find_first_of("\r\n") != std::string::npos) {
    return Fail(interp, "a trusted comment is one line");
  }
  const char* path = NativePath(interp, objv[2]);
  if (path == nullptr) return TCL_ERROR;
  // The size is taken so that the hash covers the file from its first byte to its last: a file of
  // 1000 bytes is hashed with start 0 and 1000.
  struct stat st;
  if (stat(path, &st) != 0) return Fail(interp, std::string(path) + ": " + std::strerror(errno));
  uint8_t hash[minisign::kHashSize];
  std::string error;
  if (!installer_signature::HashFileRange(path, 0, static_cast<uint64_t>(st.st_size), hash,
                                          &error)) {
    return Fail(interp, error);
  }
  // What gets signed is the hash, not the file's bytes, which is why VerifydetachedCmd must hash
  // the file again for such signatures.
  minisign::Signature sig = minisign::SignPrehashed(key, hash, comment);
  std::string text = minisign::SignatureFile(sig, "signature from ovrin-pack secret key");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  return TCL_OK;
}

// The whole of a file, for legacy signatures, which sign the bytes as they are.
bool ReadWhole(const char* path, std::vector<uint8_t>* out, std::string* error) {
  // Close-on-exec keeps the descriptor from being inherited by programs the process starts
  // meanwhile.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  // Appends blocks until read returns 0 at the end of the file. A regular file of 150000 bytes
  // typically arrives as 65536, 65536 and 18928. After a failure out may hold the part read so
  // far.
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    // A signal arriving before any data was read is no error; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::string(path) + ": " + std::strerror(errno);
      // Closed only after the message is built, since close may change errno.
      close(fd);
      return false;
    }
    if (got == 0) break;
    out->insert(out->end(), buf, buf + got);
  }
  close(fd);
  return true;
}

// Unlike CheckCmd, a signature that does not verify raises an error, so a returned dictionary
// means that verification succeeded.
int VerifydetachedCmd(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  minisign::Signature sig;
  minisign::PublicKey key;
  std::string error;
  if (!minisign::ParseSignature(Text(objv[3]), &sig, &error) ||
      !minisign::ParsePublicKey(Text(objv[4]), &key, &error)) {
    return Fail(interp, error);
  }
  const char* path = NativePath(interp, objv[2]);
  if (path == nullptr) return TCL_ERROR;
  std::vector<uint8_t> message;
  // The signature itself decides what message holds: the file's hash when prehashed, otherwise its
  // full content in memory. VerifySignature must be given the same form that was signed.
  if (sig.prehashed) {
    struct stat st;
    if (stat(path, &st) != 0) return Fail(interp, std::string(path) + ": " + std::strerror(errno));
    message.resize(minisign::kHashSize);
    if (!installer_signature::HashFileRange(path, 0, static_cast<uint64_t>(st.st_size),
                                            message.data(), &error)) {
      return Fail(interp, error);
    }
  } else if (!ReadWhole(path, &message, &error)) {
    return Fail(interp, error);
  }
  if (!minisign::VerifySignature(key, sig, message.data(), message.size(), &error)) {
    return Fail(interp, error);
  }
  Tcl_SetObjResult(interp, Dict({{"keyid", minisign::KeyIdText(key.keyId)},
                                 {"trusted", sig.trustedComment},
                                 {"prehashed", sig.prehashed ? "1" : "0"}}));
  return TCL_OK;
}

int SignCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // The name must remain the first member: Tcl_GetIndexFromObjStruct steps through the table by
  // sizeof(Subcommand) and reads a string pointer at the start of each entry, up to the null one.
  struct Subcommand {
    const char* name;
    int minArgs;  // after the subcommand
    int maxArgs;
    const char* usage;
  };
  // Static because Tcl may cache the table's address in the argument value and compare it on a
  // later lookup.
  static const Subcommand kSubcommands[] = {
      {"keygen", 0, 1, "?password?"},
      {"keyinfo", 1, 1, "text"},
      {"unlock", 1, 2, "secretKeyText ?password?"},
      {"publickey", 1, 1, "key"},
      {"installer", 4, 4, "path runtimeLength datafileStart key"},
      {"check", 2, 2, "path datafileStart"},
      {"detached", 3, 3, "path key trustedComment"},
      {"verifydetached", 3, 3, "path signatureText publicKeyText"},
      {nullptr, 0, 0, nullptr}};
  // Must follow the table's order, as the index found there is used in the switch; kVerify is
  // reached through the default case.
  enum { kKeygen, kKeyinfo, kUnlock, kPublickey, kInstaller, kCheck, kDetached, kVerify };
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "subcommand ?arg ...?");
    return TCL_ERROR;
  }
  int index;
  // With flags 0 unique abbreviations are accepted: "keyg" selects keygen, while "key" is
  // ambiguous with keyinfo and fails.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kSubcommands, sizeof(Subcommand), "subcommand", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  const Subcommand& sub = kSubcommands[index];
  // The subcommand functions index objv without checks of their own and rely on this test. For
  // "unlock text pw" objc is 4, giving 2 arguments, within 1 to 2; UnlockCmd then sees objc == 4
  // and reads the password.
  if (objc - 2 < sub.minArgs || objc - 2 > sub.maxArgs) {
    Tcl_WrongNumArgs(interp, 2, objv, sub.usage);
    return TCL_ERROR;
  }
  switch (index) {
    case kKeygen: return KeygenCmd(interp, objc, objv);
    case kKeyinfo: return KeyinfoCmd(interp, objv);
    case kUnlock: return UnlockCmd(interp, objc, objv);
    case kPublickey: return PublickeyCmd(interp, objv);
    case kInstaller: return InstallerCmd(interp, objv);
    case kCheck: return CheckCmd(interp, objv);
    case kDetached: return DetachedCmd(interp, objv);
    default: return VerifydetachedCmd(interp, objv);
  }
}

}  // namespace

extern "C" int Ovrinsign_Init(Tcl_Interp* interp) {
  // Comes before every other Tcl call, because an extension built with stubs reaches the library
  // through the table filled in here. The 0 accepts later compatible versions too.
  if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) return TCL_ERROR;
  // Tcl does not create a command in a namespace that does not exist. If ::ovrin is already there,
  // the empty body leaves its contents alone.
  Tcl_Eval(interp, "namespace eval ::ovrin {}");
  Tcl_CreateObjCommand(interp, "::ovrin::sign", SignCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "Ovrinsign", "1.0");
}
