// The vector instructions the routines of rows.h may use, and one switch
// that holds them to a lower level, so that the tests can run every path on
// a machine that has the highest. No environment variable is read.
#pragma once

// Each level includes the ones below it. SSE2 is part of every x86-64
// processor; SSSE3 adds the byte shuffle the converter's splits use.
enum class simd_level : int { scalar = 0, sse2 = 1, ssse3 = 2 };

// The highest level this processor has (scalar on other processors).
simd_level simd_machine_level();

// The level in use: the machine's, unless simd_limit_level asks for a lower
// one.
simd_level simd_level_in_use();

// Holds the level in use to `level`, or to the machine's when that is
// lower, and returns the level now in use. For tests.
simd_level simd_limit_level(simd_level level);

// "scalar", "sse2" or "ssse3".
const char* simd_level_name(simd_level level);
