// The compressing half of the `zstd` command, kept apart so that the
// installer runtime, which only unpacks, carries no encoder: the encoder is
// most of the library's code. Two definitions exist and an executable links
// one of them: zstd_encoder.cpp (the library's encoder; the test shell and
// the packing tool) and zstd_no_encoder.cpp (no encoder; the runtime).
#pragma once

#include <zstd.h>

#include <cstddef>

namespace ovrin_zstd {

// Whether this executable can compress. When it cannot, NewEncoder gives
// null and the command says so.
bool EncoderAvailable();

// The range of compression levels (0 means the default and is refused by
// the command).
int MinLevel();
int MaxLevel();

// An encoder at level that records the content checksum; null when there is
// no encoder or no memory. FreeEncoder takes null too.
ZSTD_CCtx* NewEncoder(int level);
void FreeEncoder(ZSTD_CCtx* encoder);

// The bytes an encoder at level takes to compress one piece of size bytes
// (the library's estimate); 0 when there is no encoder.
size_t EncoderFootprint(int level, size_t size);

// ZSTD_compressBound, ZSTD_compress2 and ZSTD_compressStream2 of the library
// (error codes as it gives them).
size_t CompressBound(size_t size);
size_t Compress(ZSTD_CCtx* encoder, void* out, size_t capacity, const void* in, size_t size);
size_t CompressStream(ZSTD_CCtx* encoder, ZSTD_outBuffer* out, ZSTD_inBuffer* in,
                      ZSTD_EndDirective end);

}  // namespace ovrin_zstd
