// The routines of rows_avx512.h. This file alone is compiled for AVX-512
// F, BW and VBMI. The interleave moves bytes across the whole 64-byte
// register with VBMI's byte permutes: a permute of two registers reaches
// 128 bytes, and a masked permute of a third brings in the rest.
#include "rows_avx512.h"

#include <immintrin.h>

namespace {

__m512i load(const void* p) {
    return _mm512_loadu_si512(p);
}

void store(void* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// Interleaving 64 pixels of three planes into 192 bytes: byte i of output
// register k is byte 64k + i, sample (64k + i) mod 3 of pixel (64k + i) / 3.
// The index reaches the first plane below 64 and the second above it; the
// masked permute of the third plane (bits of `third`) takes its low 6 bits.
struct interleave_permutes {
    alignas(64) unsigned char index[3][64];
    std::uint64_t third[3];
};
constexpr interleave_permutes interleave_3_table = [] {
    interleave_permutes t{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 64; ++i) {
            const int g = 64 * k + i, c = g % 3;
            t.index[k][i] = static_cast<unsigned char>(g / 3 + (c == 1 ? 64 : 0));
            if (c == 2)
                t.third[k] |= std::uint64_t{1} << i;
        }
    return t;
}();

// The shuffle that swaps the two bytes of each 16-bit sample.
struct byte_swap {
    alignas(64) unsigned char index[64];
};
constexpr byte_swap swap_bytes = [] {
    byte_swap t{};
    for (int i = 0; i < 64; ++i)
        t.index[i] = static_cast<unsigned char>(i ^ 1);
    return t;
}();

// Every lane of eight, for a call in its zero-masked form: the same
// instruction as the plain form, which GCC 12 starts from an undefined
// register and warns of.
constexpr __mmask8 all_lanes = 0xff;

} // namespace

int equal_neighbours_avx512(const unsigned char* p, int pairs, std::uint64_t* bits) {
    int x = 0;
    for (; x + 64 <= pairs; x += 64)
        bits[x >> 6] = _mm512_cmpeq_epi8_mask(load(p + x), load(p + x + 1));
    return x;
}

int scale_full_16_avx512(const unsigned char* in, int n, unsigned char* out) {
    // As scale_full_16_avx2, on four 128-bit lanes.
    const __m512i swap = load(swap_bytes.index);
    const __m512i factor = _mm512_set1_epi16(static_cast<short>(65281)), half = _mm512_set1_epi16(128);
    const __m512i in_order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7); // the packs work within 128-bit lanes
    auto thirty_two = [&](const unsigned char* p) {
        const __m512i v = _mm512_shuffle_epi8(load(p), swap);
        return _mm512_srli_epi16(_mm512_add_epi16(_mm512_mulhi_epu16(v, factor), half), 8);
    };
    int j = 0;
    for (; j + 64 <= n; j += 64) {
        const __m512i packed = _mm512_packus_epi16(thirty_two(in + 2 * j), thirty_two(in + 2 * j + 64));
        store(out + j, _mm512_maskz_permutexvar_epi64(all_lanes, in_order, packed));
    }
    return j;
}

std::size_t interleave_3_avx512(const unsigned char* const rows[], std::size_t n, unsigned char* out) {
    const interleave_permutes& t = interleave_3_table;
    std::size_t j = 0;
    for (; j + 64 <= n; j += 64, out += 192) {
        const __m512i r = load(rows[0] + j), g = load(rows[1] + j), b = load(rows[2] + j);
        for (int k = 0; k < 3; ++k) {
            const __m512i index = load(t.index[k]);
            const __m512i two = _mm512_permutex2var_epi8(r, index, g);
            store(out + 64 * k, _mm512_mask_permutexvar_epi8(two, t.third[k], index, b));
        }
    }
    return j;
}
