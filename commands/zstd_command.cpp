// The `zstd` command over the Zstandard library; see zstd_command.h for the
// script interface.
//
// Map of this file: tables and limits; Output, the growing output value of
// one call; the one-shot operations (Compress, Decompress); the stream
// record, its codec step (Step) and its command (StreamCmd); the `zstd`
// dispatcher (ZstdCmd) and Zstd_Init.

#include "zstd_command.h"
#include "zstd_encoder.h"
#include "zstd_pool.h"

#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "obj_ref.h"

namespace {

const char* const kOptions[] = {"compress", "decompress", "stream", "pool", "footprint", nullptr};
enum Option { kCompress, kDecompress, kStream, kPool, kFootprint };

const char* const kStreamKinds[] = {"compress", "decompress", nullptr};
enum StreamKind { kStreamCompress, kStreamDecompress };

const char* const kStreamOptions[] = {"put", "get", "finish", "eof", "close", nullptr};
enum StreamOption { kPut, kGet, kFinish, kEof, kClose };

// One-shot decompression refuses more output than this unless told otherwise:
// a few bytes of a frame may declare gigabytes.
constexpr Tcl_WideInt kDefaultLimit = Tcl_WideInt{256} << 20;
// A byte array of this interpreter holds at most INT_MAX bytes.
constexpr size_t kMaxBytes = INT_MAX;
// Output is produced in steps of this size when no count bounds it.
constexpr size_t kStep = size_t{1} << 17;

constexpr char kAssocKey[] = "ovrin-zstd";  // per-interpreter name counter

// Ends a command with message and errorCode code (a list: ZSTD WORD).
int Fail(Tcl_Interp* interp, const char* message, const char* code) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  Tcl_SetObjErrorCode(interp, Tcl_NewStringObj(code, -1));
  return TCL_ERROR;
}

// Damaged data: the library's text, and ZSTD DATA.
int LibraryError(Tcl_Interp* interp, size_t code) {
  return Fail(interp, ZSTD_getErrorName(code), "ZSTD DATA");
}

// The output of one call: a byte-array value grown as bytes arrive. Growth
// is first tried with the attempt allocator, so that a size the machine
// cannot give ends the command with a message rather than a panic.
class Output {
 public:
  Output() : obj_(Tcl_NewByteArrayObj(nullptr, 0)) {}
  Output(const Output &) = delete;
  Output &operator=(const Output &) = delete;

  // Room for at least size bytes (at most kMaxBytes) in all.
  bool Reserve(size_t size) {
    size = std::min(std::max<size_t>(size, 1), kMaxBytes);
    if (size <= capacity_) return true;
    void* probe = attemptckalloc(static_cast<unsigned int>(size));
    if (probe == nullptr) return false;
    ckfree(probe);
    data_ = Tcl_SetByteArrayLength(obj_.get(), static_cast<int>(size));
    capacity_ = size;
    return true;
  }
  unsigned char* data() { return data_; }
  size_t capacity() const { return capacity_; }

  // The value cut to its first n bytes; an area much larger than them is
  // not kept attached to the result.
  Tcl_Obj* Take(size_t n) {
    if (capacity_ > 2 * n + 65536) return Tcl_NewByteArrayObj(data_, static_cast<int>(n));
    Tcl_SetByteArrayLength(obj_.get(), static_cast<int>(n));
    return obj_.get();
  }

 private:
  TclObjRef obj_;
  unsigned char* data_ = nullptr;
  size_t capacity_ = 0;
};

