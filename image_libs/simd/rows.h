// Every vector routine of the libraries and programs, over rows of 8-bit
// samples: each at the vector level it is given (simd_level.h), with a
// portable path that gives the same bytes.
#pragma once

#include "simd_level.h"

#include <cstddef>
#include <cstdint>

// The planes of n pixels of `samples` interleaved bytes each (2 to 4):
// plane c gets the c-th byte of every pixel.
void split_planes(simd_level level, const unsigned char* in, int n, int samples, unsigned char* const* planes);

// The other way: n pixels from one row of each of `depth` planes (1 to 4),
// their bytes interleaved, as a PNM or PAM row holds them.
void interleave_planes(simd_level level, const unsigned char* const rows[], int depth, std::size_t n,
                       unsigned char* out);

// A 16-bit sample of maxval 65535 as a byte: (v * 255 + 32767) / 65535, in
// 16-bit steps that vector code takes too.
constexpr unsigned char scale_full_16(std::uint32_t v) {
    return static_cast<unsigned char>((((v * 65281) >> 16) + 128) >> 8);
}

// n big-endian 16-bit samples of maxval 65535, scaled so.
void scale_full_16_row(simd_level level, const unsigned char* in, int n, unsigned char* out);

// Bit x of word x / 64 set: pixel x of the n equals pixel x + 1 (x + 1 < n);
// the word after the last such bit is written too.
void equal_neighbours(simd_level level, const unsigned char* p, int n, std::uint64_t* bits);

// Bitmaps of the runs of 3 or more equal pixels, from their bitmap of equal
// neighbours: bit x of word x / 64 says that pixel x is the first (first)
// or last (last) pixel of such a run, the first of a run of exactly 3
// (three), of 5 or more (five), of 9 or more (nine).
struct run_bitmaps {
    std::uint64_t *first, *last, *three, *five, *nine;
};

// What the bitmaps hold, for callers that can skip a scan: `full`, that
// some word of `equal` may be all ones (false: none is); `five`, that some
// run of 5 or more starts (false: none does).
struct run_summary {
    bool full, five;
};

// Those `words` words of each, from `equal` (equal_neighbours), which holds
// two zero words after them.
run_summary run_masks(simd_level level, const std::uint64_t* equal, int words, const run_bitmaps& out);

// The bitmaps of the search by words (the row encoder's), from the bitmap
// of equal neighbours of n pixels: bit x of word x / 64 says that a run of
// 3 or more starts at pixel x (starts) or ends just before it (ends), other
// than where one of 4 or more ends and one of 4 or more starts (conts); a
// run of 3 or 4 between runs of 1 or 2, away from the row's ends, has no
// end bit. Words 0 to n / 64 of each; `equal` holds a zero word after
// them. Returns whether some word of `equal` may be all ones.
struct node_bitmaps {
    std::uint64_t *starts, *ends, *conts;
};
bool node_masks(simd_level level, const std::uint64_t* equal, int n, const node_bitmaps& out);
