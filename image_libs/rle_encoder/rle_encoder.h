// The row encoder: one channel of one row, the bytes of its values in, the
// ByteData and RunData instructions that encode it in the fewest bytes out.
// A pure module: no input or output, no faults, no state but the scratch
// memory of the encoder object a caller holds, so that it can be tested,
// fuzzed and replaced alone.
#pragma once

#include "rle_format.h"
#include "simd_level.h"

#include <cstddef>

// The longest row rle_encode_channel takes: one instruction's count, which
// would wrap above it. Rows of the format are at most RLE_MAX_LENGTH.
constexpr int RLE_ENCODE_MAX_PIXELS = 65536;

// An encoder and its scratch memory, which grows with the rows it is given,
// using the vector instructions of `level` (simd_usable_level); at the
// scalar level it uses no instruction that counts or finds bits either,
// only the portable code. Null when there is no memory for it.
struct rle_encoder;
rle_encoder* rle_encoder_new(simd_level level);
void rle_encoder_set_level(rle_encoder* e, simd_level level);
void rle_encoder_free(rle_encoder* e);

// The encoder searches for the fewest bytes in one of two ways: over the
// chains of a row's runs, fast on rows with few runs of 3 or more and on
// touching runs of 3 and 4; or over the row's 64-pixel words, fast on rows
// rich in runs of 5 to 8, as dithered art is. Each row goes to the one its
// runs favour (by_row, the default) unless the object is told one, as the
// tests tell it, to check each on every row. Both give the fewest bytes.
enum class rle_search { by_row, chains, words };
void rle_encoder_set_search(rle_encoder* e, rle_search search);

// The encoding of `n` pixels (1 to RLE_ENCODE_MAX_PIXELS) in the fewest
// bytes: appends ByteData and RunData instructions to `out` and returns the
// number of bytes appended. For any other `n`, or when the scratch for `n`
// pixels cannot be had, it writes nothing and returns 0.
std::size_t rle_encode_channel(rle_encoder* e, const rle_pixel* pixels, int n, unsigned char* out);

// The most bytes rle_encode_channel writes for `n` pixels: one ByteData of
// them all, which no fewest-bytes encoding exceeds.
std::size_t rle_encode_bound(int n);
