// The routines of rows_avx2.h. This file alone is compiled for AVX2.
#include "rows_avx2.h"

#include "run_word.h"

#include <immintrin.h>

namespace {

__m256i load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

void store(void* p, __m256i v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}

struct avx2_ops {
    using V = __m256i;
    static V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V shr(V a, int k) { return _mm256_srli_epi64(a, k); }
    static V shl(V a, int k) { return _mm256_slli_epi64(a, k); }
};

// Bit b: pixel x + b equals pixel x + b + 1, for b < 32.
std::uint64_t equal_32(const unsigned char* p, int x) {
    const __m256i eq = _mm256_cmpeq_epi8(load(p + x), load(p + x + 1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
}

} // namespace

int equal_neighbours_avx2(const unsigned char* p, int pairs, std::uint64_t* bits) {
    int x = 0;
    for (; x + 64 <= pairs; x += 64)
        bits[x >> 6] = equal_32(p, x) | equal_32(p, x + 32) << 32;
    return x;
}

int run_masks_avx2(const std::uint64_t* equal, int w, int words, const run_bitmaps& out, bool& full) {
    const __m256i ones = _mm256_set1_epi64x(-1), zero = _mm256_setzero_si256();
    __m256i any_full = zero;
    for (; w + 5 <= words; w += 4) {
        const __m256i b = load(equal + w - 1), h = load(equal + w);
        any_full = _mm256_or_si256(any_full, _mm256_cmpeq_epi64(h, ones));
        if (_mm256_testc_si256(_mm256_and_si256(b, h), ones)) { // inside runs: nothing starts or ends
            store(out.first + w, zero), store(out.last + w, zero), store(out.three + w, zero);
            store(out.five + w, zero), store(out.nine + w, zero);
            continue;
        }
        __m256i first, last, three, five, nine;
        run_word<avx2_ops>(b, h, load(equal + w + 1), load(equal + w + 2), load(equal + w + 3), first, last, three,
                           five, nine);
        store(out.first + w, first), store(out.last + w, last), store(out.three + w, three);
        store(out.five + w, five), store(out.nine + w, nine);
    }
    full = full || !_mm256_testz_si256(any_full, any_full);
    return w;
}

int scale_full_16_avx2(const unsigned char* in, int n, unsigned char* out) {
    // Each lane's 16-bit samples to host order, then as scale_full_16.
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                          9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(65281)), half = _mm256_set1_epi16(128);
    auto sixteen = [&](const unsigned char* p) {
        const __m256i v = _mm256_shuffle_epi8(load(p), swap);
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(v, factor), half), 8);
    };
    int j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m256i packed = _mm256_packus_epi16(sixteen(in + 2 * j), sixteen(in + 2 * j + 32));
        store(out + j, _mm256_permute4x64_epi64(packed, 0xd8)); // the packs work within 128-bit lanes
    }
    return j;
}
