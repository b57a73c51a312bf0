// No encoder: the installer runtime only unpacks (see zstd_encoder.h). The
// level range is the library's documented one, so a bad level is reported
// the same way in every executable.

#include "zstd_encoder.h"

#include <zstd_errors.h>

namespace ovrin_zstd {

bool EncoderAvailable() { return false; }
int MinLevel() { return -(1 << 17); }
int MaxLevel() { return 22; }
ZSTD_CCtx* NewEncoder(int) { return nullptr; }
void FreeEncoder(ZSTD_CCtx*) {}
size_t EncoderFootprint(int, size_t) { return 0; }
size_t CompressBound(size_t) { return 0; }
size_t Compress(ZSTD_CCtx*, void*, size_t, const void*, size_t) {
  return static_cast<size_t>(-ZSTD_error_GENERIC);
}
size_t CompressStream(ZSTD_CCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*, ZSTD_EndDirective) {
  return static_cast<size_t>(-ZSTD_error_GENERIC);
}

}  // namespace ovrin_zstd
