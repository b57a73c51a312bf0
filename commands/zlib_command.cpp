// The `zlib` command over the zlib library; see zlib_command.h for the
// script interface.
//
// Map of this file: tables and limits; OutBuffer, the output area of one call;
// ResultArea, the output value of one-shot decompression; the one-shot
// operations (Checksum, Compress, Decompress); the stream record with its
// command (StreamCmd) and deletion procedure (zstreamdelproc); the `zlib`
// dispatcher (ZlibCmd) and Zlib_Init.

#include "zlib_command.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "obj_ref.h"

namespace {

// Sub-commands of `zlib`, in table order (the index lookup lists them in
// this order in its "bad option" message).
const char* const kOptions[] = {"adler32",    "crc32",   "compress",
                                "deflate",    "decompress", "inflate",
                                "sdecompress", "sinflate", nullptr};
enum Option {
  kAdler32,
  kCrc32,
  kCompress,
  kDeflate,
  kDecompress,
  kInflate,
  kSDecompress,
  kSInflate
};

// Sub-commands of a stream command.
const char* const kStreamOptions[] = {"fill", "drain", nullptr};
enum StreamOption { kFill, kDrain };

// Sub-commands of the interpreter's own zlib command that its library
// scripts (http among them) call and that the table above lacks. Matched
// exactly, never as abbreviations, so every other word gets the table's own
// message.
const char* const kBuiltinWords[] = {"gzip", "gunzip", "stream", "push"};

constexpr int kZlibWindowBits = 15;  // zlib stream: header and Adler-32 trailer
constexpr int kRawWindowBits = -15;  // raw deflate, no header
constexpr int kMemLevel = 9;         // more state than the library's default 8
constexpr uLong kAdlerStart = 1;     // Adler-32 of nothing
constexpr uLong kCrcStart = 0;       // CRC-32 of nothing
constexpr long kDefaultBufferSize = 16384;

// A byte array of this interpreter holds at most INT_MAX bytes, so no output
// area grows beyond that.
constexpr size_t kMaxBytes = INT_MAX;

// The saved implementation of the interpreter's own zlib command: client data
// of our `zlib` command, freed with it.
struct Builtin {
  Tcl_ObjCmdProc* proc;   // null when there was no native command to keep
  ClientData clientData;  // its client data
};

/*
 * OutBuffer: the output area of one compression, decompression or drain.
 *
 * Taken from the interpreter's allocator with the attempt calls, so that a
 * size the machine cannot give ends the command with the library's
 * "insufficient memory" instead of a panic. The result value is made from
 * the bytes actually produced, so a large area does not stay attached to a
 * small result.
 */
class OutBuffer {
 public:
  OutBuffer() = default;
  ~OutBuffer() {
    if (data_ != nullptr) ckfree(data_);
  }
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;

  // Grows or shrinks to size bytes (at most kMaxBytes), keeping the content
  // up to the smaller size. Never null afterwards, even for size 0, because
  // the library refuses a null output pointer. False when memory is short;
  // the old area is then kept.
  bool Resize(size_t size) {
    unsigned int want = static_cast<unsigned int>(std::max<size_t>(size, 1));
    void* p = data_ == nullptr ? attemptckalloc(want)
                               : attemptckrealloc(data_, want);
    if (p == nullptr) return false;
    data_ = static_cast<char*>(p);
    size_ = size;
    return true;
  }

  Bytef* data() { return reinterpret_cast<Bytef*>(data_); }
  size_t size() const { return size_; }

