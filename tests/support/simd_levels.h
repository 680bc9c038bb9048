// The vector levels this machine has, for test tables that run every path
// the encoder and the converter may take.
#pragma once

#include "simd_level.h"

#include <ostream>
#include <vector>

// How test names and messages show a level.
inline void PrintTo(simd_level level, std::ostream* os) {
    *os << simd_level_name(level);
}

inline std::vector<simd_level> simd_levels_of_this_machine() {
    std::vector<simd_level> levels;
    for (int l = 0; l <= static_cast<int>(simd_machine_level()); ++l)
        levels.push_back(static_cast<simd_level>(l));
    return levels;
}