// Reads a level argument into *level; the library's range only.
int GetLevel(Tcl_Interp* interp, Tcl_Obj* word, int* level) {
  if (Tcl_GetIntFromObj(interp, word, level) != TCL_OK) return TCL_ERROR;
  if (*level < ovrin_zstd::MinLevel() || *level > ovrin_zstd::MaxLevel() || *level == 0) {
    // 0 would silently mean the default level.
    return Fail(interp, "invalid compression level", "ZSTD LEVEL");
  }
  return TCL_OK;
}

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ovrin_zstd::FreeEncoder(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The installer runtime unpacks only: it carries no encoder.
constexpr char kNoEncoder[] = "compression is not available in this executable";

/*
 * Compress --
 *	One frame holding all n bytes.
 *	Results: TCL_OK with the frame as result, or TCL_ERROR.
 */
int Compress(Tcl_Interp* interp, const unsigned char* in, int n, int level) {
  if (!ovrin_zstd::EncoderAvailable()) return Fail(interp, kNoEncoder, "ZSTD NOENCODER");
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> c(ovrin_zstd::NewEncoder(level));
  if (!c) return Fail(interp, "insufficient memory", "ZSTD MEM");
  Output out;
  size_t bound = ovrin_zstd::CompressBound(static_cast<size_t>(n));
  if (bound > kMaxBytes || !out.Reserve(bound))
    return Fail(interp, "insufficient memory", "ZSTD MEM");
  size_t rc = ovrin_zstd::Compress(c.get(), out.data(), out.capacity(), in, static_cast<size_t>(n));
  if (ZSTD_isError(rc)) return LibraryError(interp, rc);
  Tcl_SetObjResult(interp, out.Take(rc));
  return TCL_OK;
}

/*
 * Decompress --
 *	All frames of n bytes, refusing more than limit bytes of output, whether
 *	the frames declare it or only produce it.
 *	Results: TCL_OK with the bytes as result, or TCL_ERROR.
 */
int Decompress(Tcl_Interp* interp, const unsigned char* in, int n, Tcl_WideInt limit) {
  if (limit < 0) return Fail(interp, "invalid size limit", "ZSTD LIMIT");
  size_t most = static_cast<size_t>(std::min<Tcl_WideInt>(limit, kMaxBytes));
  const char* const kTooLarge = "decompressed size exceeds the limit";
  // The first frame's declared size sizes the output at once (later frames
  // are held to the limit as they produce); damaged headers are left to the
  // decoder, whose message names the fault.
  unsigned long long declared = ZSTD_getFrameContentSize(in, static_cast<size_t>(n));
  size_t initial = std::max<size_t>(static_cast<size_t>(n) * 4, 65536);
  if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (declared > most) return Fail(interp, kTooLarge, "ZSTD TOOLARGE");
    initial = static_cast<size_t>(declared);
  }
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> d(ZSTD_createDCtx());
  Output out;
  if (!d || !out.Reserve(std::min(initial, most)))
    return Fail(interp, "insufficient memory", "ZSTD MEM");

  ZSTD_inBuffer input{in, static_cast<size_t>(n), 0};
  size_t produced = 0;
  size_t rc = 1;  // no frame seen yet
  for (;;) {
    size_t consumed = input.pos;
    ZSTD_outBuffer output{out.data(), out.capacity(), produced};
    rc = ZSTD_decompressStream(d.get(), &output, &input);
    bool moved = input.pos > consumed || output.pos > produced;
    produced = output.pos;
    if (ZSTD_isError(rc)) return LibraryError(interp, rc);
    if (output.pos < output.size) {
      if (input.pos == input.size || !moved) break;
      continue;
    }
    if (input.pos == input.size && rc == 0) break;
    // Full: one more byte than the limit allows tells a frame that is too
    // large from one that ends exactly at it.
    size_t grow = std::min({std::max(out.capacity() * 2, size_t{65536}), most + 1, kMaxBytes});
    if (grow <= out.capacity()) return Fail(interp, kTooLarge, "ZSTD TOOLARGE");
    if (!out.Reserve(grow)) return Fail(interp, "insufficient memory", "ZSTD MEM");
  }
  if (produced > most) return Fail(interp, kTooLarge, "ZSTD TOOLARGE");
  if (rc != 0) return Fail(interp, "truncated input", "ZSTD TRUNCATED");
  Tcl_SetObjResult(interp, out.Take(produced));
  return TCL_OK;
}

/*
 * The record of one stream command: allocated with the interpreter's
 * allocator (placement new), owned by the command, destroyed and freed by
 * DeleteStream.
 */
struct StreamRecord {
  bool compress = false;
  ZSTD_CCtx* c = nullptr;
  ZSTD_DCtx* d = nullptr;
  TclObjRef input;           // queued input, a private unshared byte array
  size_t at = 0;             // bytes of input already consumed
  bool finished = false;     // finish was called
  bool ended = false;        // compressor: the frame is out completely
  size_t lastHint = 1;       // decompressor: 0 right after a frame ended
  Tcl_Command token = nullptr;
};

void DeleteStream(ClientData clientData) {
  auto* rec = static_cast<StreamRecord*>(clientData);
  ovrin_zstd::FreeEncoder(rec->c);
  ZSTD_freeDCtx(rec->d);
  rec->~StreamRecord();
  ckfree(rec);
}

size_t Queued(StreamRecord* rec) {
  int n = 0;
  Tcl_GetByteArrayFromObj(rec->input.get(), &n);
  return static_cast<size_t>(n) - rec->at;
}

