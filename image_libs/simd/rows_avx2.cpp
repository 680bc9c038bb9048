// The routines of rows_avx2.h. This file alone is compiled for AVX2.
#include "rows_avx2.h"

#include "run_word.h"
#include "shuffles.h"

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
    static V zero() { return _mm256_setzero_si256(); }
    static V load(const std::uint64_t* p) { return ::load(p); }
    static void store(std::uint64_t* p, V v) { ::store(p, v); }
    static V full(V a) { return _mm256_cmpeq_epi64(a, _mm256_set1_epi64x(-1)); }
    static bool all_ones(V a) { return _mm256_testc_si256(a, _mm256_set1_epi64x(-1)); }
    static bool any(V a) { return !_mm256_testz_si256(a, a); }
};

// A shuffle of shuffles.h, the same in both halves.
__m256i shuffle_of(const signed char* bytes) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
}

// 16 bytes at `low` and 16 at `high`, in the two halves.
__m256i halves(const unsigned char* low, const unsigned char* high) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(l), _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)),
                                   1);
}

__m256i gather(__m256i x, __m256i y, __m256i z, __m256i sx, __m256i sy, __m256i sz) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, sx), _mm256_shuffle_epi8(y, sy)),
                           _mm256_shuffle_epi8(z, sz));
}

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

int run_masks_avx2(const std::uint64_t* equal, int w, int words, const run_bitmaps& out, run_summary& sum) {
    return run_lanes<avx2_ops>(equal, w, words, out, sum);
}

int node_masks_avx2(const std::uint64_t* equal, int w, int end, const node_bitmaps& out, bool& full) {
    return node_lanes<avx2_ops>(equal, w, end, out, full);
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

int split_3_avx2(const unsigned char* in, int n, unsigned char* const* planes) {
    __m256i shuffles[3][3];
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k)
            shuffles[c][k] = shuffle_of(split3[c][k]);
    int j = 0;
    for (; j + 32 <= n; j += 32) {
        // Pixels j to j + 15 in the low halves, j + 16 to j + 31 in the high.
        const unsigned char* p = in + 3 * j;
        const __m256i x = halves(p, p + 48), y = halves(p + 16, p + 64), z = halves(p + 32, p + 80);
        for (int c = 0; c < 3; ++c)
            store(planes[c] + j, gather(x, y, z, shuffles[c][0], shuffles[c][1], shuffles[c][2]));
    }
    return j;
}

int split_4_avx2(const unsigned char* in, int n, unsigned char* const* planes) {
    const __m256i by_channel = shuffle_of(split4);
    const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int j = 0;
    for (; j + 32 <= n; j += 32) {
        // Each half of v0 to v3 holds four pixels, grouped by channel; the
        // transpose leaves each channel's groups of four in the order
        // 0, 2, 4, 6 | 1, 3, 5, 7, which the permutation puts right.
        const unsigned char* p = in + 4 * j;
        const __m256i v0 = _mm256_shuffle_epi8(load(p), by_channel);
        const __m256i v1 = _mm256_shuffle_epi8(load(p + 32), by_channel);
        const __m256i v2 = _mm256_shuffle_epi8(load(p + 64), by_channel);
        const __m256i v3 = _mm256_shuffle_epi8(load(p + 96), by_channel);
        const __m256i rg01 = _mm256_unpacklo_epi32(v0, v1), ba01 = _mm256_unpackhi_epi32(v0, v1);
        const __m256i rg23 = _mm256_unpacklo_epi32(v2, v3), ba23 = _mm256_unpackhi_epi32(v2, v3);
        auto put = [&](int c, __m256i v) { store(planes[c] + j, _mm256_permutevar8x32_epi32(v, in_order)); };
        put(0, _mm256_unpacklo_epi64(rg01, rg23));
        put(1, _mm256_unpackhi_epi64(rg01, rg23));
        put(2, _mm256_unpacklo_epi64(ba01, ba23));
        put(3, _mm256_unpackhi_epi64(ba01, ba23));
    }
    return j;
}

std::size_t interleave_3_avx2(const unsigned char* const rows[], std::size_t n, unsigned char* out) {
    __m256i shuffles[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            shuffles[k][c] = shuffle_of(interleave3[k][c]);
    std::size_t j = 0;
    for (; j + 32 <= n; j += 32, out += 96) {
        const __m256i r = load(rows[0] + j), g = load(rows[1] + j), b = load(rows[2] + j);
        __m256i block[3]; // block k of pixels j to j + 15 in its low half, of j + 16 to j + 31 in its high
        for (int k = 0; k < 3; ++k)
            block[k] = gather(r, g, b, shuffles[k][0], shuffles[k][1], shuffles[k][2]);
        store(out, _mm256_permute2x128_si256(block[0], block[1], 0x20));
        store(out + 32, _mm256_permute2x128_si256(block[2], block[0], 0x30));
        store(out + 64, _mm256_permute2x128_si256(block[1], block[2], 0x31));
    }
    return j;
}
