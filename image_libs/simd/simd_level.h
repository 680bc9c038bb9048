// The vector instructions the routines of rows.h may use. The machine's
// level is found once, when first asked; every routine takes the level to
// use, which its caller holds (an encoder, a reader), so that tests can run
// every path on a machine that has the highest and nothing is switched for
// the whole process.
#pragma once

#include "rleconv/common.h"

// Each level includes the ones below it. SSE2 is part of every x86-64
// processor; SSSE3 adds the byte shuffle the splits use; AVX2 doubles the
// width of the routines that compare and scale; AVX-512 (F, BW and VBMI
// together) doubles it again for the comparison and the scaling, and its
// byte permutes interleave three planes across the whole register.
enum class simd_level : int {
    scalar = RLC_VECTOR_NONE,
    sse2 = RLC_VECTOR_SSE2,
    ssse3 = RLC_VECTOR_SSSE3,
    avx2 = RLC_VECTOR_AVX2,
    avx512 = RLC_VECTOR_AVX512
};

// The highest level this processor has (scalar on other processors).
simd_level simd_machine_level();

// `level`, or the machine's when that is lower: what an object told a
// level uses.
simd_level simd_usable_level(int level);

// "scalar", "sse2", "ssse3", "avx2" or "avx512".
const char* simd_level_name(simd_level level);
