// The AVX-512 parts of routines of rows.h (F, BW and VBMI), compiled for
// those (rows_avx512.cpp) and called only at that level. Each does what it
// can of its job from the row's start and returns where it stopped; the
// AVX2 parts and the caller do the rest. The splits and the bitmaps of runs
// stay with AVX2: at this width they measured no faster (the splits' wide
// stores to three or four planes slower still).
#pragma once

#include "rows.h"

#include <cstddef>
#include <cstdint>

// Whole words of equal_neighbours: from pixel pair 0, 64 pairs at a time.
int equal_neighbours_avx512(const unsigned char* p, int pairs, std::uint64_t* bits);

// scale_full_16_row, 64 samples at a time.
int scale_full_16_avx512(const unsigned char* in, int n, unsigned char* out);

// interleave_planes of three planes, 64 pixels at a time.
std::size_t interleave_3_avx512(const unsigned char* const rows[], std::size_t n, unsigned char* out);
