/*
 * Asks the processor for its highest vector level, caps requested levels at it and names levels
 * for display.
 */
#include "simd_level.h"

namespace {

// Tests run from the highest level down, so the first match wins.
simd_level detect() {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    // All three are required: a processor with F and BW but no VBMI goes on to the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        return simd_level::avx512;
    if (__builtin_cpu_supports("avx2"))
        return simd_level::avx2;
    if (__builtin_cpu_supports("ssse3"))
        return simd_level::ssse3;
    if (__builtin_cpu_supports("sse2"))
        return simd_level::sse2;
#endif
    return simd_level::scalar;
}

} // namespace

// If threads make the first call together, one runs detect() and the others wait for its result.
simd_level simd_machine_level() {
    // The one value the libraries keep for the whole process: found once,
    // never changed.
    static const simd_level level = detect();
    return level;
}

simd_level simd_usable_level(int level) {
    const int machine = static_cast<int>(simd_machine_level());
    // Relies on the enumerators' values rising with capability: on an avx2 machine a request for
    // avx512 gives avx2, and -1 gives 0.
    return static_cast<simd_level>(level < 0 ? 0 : level < machine ? level : machine);
}

const char* simd_level_name(simd_level level) {
    switch (level) {
    case simd_level::scalar:
        return "scalar";
    case simd_level::sse2:
        return "sse2";
    case simd_level::ssse3:
        return "ssse3";
    case simd_level::avx2:
        return "avx2";
    case simd_level::avx512:
        return "avx512";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an int.
    return "scalar";
}

extern "C" rlc_vector_level rlc_machine_vector_level(void) {
    return static_cast<rlc_vector_level>(simd_machine_level());
}