// Appends data to the queued input, first dropping what was consumed.
void Put(StreamRecord* rec, Tcl_Obj* data) {
  int add = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(data, &add);
  int have = 0;
  unsigned char* queued = Tcl_GetByteArrayFromObj(rec->input.get(), &have);
  size_t left = static_cast<size_t>(have) - rec->at;
  if (rec->at > 0) std::memmove(queued, queued + rec->at, left);
  rec->at = 0;
  // data may be rec->input only if a script got hold of it, which it cannot.
  queued =
      Tcl_SetByteArrayLength(rec->input.get(), static_cast<int>(left + static_cast<size_t>(add)));
  std::memcpy(queued + left, bytes, static_cast<size_t>(add));
}

/*
 * Get --
 *	Runs the codec over the queued input until count bytes are out (no
 *	count: until it yields no more for now).
 *	Results: TCL_OK with the bytes, or TCL_ERROR ("truncated input" for a
 *	finished decompressor whose input ended inside a frame, the library's
 *	message for damaged data).
 */
int Get(Tcl_Interp* interp, StreamRecord* rec, size_t count) {
  Output out;
  size_t produced = 0;
  bool progress = false;
  while (produced < count && !rec->ended) {
    size_t step = std::min(count - produced, kStep);
    if (produced + step > kMaxBytes) break;
    // Grown by doubling (up to count), so that a large get does not copy
    // its output once per step.
    size_t room = std::max(produced + step, std::min(count, 2 * out.capacity()));
    if (!out.Reserve(room)) return Fail(interp, "insufficient memory", "ZSTD MEM");
    int n = 0;
    const unsigned char* queued = Tcl_GetByteArrayFromObj(rec->input.get(), &n);
    ZSTD_inBuffer input{queued + rec->at, static_cast<size_t>(n) - rec->at, 0};
    ZSTD_outBuffer output{out.data() + produced, step, 0};
    size_t rc;
    if (rec->compress) {
      rc = ovrin_zstd::CompressStream(rec->c, &output, &input,
                                rec->finished ? ZSTD_e_end : ZSTD_e_continue);
    } else {
      rc = ZSTD_decompressStream(rec->d, &output, &input);
    }
    rec->at += input.pos;
    produced += output.pos;
    if (ZSTD_isError(rc)) return LibraryError(interp, rc);
    if (input.pos > 0 || output.pos > 0) progress = true;
    bool drained = input.pos == input.size && output.pos < output.size;
    if (rec->compress) {
      if (rec->finished && rc == 0) rec->ended = true;
      if (!rec->finished && drained) break;
    } else {
      // An idle call (no input left) answers with the size of a next frame's
      // header; only a call that moved something says where the frame is.
      if (input.pos > 0 || output.pos > 0) rec->lastHint = rc;
      if (drained) break;
    }
    if (input.pos == 0 && output.pos == 0) break;
  }
  if (!rec->compress && rec->finished && !progress && Queued(rec) == 0 && rec->lastHint != 0)
    return Fail(interp, "truncated input", "ZSTD TRUNCATED");
  Tcl_SetObjResult(interp, out.Take(produced));
  return TCL_OK;
}

// Whether all output of a complete input has been taken.
bool AtEnd(StreamRecord* rec) {
  if (rec->compress) return rec->ended;
  return rec->lastHint == 0 && Queued(rec) == 0;
}

/*
 * StreamCmd --
 *	A stream command: "name option ?arg?".
 */
int StreamCmd(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* rec = static_cast<StreamRecord*>(clientData);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kStreamOptions, "option", 0, &index) != TCL_OK)
    return TCL_ERROR;
  const bool wantsArg = index == kPut;
  const bool mayHaveArg = index == kGet;
  if (wantsArg ? objc != 3 : objc > (mayHaveArg ? 3 : 2)) {
    Tcl_WrongNumArgs(interp, 2, objv, wantsArg ? "data" : mayHaveArg ? "?count?" : nullptr);
    return TCL_ERROR;
  }
  switch (index) {
    case kPut:
      if (rec->finished) return Fail(interp, "stream is finished", "ZSTD FINISHED");
      Put(rec, objv[2]);
      return TCL_OK;
    case kGet: {
      Tcl_WideInt count = static_cast<Tcl_WideInt>(kMaxBytes);
      if (objc == 3) {
        if (Tcl_GetWideIntFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
        // A negative count asks for nothing, as 0 does.
        count = std::clamp<Tcl_WideInt>(count, 0, static_cast<Tcl_WideInt>(kMaxBytes));
      }
      return Get(interp, rec, static_cast<size_t>(count));
    }
    case kFinish:
      rec->finished = true;
      return TCL_OK;
    case kEof:
      Tcl_SetObjResult(interp, Tcl_NewBooleanObj(AtEnd(rec)));
      return TCL_OK;
    default:
      Tcl_DeleteCommandFromToken(interp, rec->token);
      return TCL_OK;
  }
}

