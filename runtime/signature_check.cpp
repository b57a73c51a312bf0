// The start-up signature check: see signature_check.h.

#include "signature_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer_signature.h"
#include "minisign.h"
#include "obj_ref.h"

namespace {

constexpr char kVerifyKeyOption[] = "--verify-key";
constexpr char kVerifyKeyVariable[] = "OVRIN_VERIFY_KEY";
constexpr char kAllowUntrustedVariable[] = "OVRIN_ALLOW_UNTRUSTED";
constexpr char kTestTrustDirsVariable[] = "OVRIN_TEST_TRUST_DIRS";
constexpr char kSystemTrustDir[] = "/etc/ovrin/trusted-keys";
constexpr char kUserTrustDir[] = "/.config/ovrin/trusted-keys";  // below $HOME
constexpr char kKeySuffix[] = ".pub";
// A key file is two short lines; anything much longer is not one.
constexpr size_t kMaxKeyFile = 65536;

struct TrustedKey {
  minisign::PublicKey key;
  std::string origin;  // where it came from, for messages
};

// Ends the process: the installer may not run.
[[noreturn]] void Refuse(const std::string& message) {
  Tcl_Channel err = Tcl_GetStdChannel(TCL_STDERR);
  if (err != nullptr) {
    Tcl_WriteChars(err, message.c_str(), static_cast<int>(message.size()));
    Tcl_WriteChars(err, "\n", 1);
    Tcl_Flush(err);
  }
  Tcl_Exit(1);
  std::abort();  // Tcl_Exit does not return
}

// The contents of a small file; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  bool ok = true;
  for (;;) {
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    out->append(buf, static_cast<size_t>(got));
    if (out->size() > kMaxKeyFile) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// A key given to --verify-key or OVRIN_VERIFY_KEY: the key itself or the
// name of its file.
TrustedKey ParseKeyArgument(const char* what, const std::string& value) {
  TrustedKey k;
  k.origin = std::string(what) + " " + value;
  std::string error;
  if (minisign::ParsePublicKey(value, &k.key, &error)) return k;
  std::string text;
  if (!ReadSmallFile(value, &text)) {
    Refuse(std::string(what) + ": \"" + value +
           "\" is neither a minisign public key nor a readable key file");
  }
  if (!minisign::ParsePublicKey(text, &k.key, &error)) {
    Refuse(std::string(what) + ": " + value + ": " + error);
  }
  return k;
}

// Takes the --verify-key options out of argv, leaving everything from a
// "--" on to the payload.
std::vector<TrustedKey> TakeKeyOptions(Tcl_Interp* interp) {
  std::vector<TrustedKey> keys;
  Tcl_Obj* argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
  int objc;
  Tcl_Obj** objv;
  if (argv == nullptr || Tcl_ListObjGetElements(nullptr, argv, &objc, &objv) != TCL_OK) {
    return keys;
  }
  TclObjRef kept(Tcl_NewListObj(0, nullptr));
  bool changed = false;
  size_t optionLength = std::strlen(kVerifyKeyOption);
  for (int i = 0; i < objc; ++i) {
    std::string arg = Tcl_GetString(objv[i]);
    if (arg == "--") {
      for (; i < objc; ++i) Tcl_ListObjAppendElement(nullptr, kept.get(), objv[i]);
      break;
    }
    if (arg == kVerifyKeyOption) {
      if (i + 1 == objc) Refuse(std::string(kVerifyKeyOption) + " needs a key or key file");
      keys.push_back(ParseKeyArgument(kVerifyKeyOption, Tcl_GetString(objv[++i])));
      changed = true;
    } else if (arg.compare(0, optionLength + 1, std::string(kVerifyKeyOption) + "=") == 0) {
      keys.push_back(ParseKeyArgument(kVerifyKeyOption, arg.substr(optionLength + 1)));
      changed = true;
    } else {
      Tcl_ListObjAppendElement(nullptr, kept.get(), objv[i]);
    }
  }
  if (changed) {
    int n;
    Tcl_ListObjLength(nullptr, kept.get(), &n);
    Tcl_SetVar2Ex(interp, "argv", nullptr, kept.get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(n), TCL_GLOBAL_ONLY);
  }
  return keys;
}

std::vector<std::string> TrustDirs() {
  std::vector<std::string> dirs;
  const char* test = std::getenv(kTestTrustDirsVariable);
  if (test != nullptr) {
    std::string list = test;
    size_t pos = 0;
    while (pos <= list.size()) {
      size_t end = list.find(':', pos);
      if (end == std::string::npos) end = list.size();
      if (end > pos) dirs.push_back(list.substr(pos, end - pos));
      pos = end + 1;
    }
    return dirs;
  }
  dirs.push_back(kSystemTrustDir);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') dirs.push_back(std::string(home) + kUserTrustDir);
  return dirs;
}

// The keys of the trust directories, and the directories that held any.
// A key file there that cannot be read or parsed refuses the run: the
// machine's trust must not quietly shrink to nothing.
std::vector<TrustedKey> TrustedKeys(std::string* sources) {
  std::vector<TrustedKey> keys;
  for (const std::string& dir : TrustDirs()) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> names;
    size_t suffix = std::strlen(kKeySuffix);
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > suffix && name[0] != '.' &&
          name.compare(name.size() - suffix, suffix, kKeySuffix) == 0) {
        names.push_back(name);
      }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      TrustedKey k;
      k.origin = dir + "/" + name;
      std::string text, error;
      if (!ReadSmallFile(k.origin, &text)) {
        Refuse("trusted key " + k.origin + " cannot be read: " + std::strerror(errno));
      }
      if (!minisign::ParsePublicKey(text, &k.key, &error)) {
        Refuse("trusted key " + k.origin + ": " + error);
      }
      keys.push_back(k);
    }
    if (!names.empty()) *sources += (sources->empty() ? "" : ", ") + dir;
  }
  return keys;
}

