#include "simd_level.h"

#include <atomic>

namespace {

simd_level lower(simd_level a, simd_level b) {
    return static_cast<int>(a) < static_cast<int>(b) ? a : b;
}

simd_level detect() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("ssse3"))
        return simd_level::ssse3;
    if (__builtin_cpu_supports("sse2"))
        return simd_level::sse2;
#endif
    return simd_level::scalar;
}

std::atomic<int>& in_use() {
    static std::atomic<int> level{static_cast<int>(simd_machine_level())};
    return level;
}

} // namespace

simd_level simd_machine_level() {
    static const simd_level level = detect();
    return level;
}

simd_level simd_level_in_use() {
    return static_cast<simd_level>(in_use().load(std::memory_order_relaxed));
}

simd_level simd_limit_level(simd_level level) {
    const simd_level now = lower(level, simd_machine_level());
    in_use().store(static_cast<int>(now), std::memory_order_relaxed);
    return now;
}

const char* simd_level_name(simd_level level) {
    switch (level) {
    case simd_level::scalar:
        return "scalar";
    case simd_level::sse2:
        return "sse2";
    case simd_level::ssse3:
        return "ssse3";
    }
    return "scalar";
}