/*
 * CreateStream --
 *	A stream command named zstdN, N counting per interpreter.
 *	Results: TCL_OK with its name as result.
 */
int CreateStream(Tcl_Interp* interp, bool compress, int level) {
  if (compress && !ovrin_zstd::EncoderAvailable())
    return Fail(interp, kNoEncoder, "ZSTD NOENCODER");
  auto* rec = new (ckalloc(sizeof(StreamRecord))) StreamRecord();
  rec->compress = compress;
  rec->input.Reset(Tcl_NewByteArrayObj(nullptr, 0));
  if (compress) {
    rec->c = ovrin_zstd::NewEncoder(level);
  } else {
    rec->d = ZSTD_createDCtx();
  }
  if (rec->c == nullptr && rec->d == nullptr) {
    DeleteStream(rec);
    return Fail(interp, "insufficient memory", "ZSTD MEM");
  }
  auto* counter = static_cast<unsigned long*>(Tcl_GetAssocData(interp, kAssocKey, nullptr));
  std::string name;
  do {
    name = "zstd" + std::to_string(++*counter);
  } while (Tcl_FindCommand(interp, name.c_str(), nullptr, 0) != nullptr);
  rec->token = Tcl_CreateObjCommand(interp, name.c_str(), StreamCmd, rec, DeleteStream);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name.c_str(), -1));
  return TCL_OK;
}

/*
 * ZstdCmd --
 *	The `zstd` command: "zstd option ?arg ...?".
 */
int ZstdCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &index) != TCL_OK)
    return TCL_ERROR;
  if (index == kPool) return ZstdPoolCmd(interp, objc, objv);
  if (index == kFootprint) {
    if (objc != 4) {
      Tcl_WrongNumArgs(interp, 2, objv, "level size");
      return TCL_ERROR;
    }
    int level = 0;
    Tcl_WideInt size = 0;
    if (GetLevel(interp, objv[2], &level) != TCL_OK ||
        Tcl_GetWideIntFromObj(interp, objv[3], &size) != TCL_OK)
      return TCL_ERROR;
    if (size < 0) return Fail(interp, "invalid size", "ZSTD SIZE");
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(
                                 ovrin_zstd::EncoderFootprint(level, static_cast<size_t>(size)))));
    return TCL_OK;
  }
  if (index == kStream) {
    if (objc < 3 || objc > 4) {
      Tcl_WrongNumArgs(interp, 2, objv, "compress|decompress ?level?");
      return TCL_ERROR;
    }
    int kind = 0;
    if (Tcl_GetIndexFromObj(interp, objv[2], kStreamKinds, "option", 0, &kind) != TCL_OK)
      return TCL_ERROR;
    if (kind == kStreamDecompress && objc != 3) {
      Tcl_WrongNumArgs(interp, 3, objv, nullptr);
      return TCL_ERROR;
    }
    int level = ZSTD_CLEVEL_DEFAULT;
    if (objc == 4 && GetLevel(interp, objv[3], &level) != TCL_OK) return TCL_ERROR;
    return CreateStream(interp, kind == kStreamCompress, level);
  }
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 2, objv, index == kCompress ? "data ?level?" : "data ?maxsize?");
    return TCL_ERROR;
  }
  // The extra argument first: data and it may be one value, and the data's
  // bytes must be fetched last to stay valid.
  int level = ZSTD_CLEVEL_DEFAULT;
  Tcl_WideInt limit = kDefaultLimit;
  if (objc == 4) {
    int rc = index == kCompress ? GetLevel(interp, objv[3], &level)
                                : Tcl_GetWideIntFromObj(interp, objv[3], &limit);
    if (rc != TCL_OK) return TCL_ERROR;
  }
  int n = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[2], &n);
  if (index == kCompress) return Compress(interp, bytes, n, level);
  return Decompress(interp, bytes, n, limit);
}

void FreeCounter(ClientData clientData, Tcl_Interp *) { ckfree(clientData); }

}  // namespace

extern "C" int Zstd_Init(Tcl_Interp* interp) {
  if (Tcl_GetAssocData(interp, kAssocKey, nullptr) == nullptr) {
    auto* counter = new (ckalloc(sizeof(unsigned long))) unsigned long(0);
    Tcl_SetAssocData(interp, kAssocKey, FreeCounter, counter);
  }
  Tcl_CreateObjCommand(interp, "::zstd", ZstdCmd, nullptr, nullptr);
  return Tcl_PkgProvide(interp, "zstd", "1.0");
}
