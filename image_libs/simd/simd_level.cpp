#include "simd_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr simd_level levels[] = {simd_level::scalar, simd_level::sse2, simd_level::ssse3};

simd_level lower(simd_level a, simd_level b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

simd_level detect() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("ssse3"))
        return simd_level::ssse3;
    if (__builtin_cpu_supports("sse2"))
        return simd_level::sse2;
#endif
    return simd_level::scalar;
}

// The machine's level, lowered by RLECONV_SIMD when it names a level.
simd_level from_environment() {
    simd_level level = simd_machine_level();
    if (const char* wanted = std::getenv("RLECONV_SIMD"))
        for (simd_level l : levels)
            if (std::strcmp(wanted, simd_level_name(l)) == 0)
                level = lower(level, l);
    return level;
}

std::atomic<int>& in_use() {
    static std::atomic<int> level{static_cast<int>(from_environment())};
    return level;
}

} // namespace

simd_level simd_machine_level() {
    static const simd_level level = detect();
    return level;
}

simd_level simd_level_in_use() { return static_cast<simd_level>(in_use().load(std::memory_order_relaxed)); }

simd_level simd_limit_level(simd_level level) {
    const simd_level now = lower(level, simd_machine_level());
    in_use().store(static_cast<int>(now), std::memory_order_relaxed);
    return now;
}

const char* simd_level_name(simd_level level) {
    switch (level) {
    case simd_level::scalar: return "scalar";
    case simd_level::sse2: return "sse2";
    case simd_level::ssse3: return "ssse3";
    }
    return "scalar";
}