bool SignedByOneOf(const minisign::PublicKey& key, const std::vector<TrustedKey>& keys) {
  for (const TrustedKey& k : keys) {
    if (minisign::SameKey(k.key, key)) return true;
  }
  return false;
}

std::string KeyIds(const std::vector<TrustedKey>& keys) {
  std::string ids;
  for (const TrustedKey& k : keys) {
    ids += (ids.empty() ? "" : ", ") + minisign::KeyIdText(k.key.keyId);
  }
  return ids;
}

void SetSigner(Tcl_Interp* interp, const std::string& keyId, const char* trust) {
  Tcl_Eval(interp, "namespace eval ::ovrin {}");
  Tcl_SetVar2(interp, "::ovrin::signer", nullptr, keyId.c_str(), TCL_GLOBAL_ONLY);
  Tcl_SetVar2(interp, "::ovrin::signerTrust", nullptr, trust, TCL_GLOBAL_ONLY);
}

int VerifySignatureCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "channel datafileStart");
    return TCL_ERROR;
  }
  int mode;
  Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(objv[1]), &mode);
  if (chan == nullptr) {
    Tcl_SetErrorCode(interp, "OVRIN", "SIGN", nullptr);
    return TCL_ERROR;
  }
  Tcl_WideInt start;
  if (Tcl_GetWideIntFromObj(interp, objv[2], &start) != TCL_OK) return TCL_ERROR;
  if (start < 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("negative datafile start", -1));
    Tcl_SetErrorCode(interp, "OVRIN", "SIGN", nullptr);
    return TCL_ERROR;
  }

  std::vector<TrustedKey> required = TakeKeyOptions(interp);
  const char* fromEnv = std::getenv(kVerifyKeyVariable);
  if (fromEnv != nullptr && fromEnv[0] != '\0') {
    required.push_back(ParseKeyArgument(kVerifyKeyVariable, fromEnv));
  }
  std::string sources;
  std::vector<TrustedKey> trusted;
  if (required.empty()) trusted = TrustedKeys(&sources);
  const char* allow = std::getenv(kAllowUntrustedVariable);
  bool allowUntrusted = allow != nullptr && std::strcmp(allow, "1") == 0;
  std::string overrideHint =
      std::string("; set ") + kAllowUntrustedVariable + "=1 to run it anyway";

  const uint8_t* running = installer_signature::RunningSlot();
  installer_signature::Slot slot;
  if (!installer_signature::DecodeSlot(running, &slot)) {
    Refuse("installer signature is damaged: the runtime's signature slot is not readable");
  }
  if (!slot.isSigned) {
    if (!required.empty()) {
      Refuse("installer is not signed, but a signature by key " + KeyIds(required) +
             " is required");
    }
    if (!trusted.empty() && !allowUntrusted) {
      Refuse("installer is not signed, and this machine runs only installers signed by a key in " +
             sources + overrideHint);
    }
    SetSigner(interp, "", "");
    return TCL_OK;
  }

  // The channel's own descriptor: the bytes checked are those of the file
  // the payload is then mapped from, whatever happens to its name.
  ClientData handle = nullptr;
  if ((mode & TCL_READABLE) == 0 || Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK) {
    Refuse("installer signature cannot be checked: the installer is not a local file");
  }
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
  installer_signature::Result r =
      installer_signature::Check(fd, static_cast<uint64_t>(start), running);
  switch (r.status) {
    case installer_signature::Status::kValid: break;
    case installer_signature::Status::kMismatch:
      Refuse("installer signature does not match: " + r.detail);
    case installer_signature::Status::kUnreadable:
      Refuse("installer signature cannot be checked: " + r.detail);
    default: Refuse("installer signature is damaged: " + r.detail);
  }
  std::string keyId = minisign::KeyIdText(slot.key.keyId);
  if (!required.empty()) {
    if (!SignedByOneOf(slot.key, required)) {
      Refuse("installer is signed by key " + keyId + ", not by the required key " +
             KeyIds(required));
    }
    SetSigner(interp, keyId, "required");
  } else if (SignedByOneOf(slot.key, trusted)) {
    SetSigner(interp, keyId, "trusted");
  } else {
    if (!trusted.empty() && !allowUntrusted) {
      Refuse("installer is signed by key " + keyId + ", which is not a trusted key in " + sources +
             overrideHint);
    }
    SetSigner(interp, keyId, "unknown");
  }
  return TCL_OK;
}

}  // namespace

void OvrinCreateSignatureCheck(Tcl_Interp* interp) {
  Tcl_CreateObjCommand(interp, "::tcl::OvrinVerifySignature", VerifySignatureCmd, nullptr, nullptr);
}
