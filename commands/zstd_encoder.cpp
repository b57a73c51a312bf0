// The library's encoder, for executables that compress (see zstd_encoder.h).

// The footprint estimate is in the library's static-only part, which the
// static library these executables link carries.
#define ZSTD_STATIC_LINKING_ONLY
#include "zstd_encoder.h"

namespace ovrin_zstd {

bool EncoderAvailable() { return true; }
int MinLevel() { return ZSTD_minCLevel(); }
int MaxLevel() { return ZSTD_maxCLevel(); }

ZSTD_CCtx* NewEncoder(int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (c == nullptr) return nullptr;
  // Both settings stick to the context, so later Compress and CompressStream calls use them
  // without passing them again.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1))) {
    // Frees the half-configured context, which the caller would never see.
    ZSTD_freeCCtx(c);
    return nullptr;
  }
  return c;
}

void FreeEncoder(ZSTD_CCtx* encoder) { ZSTD_freeCCtx(encoder); }

size_t EncoderFootprint(int level, size_t size) {
  return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(level, size, 0));
}

size_t CompressBound(size_t size) { return ZSTD_compressBound(size); }

size_t Compress(ZSTD_CCtx* encoder, void* out, size_t capacity, const void* in, size_t size) {
  return ZSTD_compress2(encoder, out, capacity, in, size);
}

// With ZSTD_e_end, a nonzero result that is not an error means output is still pending: call again
// with more room until it gives 0.
size_t CompressStream(ZSTD_CCtx* encoder, ZSTD_outBuffer* out, ZSTD_inBuffer* in,
                      ZSTD_EndDirective end) {
  return ZSTD_compressStream2(encoder, out, in, end);
}

}  // namespace ovrin_zstd
