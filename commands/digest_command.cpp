// The `ovrin::digest` command over libsodium's BLAKE2b; see digest_command.h
// for the script interface.
//
// Map of this file: the byte check (Bytes); the stream record and its
// command (StreamCmd); the dispatcher (DigestCmd) and Ovrindigest_Init; the
// weak stand-ins for the parts of libsodium that the hash refers to.

#include "digest_command.h"

#include <sodium/core.h>
#include <sodium/crypto_generichash_blake2b.h>
#include <sodium/utils.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr size_t kDigestBytes = 32;
constexpr char kAssocKey[] = "ovrin-digest";  // per-interpreter name counter

const char* const kOptions[] = {"bytes", "stream", nullptr};
enum Option { kBytes, kStream };

const char* const kStreamOptions[] = {"put", "get", "close", nullptr};
enum StreamOption { kPut, kGet, kClose };

// The bytes of obj, or NULL with an error when a character does not fit a
// byte.  A byte array is taken as it is; any other value is checked first,
// since converting it would keep only the low byte of each character.
const unsigned char* Bytes(Tcl_Interp* interp, Tcl_Obj* obj, int* length) {
  static const Tcl_ObjType* byteArrayType = Tcl_GetObjType("bytearray");
  if (obj->typePtr != byteArrayType) {
    int n = 0;
    const char* text = Tcl_GetStringFromObj(obj, &n);
    const char* end = text + n;
    while (text < end) {
      if (static_cast<unsigned char>(*text) < 0x80) {
        ++text;
        continue;
      }
      Tcl_UniChar ch = 0;
      text += Tcl_UtfToUniChar(text, &ch);
      if (ch > 0xFF) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("expected bytes but got a character above \\xFF", -1));
        Tcl_SetErrorCode(interp, "OVRIN", "DIGEST", "BYTES", nullptr);
        return nullptr;
      }
    }
  }
  return Tcl_GetByteArrayFromObj(obj, length);
}

void SetDigest(Tcl_Interp* interp, crypto_generichash_blake2b_state* state) {
  unsigned char out[kDigestBytes];
  crypto_generichash_blake2b_final(state, out, kDigestBytes);
  Tcl_SetObjResult(interp, Tcl_NewByteArrayObj(out, static_cast<int>(kDigestBytes)));
}

// One stream: the hash state (over-aligned, so allocated as the type).
struct Stream {
  crypto_generichash_blake2b_state state;
};

void DeleteStream(ClientData data) { delete static_cast<Stream*>(data); }

int StreamCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Stream* stream = static_cast<Stream*>(data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
    return TCL_ERROR;
  }
  int option = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kStreamOptions, "option", 0, &option) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (option) {
    case kPut: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "data");
        return TCL_ERROR;
      }
      int n = 0;
      const unsigned char* bytes = Bytes(interp, objv[2], &n);
      if (bytes == nullptr) return TCL_ERROR;
      crypto_generichash_blake2b_update(&stream->state, bytes, static_cast<size_t>(n));
      return TCL_OK;
    }
    case kGet: {
      if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
      }
      // Finished on a copy, so that the stream can take more input.
      std::unique_ptr<Stream> copy(new Stream(*stream));
      SetDigest(interp, &copy->state);
      return TCL_OK;
    }
    case kClose:
      if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
      }
      Tcl_DeleteCommandFromToken(interp, Tcl_GetCommandFromObj(interp, objv[0]));
      return TCL_OK;
  }
  return TCL_ERROR;
}

int NewStream(Tcl_Interp* interp) {
  auto* counter = static_cast<Tcl_WideInt*>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
  std::string name;
  do {
    name = "::ovrin::digest" + std::to_string(++*counter);
  } while (Tcl_FindCommand(interp, name.c_str(), nullptr, 0) != nullptr);
  std::unique_ptr<Stream> stream(new Stream);
  crypto_generichash_blake2b_init(&stream->state, nullptr, 0, kDigestBytes);
  Tcl_CreateObjCommand(interp, name.c_str(), StreamCmd, stream.release(), DeleteStream);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

int DigestCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
    return TCL_ERROR;
  }
  int option = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &option) != TCL_OK) {
    return TCL_ERROR;
  }
  if (option == kStream) {
    if (objc != 2) {
      Tcl_WrongNumArgs(interp, 2, objv, nullptr);
      return TCL_ERROR;
    }
    return NewStream(interp);
  }
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "data");
    return TCL_ERROR;
  }
  int n = 0;
  const unsigned char* bytes = Bytes(interp, objv[2], &n);
  if (bytes == nullptr) return TCL_ERROR;
  std::unique_ptr<Stream> stream(new Stream);
  crypto_generichash_blake2b_init(&stream->state, nullptr, 0, kDigestBytes);
  crypto_generichash_blake2b_update(&stream->state, bytes, static_cast<size_t>(n));
  SetDigest(interp, &stream->state);
  return TCL_OK;
}

void FreeCounter(ClientData data, Tcl_Interp*) { delete static_cast<Tcl_WideInt*>(data); }

}  // namespace

extern "C" int Ovrindigest_Init(Tcl_Interp* interp) {
  if (Tcl_GetAssocData(interp, kAssocKey, nullptr) == nullptr) {
    Tcl_SetAssocData(interp, kAssocKey, FreeCounter, new Tcl_WideInt(0));
  }
  Tcl_Eval(interp, "namespace eval ::ovrin {}");
  Tcl_CreateObjCommand(interp, "::ovrin::digest", DigestCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "Ovrindigest", "1.0");
}

// What libsodium's BLAKE2b needs from the rest of the library, defined
// weakly here (in this file, so that they are linked whenever the command
// is, before the library is searched): linking the hash then does not pull
// in the library's core, whose sodium_init refers to every primitive it has
// (about 150 KB more, and C library functions newer than the runtime's
// floor).  Code that takes those parts of the library for its own use brings
// their strong definitions, which the linker prefers over these.

// The hash calls it only for parameters out of range, which are never
// passed here.
extern "C" __attribute__((weak)) void sodium_misuse(void) { std::abort(); }

// Zeroing that the compiler may not drop: the hash wipes its state with it.
extern "C" __attribute__((weak)) void sodium_memzero(void* const pnt, const size_t len) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(pnt);
  for (size_t i = 0; i < len; ++i) p[i] = 0;
}