  // A new byte-array value holding the first n bytes.
  Tcl_Obj* Value(size_t n) const {
    return Tcl_NewByteArrayObj(reinterpret_cast<unsigned char*>(data_),
                               static_cast<int>(n));
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// ResultArea: an output area that is itself a byte-array value, for
// one-shot decompression. Every growth is first tried with the attempt
// allocator, so that a size the machine cannot give ends the command with
// "insufficient memory" rather than a panic inside the value's own growth.
class ResultArea {
 public:
  ResultArea() : obj_(Tcl_NewByteArrayObj(nullptr, 0)) {}
  ResultArea(const ResultArea &) = delete;
  ResultArea &operator=(const ResultArea &) = delete;

  // Grows to size bytes (at most kMaxBytes), keeping the content. Never
  // null afterwards, because the library refuses a null output pointer.
  bool Grow(size_t size) {
    size = std::max<size_t>(size, 1);
    void* probe = attemptckalloc(static_cast<unsigned int>(size));
    if (probe == nullptr) return false;
    ckfree(probe);
    data_ = Tcl_SetByteArrayLength(obj_.get(), static_cast<int>(size));
    size_ = size;
    return true;
  }

  Bytef* data() { return reinterpret_cast<Bytef*>(data_); }

  // The value cut to its first n bytes. An area much larger than its
  // content (a large initial size given for a small output) is not kept
  // attached to the result: the bytes then move to a value of their own.
  Tcl_Obj* Take(size_t n) {
    if (size_ > 2 * n + 65536)
      return Tcl_NewByteArrayObj(data_, static_cast<int>(n));
    Tcl_SetByteArrayLength(obj_.get(), static_cast<int>(n));
    return obj_.get();
  }

 private:
  TclObjRef obj_;
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// A deflate or inflate state that is ended on every path. End() reports the
// library's code of ending it; the destructor ends a state still live.
class Deflater {
 public:
  Deflater() { std::memset(&zs, 0, sizeof zs); }
  ~Deflater() {
    if (live_) deflateEnd(&zs);
  }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;
  int Init(int level, int windowBits) {
    int rc = deflateInit2(&zs, level, Z_DEFLATED, windowBits, kMemLevel,
                          Z_DEFAULT_STRATEGY);
    live_ = rc == Z_OK;
    return rc;
  }
  int End() {
    live_ = false;
    return deflateEnd(&zs);
  }
  z_stream zs;

 private:
  bool live_ = false;
};

class Inflater {
 public:
  Inflater() { std::memset(&zs, 0, sizeof zs); }
  ~Inflater() {
    if (live_) inflateEnd(&zs);
  }
  Inflater(const Inflater &) = delete;
  Inflater &operator=(const Inflater &) = delete;
  int Init(int windowBits) {
    int rc = inflateInit2(&zs, windowBits);
    live_ = rc == Z_OK;
    return rc;
  }
  int End() {
    live_ = false;
    return inflateEnd(&zs);
  }
  z_stream zs;

 private:
  bool live_ = false;
};

/*
 * ZlibError --
 *	Results: TCL_ERROR.
 *	Side effects: the library's message for code becomes the result, and
 *	the errorCode the interpreter's own zlib command gives for it:
 *	TCL ZLIB STREAM|DATA|MEM|BUF|VERSION|NEED_DICT, or TCL ZLIB UNKNOWN code.
 */
int ZlibError(Tcl_Interp* interp, int code) {
  const char* name = nullptr;
  switch (code) {
    case Z_STREAM_ERROR: name = "STREAM"; break;
    case Z_DATA_ERROR: name = "DATA"; break;
    case Z_MEM_ERROR: name = "MEM"; break;
    case Z_BUF_ERROR: name = "BUF"; break;
    case Z_VERSION_ERROR: name = "VERSION"; break;
    case Z_NEED_DICT: name = "NEED_DICT"; break;
    default: break;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(zError(code), -1));
  if (name != nullptr) {
    Tcl_SetErrorCode(interp, "TCL", "ZLIB", name, static_cast<char*>(nullptr));
  } else {
    std::string number = std::to_string(code);
    Tcl_SetErrorCode(interp, "TCL", "ZLIB", "UNKNOWN", number.c_str(), static_cast<char*>(nullptr));
  }
  return TCL_ERROR;
}

/*
 * Checksum --
 *	Adler-32 or CRC-32 of n bytes, continuing from start.
 *	Results: TCL_OK with the checksum as a long integer result.
 */
int Checksum(Tcl_Interp* interp, Option op, const Bytef* bytes, int n,
             uLong start) {
  uLong sum = op == kAdler32 ? adler32(start, bytes, static_cast<uInt>(n))
                             : crc32(start, bytes, static_cast<uInt>(n));
  Tcl_SetObjResult(interp, Tcl_NewLongObj(static_cast<long>(sum)));
  return TCL_OK;
}

/*
 * Compress --
 *	One-shot compression of n bytes at the given level.
 *	Results: TCL_OK with the compressed bytes as result, or TCL_ERROR with
 *	the library's message (a level it rejects is "stream error").
 */
int Compress(Tcl_Interp* interp, const Bytef* in, int n, long level,
             int windowBits) {
  // A level beyond int would wrap into a valid one; give the library one it
  // rejects instead.
  int lvl = level < INT_MIN || level > INT_MAX ? INT_MAX
                                               : static_cast<int>(level);
  Deflater def;
  int rc = def.Init(lvl, windowBits);
  if (rc != Z_OK) return ZlibError(interp, rc);

  // n + n/1000 + 12 holds any deflate output in practice; the library's own
  // bound is taken when larger, so valid data never fails for lack of room.
  size_t size = static_cast<size_t>(n);
  size = std::max<size_t>(size + size / 1000 + 12,
                          deflateBound(&def.zs, static_cast<uLong>(n)));
  size = std::min(size, kMaxBytes);
  OutBuffer out;
  if (!out.Resize(size)) return ZlibError(interp, Z_MEM_ERROR);

  def.zs.next_in = const_cast<Bytef*>(in);
  def.zs.avail_in = static_cast<uInt>(n);
  def.zs.next_out = out.data();
  def.zs.avail_out = static_cast<uInt>(size);
  rc = deflate(&def.zs, Z_FINISH);
  if (rc == Z_STREAM_END) {
    rc = def.End();
  } else {
    def.End();
    if (rc == Z_OK) rc = Z_BUF_ERROR;  // the output did not fit
  }
  if (rc != Z_OK) return ZlibError(interp, rc);
  Tcl_SetObjResult(interp, out.Value(def.zs.total_out));
  return TCL_OK;
}

/*
 * Decompress --
 *	One-shot decompression of n bytes into an output area that starts at
 *	bufferSize bytes and doubles while it is too small.
 *	Results: TCL_OK with the decompressed bytes as result, or TCL_ERROR with
 *	"invalid buffer size" or the library's message.
 */
int Decompress(Tcl_Interp* interp, const Bytef* in, int n, long bufferSize,
               int windowBits) {
  if (bufferSize <= 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid buffer size", -1));
    Tcl_SetErrorCode(interp, "TCL", "VALUE", "BUFFERSIZE", static_cast<char*>(nullptr));
    return TCL_ERROR;
  }
  size_t size = std::min(static_cast<size_t>(bufferSize), kMaxBytes);
  // Inflates straight into the result value, so that large outputs are not
  // copied once more at the end.
  ResultArea out;
  if (!out.Grow(size)) return ZlibError(interp, Z_MEM_ERROR);
  Inflater inf;
  int rc = inf.Init(windowBits);
  if (rc != Z_OK) return ZlibError(interp, rc);
  inf.zs.next_in = const_cast<Bytef*>(in);
  inf.zs.avail_in = static_cast<uInt>(n);
  inf.zs.next_out = out.data();
  inf.zs.avail_out = static_cast<uInt>(size);

  for (;;) {
    rc = inflate(&inf.zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
      rc = inf.End();
      break;
    }
    if (rc == Z_OK) rc = Z_BUF_ERROR;
    // The buffer error means the inflater wants more room or more input.
    // Only a full output area asks for room: the area is then doubled and
    // the same inflation goes on. With room left the input ended before the
    // compressed stream did (truncated data), which no size cures, so that
    // buffer error is reported. The area therefore never exceeds twice the
    // real output (or kMaxBytes), and the loop ends.
    if (rc != Z_BUF_ERROR || inf.zs.avail_out != 0 || size == kMaxBytes) {
      inf.End();
      break;
    }
    size = std::min(size * 2, kMaxBytes);
    if (!out.Grow(size)) return ZlibError(interp, Z_MEM_ERROR);
    inf.zs.next_out = out.data() + inf.zs.total_out;
    inf.zs.avail_out = static_cast<uInt>(size - inf.zs.total_out);
  }
  if (rc != Z_OK) return ZlibError(interp, rc);
  Tcl_SetObjResult(interp, out.Take(inf.zs.total_out));
  return TCL_OK;
}

/*
 * The stream record of one stream command: allocated with the interpreter's
 * allocator, owned by the command, freed by zstreamdelproc.
 */
struct StreamRecord {
  z_stream zs;     // inflate state; next_in points into input's bytes
  TclObjRef input;  // pending input
};

/*
 * zstreamdelproc --
 *	Deletion procedure of a stream command.
 *	Side effects: ends the inflate state, drops the input value and frees
 *	the record.
 */
void zstreamdelproc(ClientData clientData) {
  auto* rec = static_cast<StreamRecord*>(clientData);
  inflateEnd(&rec->zs);
  rec->~StreamRecord();
  ckfree(rec);
}

/*
 * Fill --
 *	Makes data the pending input, dropping input not yet consumed.
 *	The record keeps a private copy rather than data itself: data is a
 *	script value that other code may convert to another type, which would
 *	free the bytes next_in points into; nobody else can reach the copy.
 */
void Fill(StreamRecord* rec, Tcl_Obj* data) {
  int n = 0;
  const unsigned char* bytes = Tcl_GetByteArrayFromObj(data, &n);
  Tcl_Obj* copy = Tcl_NewByteArrayObj(bytes, n);
  rec->input.Reset(copy);
  rec->zs.next_in = Tcl_GetByteArrayFromObj(copy, &n);
  rec->zs.avail_in = static_cast<uInt>(n);
}

/*
 * Drain --
 *	Runs the inflater once over the pending input, producing at most count
 *	bytes.
 *	Results: TCL_OK with the bytes produced (after the stream's end: none),
 *	or TCL_ERROR with the library's message.
 *	Side effects: the inflate state advances, also on most failures.
 */
int Drain(Tcl_Interp* interp, StreamRecord* rec, long count) {
  // A negative count asks for nothing, exactly as 0 does: the count is an
  // upper bound on output, and rejecting it would add a message of its own.
  size_t size = static_cast<size_t>(std::clamp<long>(count, 0, INT_MAX));
  OutBuffer out;
  if (!out.Resize(size)) return ZlibError(interp, Z_MEM_ERROR);
  rec->zs.next_out = out.data();
  rec->zs.avail_out = static_cast<uInt>(size);
  int rc = inflate(&rec->zs, Z_NO_FLUSH);
  size_t produced = size - rec->zs.avail_out;
  // The area goes away with this call; leave no pointer into it behind.
  rec->zs.next_out = nullptr;
  rec->zs.avail_out = 0;
  if (rc != Z_OK && rc != Z_STREAM_END) return ZlibError(interp, rc);
  Tcl_SetObjResult(interp, out.Value(produced));
  return TCL_OK;
}

/*
 * StreamCmd --
 *	A stream command: "name fill ?data?" or "name drain count".
 */
int StreamCmd(ClientData clientData, Tcl_Interp* interp, int objc,
              Tcl_Obj* const objv[]) {
  auto* rec = static_cast<StreamRecord*>(clientData);
  if (objc < 2 || objc > 3) {
    // Named with its first argument when there is one.
    Tcl_WrongNumArgs(interp, objc < 2 ? 1 : 2, objv, "fill|drain data");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kStreamOptions, "option", 0,
                          &index) != TCL_OK) {
    return TCL_ERROR;
  }
  if (index == kFill) {
    if (objc == 3) Fill(rec, objv[2]);
    Tcl_SetObjResult(interp, Tcl_NewLongObj(static_cast<long>(rec->zs.avail_in)));
    return TCL_OK;
  }
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "count");
    return TCL_ERROR;
  }
  long count = 0;
  if (Tcl_GetLongFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
  return Drain(interp, rec, count);
}

/*
 * CreateStream --
 *	Creates the stream command name over a fresh inflate state.
 *	Results: TCL_OK with an empty result.
 */
int CreateStream(Tcl_Interp* interp, Tcl_Obj* name, int windowBits) {
  auto* rec = new (ckalloc(sizeof(StreamRecord))) StreamRecord();
  rec->input.Reset(Tcl_NewObj());
  // The code is not examined: a state that failed to initialise makes the
  // first drain fail with the library's message.
  inflateInit2(&rec->zs, windowBits);
  if (Tcl_CreateObjCommand(interp, Tcl_GetString(name), StreamCmd, rec,
                           zstreamdelproc) == nullptr) {
    zstreamdelproc(rec);
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, "can't create command \"", Tcl_GetString(name),
                     "\"", nullptr);
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

bool IsBuiltinWord(Tcl_Obj* word) {
  const char* w = Tcl_GetString(word);
  for (const char* b : kBuiltinWords) {
    if (std::strcmp(w, b) == 0) return true;
  }
  return false;
}

/*
 * ZlibCmd --
 *	The `zlib` command: "zlib option data ?extra?".
 */
int ZlibCmd(ClientData clientData, Tcl_Interp* interp, int objc,
            Tcl_Obj* const objv[]) {
  const auto* builtin = static_cast<const Builtin*>(clientData);
  if (objc >= 2 && builtin->proc != nullptr && IsBuiltinWord(objv[1])) {
    return builtin->proc(builtin->clientData, interp, objc, objv);
  }
  if (objc < 3 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
    return TCL_ERROR;
  }
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &index) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  const Option op = static_cast<Option>(index);
  // extra first: data and extra may be one value, and its bytes must be
  // fetched last to stay valid.
  bool haveExtra = objc == 4;
  long extra = 0;
  if (haveExtra && Tcl_GetLongFromObj(interp, objv[3], &extra) != TCL_OK) {
    return TCL_ERROR;
  }
  if (op == kSDecompress || op == kSInflate) {
    return CreateStream(interp, objv[2],
                        op == kSDecompress ? kZlibWindowBits : kRawWindowBits);
  }

  int n = 0;
  const Bytef* bytes = Tcl_GetByteArrayFromObj(objv[2], &n);
  switch (op) {
    case kAdler32:
      return Checksum(interp, op, bytes, n,
                      haveExtra ? static_cast<uLong>(extra) : kAdlerStart);
    case kCrc32:
      return Checksum(interp, op, bytes, n,
                      haveExtra ? static_cast<uLong>(extra) : kCrcStart);
    case kCompress:
    case kDeflate:
      return Compress(interp, bytes, n, haveExtra ? extra : Z_DEFAULT_COMPRESSION,
                      op == kCompress ? kZlibWindowBits : kRawWindowBits);
    case kDecompress:
    case kInflate:
      return Decompress(interp, bytes, n, haveExtra ? extra : kDefaultBufferSize,
                        op == kDecompress ? kZlibWindowBits : kRawWindowBits);
    case kSDecompress:
    case kSInflate:
      break;  // handled above
  }
  return TCL_OK;
}

void FreeBuiltin(ClientData clientData) { ckfree(clientData); }

}  // namespace

extern "C" int Zlib_Init(Tcl_Interp* interp) {
  // Keep the interpreter's own command for the words passed through to it.
  // Only a native object command can be called after its deletion; when the
  // command is ours already (a second initialisation), keep what it kept.
  Builtin saved{nullptr, nullptr};
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, "::zlib", &info)) {
    if (info.objProc == ZlibCmd) {
      saved = *static_cast<const Builtin*>(info.objClientData);
    } else if (info.isNativeObjectProc) {
      saved = {info.objProc, info.objClientData};
    }
  }
  auto* builtin = new (ckalloc(sizeof(Builtin))) Builtin(saved);
  Tcl_CreateObjCommand(interp, "::zlib", ZlibCmd, builtin, FreeBuiltin);

  // The interpreter provides its own zlib package; a second version cannot
  // be provided over that one.
  Tcl_Obj* forget[3] = {Tcl_NewStringObj("package", -1),
                        Tcl_NewStringObj("forget", -1),
                        Tcl_NewStringObj("zlib", -1)};
  int rc;
  {
    TclObjRef held[] = {TclObjRef(forget[0]), TclObjRef(forget[1]), TclObjRef(forget[2])};
    rc = Tcl_EvalObjv(interp, 3, forget, TCL_EVAL_GLOBAL);
  }
  if (rc != TCL_OK) return rc;
  return Tcl_PkgProvide(interp, "zlib", "1.1");
}
