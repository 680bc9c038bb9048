// The AVX2 parts of routines of rows.h, compiled for AVX2 (rows_avx2.cpp)
// and called only at that level or above. Each does what it can of its
// job, from where it is told to start, and returns where it stopped; the
// caller does the rest (and gives them the rest of a row where a wider
// part stopped).
#pragma once

#include "rows.h"

#include <cstddef>
#include <cstdint>

// Whole words of equal_neighbours: from pixel pair 0, 64 pairs at a time.
int equal_neighbours_avx2(const unsigned char* p, int pairs, std::uint64_t* bits);

// run_masks from word w, four words at a time while the loads stay within
// the row's words and the two zero words after them; `sum` as run_masks
// returns it, for the words done too.
int run_masks_avx2(const std::uint64_t* equal, int w, int words, const run_bitmaps& out, run_summary& sum);

// node_masks from word w, four words at a time while they stay below word
// `end`; `full` as node_masks returns it, for the words done too.
int node_masks_avx2(const std::uint64_t* equal, int w, int end, const node_bitmaps& out, bool& full);

// scale_full_16_row, 32 samples at a time.
int scale_full_16_avx2(const unsigned char* in, int n, unsigned char* out);

// split_planes of three and of four channels, 32 pixels at a time.
int split_3_avx2(const unsigned char* in, int n, unsigned char* const* planes);
int split_4_avx2(const unsigned char* in, int n, unsigned char* const* planes);

// interleave_planes of three planes, 32 pixels at a time.
std::size_t interleave_3_avx2(const unsigned char* const rows[], std::size_t n, unsigned char* out);
