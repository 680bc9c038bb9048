/*
 * Converts rows of pixels between interleaved and planar bytes, scales 16-bit samples to bytes,
 * and marks equal neighbours and runs in bitmaps of 64 pixels a word. A public function tries the
 * vector kernels that the build and the given level both allow, widest first; a kernel returns how
 * far it got, the next goes on from there, and a plain loop finishes the row, so kernels leave
 * tails alone. The bitmap that equal_neighbours writes is the input of run_masks and node_masks,
 * whose callers must see to the zero words after it. No state outlives a call.
 */
#include "rows.h"

#include "run_word.h"
#include "shuffles.h"
#include "simd_level.h"
#if SIMD_AVX2
#include "rows_avx2.h"
#endif
#if SIMD_AVX512
#include "rows_avx512.h"
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The target attribute used below is GCC and Clang syntax. It lets single functions use SSSE3 in a
// file built for less, so they may run only behind a check of the level.
#define SIMD_X86 1
#include <tmmintrin.h>
#endif

namespace {

// Pixels before `from` are already in the planes. With from == n nothing is left and nothing is
// written.
void split_portable(const unsigned char* in, int samples, int from, int n, unsigned char* const* planes) {
    for (int j = from; j < n; ++j)
        for (int c = 0; c < samples; ++c)
            planes[c][j] = in[samples * j + c];
}

#if defined(__SSE2__)
// Sixteen pixels (32 bytes) at a time: the low and the high bytes of 16-bit
// lanes, packed.
int split_2_sse2(const unsigned char* in, int n, unsigned char* const* planes) {
    // x86 is little-endian, so the first byte of a pixel is the low half of its 16-bit lane: the
    // mask keeps channel 0 and the shift by 8 leaves channel 1.
    const __m128i low = _mm_set1_epi16(0xff);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * j + 16));
        // The pack saturates, but masked or shifted lanes are at most 255, so each byte comes
        // through unchanged.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + j),
                         _mm_packus_epi16(_mm_and_si128(x, low), _mm_and_si128(y, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + j),
                         _mm_packus_epi16(_mm_srli_epi16(x, 8), _mm_srli_epi16(y, 8)));
    }
    return j;
}
#endif

#if defined(SIMD_X86)
// The bytes that three shuffles gather from three blocks, in one block:
// the one shuffle both splitting and interleaving three channels use.
__attribute__((target("ssse3"))) __m128i gather(__m128i x, __m128i y, __m128i z, __m128i sx, __m128i sy, __m128i sz) {
    // A shuffle index with its top bit set yields a zero byte, so the OR merges the three results,
    // provided that each output byte is picked from one block and zeroed in the other two.
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(x, sx), _mm_shuffle_epi8(y, sy)), _mm_shuffle_epi8(z, sz));
}

// A shuffle of shuffles.h.
__attribute__((target("ssse3"))) __m128i shuffle_of(const signed char* bytes) {
    // An aligned load: the table must lie on a 16-byte boundary, or this faults.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Sixteen pixels (48 bytes) at a time, from pixel j on (where a wider split
// stopped): each plane gathers its bytes from the three blocks with one
// shuffle each.
__attribute__((target("ssse3"))) int split_3_ssse3(const unsigned char* in, int j, int n,
                                                   unsigned char* const* planes) {
    const __m128i r0 = shuffle_of(split3[0][0]), r1 = shuffle_of(split3[0][1]), r2 = shuffle_of(split3[0][2]);
    const __m128i g0 = shuffle_of(split3[1][0]), g1 = shuffle_of(split3[1][1]), g2 = shuffle_of(split3[1][2]);
    const __m128i b0 = shuffle_of(split3[2][0]), b1 = shuffle_of(split3[2][1]), b2 = shuffle_of(split3[2][2]);
    for (; j + 16 <= n; j += 16) {
        // j counts pixels and the planes take one byte for each, while the input moves three:
        // pixel 16 starts at byte 48.
        const unsigned char* p = in + 3 * j;
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + j), gather(x, y, z, r0, r1, r2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + j), gather(x, y, z, g0, g1, g2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[2] + j), gather(x, y, z, b0, b1, b2));
    }
    return j;
}
// Sixteen pixels (64 bytes) at a time: one shuffle groups each block's four
// pixels by channel, then a 4 x 4 transpose of 32-bit lanes gathers each
// channel's sixteen bytes.
__attribute__((target("ssse3"))) int split_4_ssse3(const unsigned char* in, int j, int n,
                                                   unsigned char* const* planes) {
    const __m128i by_channel = shuffle_of(split4);
    for (; j + 16 <= n; j += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(in + 4 * j);
        __m128i v0 = _mm_shuffle_epi8(_mm_loadu_si128(p), by_channel);
        __m128i v1 = _mm_shuffle_epi8(_mm_loadu_si128(p + 1), by_channel);
        __m128i v2 = _mm_shuffle_epi8(_mm_loadu_si128(p + 2), by_channel);
        __m128i v3 = _mm_shuffle_epi8(_mm_loadu_si128(p + 3), by_channel);
        // With v0 as r0-3 g0-3 b0-3 a0-3 and v1 the same for pixels 4 to 7, rg01 is r0-3 r4-7 g0-3
        // g4-7. Joining the low 64 bits of rg01 and rg23 then gives r0 to r15, and the high ones
        // g0 to g15.
        __m128i rg01 = _mm_unpacklo_epi32(v0, v1), ba01 = _mm_unpackhi_epi32(v0, v1);
        __m128i rg23 = _mm_unpacklo_epi32(v2, v3), ba23 = _mm_unpackhi_epi32(v2, v3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + j), _mm_unpacklo_epi64(rg01, rg23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[1] + j), _mm_unpackhi_epi64(rg01, rg23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[2] + j), _mm_unpacklo_epi64(ba01, ba23));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[3] + j), _mm_unpackhi_epi64(ba01, ba23));
    }
    return j;
}
#endif

} // namespace

void split_planes(simd_level level, const unsigned char* in, int n, int samples, unsigned char* const* planes) {
    // Pixels finished so far. For 60 pixels of three samples at AVX2, the kernels stop at 32 and
    // then 48, and the plain loop does the last 12. With no kernel it stays 0 and the plain loop
    // does the row.
    int done = 0;
#if defined(__SSE2__)
    if (samples == 2 && level >= simd_level::sse2)
        done = split_2_sse2(in, n, planes);
#endif
#if SIMD_AVX2
    if (samples == 3 && level >= simd_level::avx2)
        done = split_3_avx2(in, n, planes);
    else if (samples == 4 && level >= simd_level::avx2)
        done = split_4_avx2(in, n, planes);
#endif
#if defined(SIMD_X86)
    // Takes over at `done`, so after an AVX2 split at most one block of 16 is left for it.
    if (samples == 3 && level >= simd_level::ssse3)
        done = split_3_ssse3(in, done, n, planes);
    else if (samples == 4 && level >= simd_level::ssse3)
        done = split_4_ssse3(in, done, n, planes);
#endif
    split_portable(in, samples, done, n, planes);
}

namespace {

void interleave_portable(const unsigned char* const rows[], int depth, std::size_t from, std::size_t n,
                         unsigned char* out) {
    // The rows are indexed from their start, but `out` must already point at the bytes of pixel
    // `from`.
    for (std::size_t j = from; j < n; ++j)
        for (int c = 0; c < depth; ++c)
            *out++ = rows[c][j];
}

#if defined(__SSE2__)
// Sixteen pixels at a time: bytes of two rows paired, then pairs of pairs.
std::size_t interleave_2_sse2(const unsigned char* const rows[], std::size_t n, unsigned char* out) {
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16, out += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + j));
        // The low unpack gives a0 b0 to a7 b7, the high one a8 b8 to a15 b15, so the two stores
        // are in pixel order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(a, b));
    }
    return j;
}

std::size_t interleave_4_sse2(const unsigned char* const rows[], std::size_t n, unsigned char* out) {
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16, out += 64) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + j));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + j));
        // Two steps of pairing: bytes into r0 g0 r1 g1 and b0 a0 b1 a1, then those 16-bit pairs
        // into r0 g0 b0 a0 r1 g1 b1 a1. The _lo halves hold pixels 0 to 7, so they are stored
        // first.
        const __m128i rg_lo = _mm_unpacklo_epi8(r, g), rg_hi = _mm_unpackhi_epi8(r, g);
        const __m128i ba_lo = _mm_unpacklo_epi8(b, a), ba_hi = _mm_unpackhi_epi8(b, a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg_lo, ba_lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(rg_hi, ba_hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(rg_hi, ba_hi));
    }
    return j;
}
#endif

#if defined(SIMD_X86)
// Sixteen pixels (48 bytes) at a time: each block of the output gathers its
// bytes from the three rows with one shuffle each.
__attribute__((target("ssse3"))) std::size_t interleave_3_ssse3(const unsigned char* const rows[], std::size_t j,
                                                                std::size_t n, unsigned char* out) {
    const __m128i r0 = shuffle_of(interleave3[0][0]), g0 = shuffle_of(interleave3[0][1]);
    const __m128i b0 = shuffle_of(interleave3[0][2]), r1 = shuffle_of(interleave3[1][0]);
    const __m128i g1 = shuffle_of(interleave3[1][1]), b1 = shuffle_of(interleave3[1][2]);
    const __m128i r2 = shuffle_of(interleave3[2][0]), g2 = shuffle_of(interleave3[2][1]);
    const __m128i b2 = shuffle_of(interleave3[2][2]);
    // `out` comes in as the start of the whole output row and is moved past the j pixels done
    // here, unlike in interleave_portable.
    for (out += 3 * j; j + 16 <= n; j += 16, out += 48) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gather(r, g, b, r0, g0, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), gather(r, g, b, r1, g1, b1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), gather(r, g, b, r2, g2, b2));
    }
    return j;
}

#endif

} // namespace

void interleave_planes(simd_level level, const unsigned char* const rows[], int depth, std::size_t n,
                       unsigned char* out) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (depth == 2 && level >= simd_level::sse2)
        done = interleave_2_sse2(rows, n, out);
    else if (depth == 4 && level >= simd_level::sse2)
        done = interleave_4_sse2(rows, n, out);
#endif
#if SIMD_AVX512
    if (depth == 3 && level >= simd_level::avx512)
        done = interleave_3_avx512(rows, n, out);
#endif
#if SIMD_AVX2
    if (depth == 3 && level >= simd_level::avx2) {
        // The AVX2 kernel counts from 0, so it gets row pointers moved past the finished pixels,
        // and its result is added to `done`. For 100 pixels at AVX-512: 64, then 32 here, and 4
        // for the plain loop.
        const unsigned char* const rest[3] = {rows[0] + done, rows[1] + done, rows[2] + done};
        done += interleave_3_avx2(rest, n - done, out + 3 * done);
    }
#endif
#if defined(SIMD_X86)
    if (depth == 3 && level >= simd_level::ssse3)
        done = interleave_3_ssse3(rows, done, n, out);
#endif
    interleave_portable(rows, depth, done, n, out + done * static_cast<std::size_t>(depth));
}

void scale_full_16_row(simd_level level, const unsigned char* in, int n, unsigned char* out) {
    int j = 0;
#if SIMD_AVX512
    if (level >= simd_level::avx512)
        j = scale_full_16_avx512(in, n, out);
#endif
#if SIMD_AVX2
    // This kernel too counts from its own start: the input moves two bytes a sample, the output
    // one.
    if (level >= simd_level::avx2)
        j += scale_full_16_avx2(in + 2 * j, n - j, out + j);
#endif
#if defined(__SSE2__)
    // 65281 does not fit a short, but the cast keeps its 16 bits and the unsigned high multiply
    // reads them as 65281 again.
    const __m128i factor = _mm_set1_epi16(static_cast<short>(65281));
    const __m128i half = _mm_set1_epi16(128);
    auto eight = [&](const unsigned char* p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)); // to host order
        // The steps of scale_full_16: 128 gives 127, then 255, then 0; 129 gives 128, then 256,
        // then 1. The largest sample gives 65280 + 128 = 65408, so the 16-bit addition can't wrap.
        return _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v, factor), half), 8);
    };
    // The level is tested in the loop condition, so below SSE2 the loop does nothing and the plain
    // one takes the row.
    for (const bool sse2 = level >= simd_level::sse2; sse2 && j + 16 <= n; j += 16) {
        __m128i lo = eight(in + 2 * j);
        __m128i hi = eight(in + 2 * j + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(lo, hi));
    }
#endif
    // Unsigned 32-bit arithmetic matters here: 65535 * 65281 exceeds a signed int but stays below
    // 2^32.
    for (; j < n; ++j)
        out[j] = scale_full_16(static_cast<std::uint32_t>(in[2 * j] << 8 | in[2 * j + 1]));
}

namespace {

#if defined(__SSE2__)
// Bit b: pixel x + b equals pixel x + b + 1, for b < 16.
std::uint64_t equal_sixteen(const unsigned char* p, int x) {
    // Reads 17 bytes from p + x, so x + 16 must not exceed the number of pairs, n - 1.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x + 1));
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
}
#endif

#if defined(__SSE2__)
// Two 64-bit words at once, under the operation names the templates of run_word.h are given;
// shifts stay within each word. andnot(a, b) is ~a & b, so the order of its arguments matters.
struct lane_ops {
    using V = __m128i;
    static V and_(V a, V b) { return _mm_and_si128(a, b); }
    static V or_(V a, V b) { return _mm_or_si128(a, b); }
    static V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V shr(V a, int k) { return _mm_srli_epi64(a, k); }
    static V shl(V a, int k) { return _mm_slli_epi64(a, k); }
    static V zero() { return _mm_setzero_si128(); }
    static V load(const std::uint64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(std::uint64_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // No 64-bit comparison in SSE2: halves of all ones, which all-ones words have.
    static V full(V a) { return _mm_cmpeq_epi32(a, _mm_set1_epi32(-1)); }
    // Exact for the whole vector, as all four 32-bit halves must be ones. full alone also marks a
    // word with just one such half, so it can report too much but can't miss a full word.
    static bool all_ones(V a) { return _mm_movemask_epi8(full(a)) == 0xffff; }
    static bool any(V a) { return _mm_movemask_epi8(_mm_cmpeq_epi8(a, zero())) != 0xffff; }
};
#endif

} // namespace

run_summary run_masks(simd_level level, const std::uint64_t* equal, int words, const run_bitmaps& out) {
    // Words outside the row read as zero, so a run can't extend past either end, and one_word
    // needs no special case for the first or last words.
    auto at = [&](int w) { return w >= 0 && w < words ? equal[w] : std::uint64_t{0}; };
    run_summary sum = {false, false};
    int w = 0;
    auto one_word = [&](int v) {
        std::uint64_t first, last, three, five, nine;
        run_word<word_ops>(at(v - 1), at(v), at(v + 1), at(v + 2), at(v + 3), first, last, three, five, nine);
        // `equal` must not share memory with these bitmaps: the next word reads equal[v] again as
        // its predecessor.
        out.first[v] = first, out.last[v] = last, out.three[v] = three, out.five[v] = five, out.nine[v] = nine;
        sum.full = sum.full || at(v) == ~std::uint64_t{0};
        sum.five = sum.five || five != 0;
    };
#if defined(__SSE2__)
    if (level >= simd_level::sse2 && words >= 4) {
        // From word 1, while the loads stay within the row's words and the
        // two zero words after them: four words at a time, then two.
        one_word(0);
        // Word 0 is done apart because its predecessor, word -1, exists only as the zero that at()
        // returns.
        w = 1;
#if SIMD_AVX2
        if (level >= simd_level::avx2)
            w = run_masks_avx2(equal, w, words, out, sum);
#endif
        w = run_lanes<lane_ops>(equal, w, words, out, sum);
    }
#endif
    for (; w < words; ++w)
        one_word(w);
    return sum;
}

bool node_masks(simd_level level, const std::uint64_t* equal, int n, const node_bitmaps& out) {
    // Words 0 to `last` are all written. An end bit lies just after its run, so a run up to the
    // last pixel needs bit n: for n = 128 that is bit 0 of word 2, a word that holds no pixel.
    const int last = n >> 6;
    bool full = false;
    auto one_word = [&](int v) {
        // Reads up to equal[last + 1]. For n = 64, equal_neighbours writes word 0 only, but words
        // 1 and 2 are read here and must be zero.
        const auto m = node_word<word_ops>(v ? equal[v - 1] : 0, equal[v], equal[v + 1]);
        std::uint64_t lone = m.lone;
        // A run of 3 from pixel 0 ends before pixel 3 (mask 8), one of 4 before pixel 4 (mask 16).
        // Clearing `lone` there exempts them from the rule that drops the end bits of short runs
        // between shorter ones.
        if (v == 0) // the runs that start the row
            lone &= ~((m.pc & ~m.pf & 8) | (m.pf & ~m.p5 & 16));
        // Bit n of the row, the end position of a run that reaches pixel n - 1.
        if (v == last) // the run that ends it
            lone &= ~(std::uint64_t{1} << (n & 63));
        put_nodes<word_ops>(m, lone, out, v);
        full = full || equal[v] == ~std::uint64_t{0};
    };
    // The first and last words need the corrections above, so the vector loops get only those
    // between, with `last` as their exclusive end. In a row of under 64 pixels, word 0 is both and
    // gets both corrections.
    one_word(0);
    int w = 1;
#if SIMD_AVX2
    if (level >= simd_level::avx2)
        w = node_masks_avx2(equal, w, last, out, full);
#endif
#if defined(__SSE2__)
    if (level >= simd_level::sse2)
        w = node_lanes<lane_ops>(equal, w, last, out, full);
#endif
    for (; w <= last; ++w)
        one_word(w);
    return full;
}

void equal_neighbours(simd_level level, const unsigned char* p, int n, std::uint64_t* bits) {
    // The last pixel has no right neighbour. With n of 0 or 1 no loop runs and one zero word is
    // written.
    const int pairs = n - 1;
    int x = 0;
    std::uint64_t v = 0; // the bits below x of the std::uint64_t that holds x
#if SIMD_AVX512
    if (level >= simd_level::avx512)
        x = equal_neighbours_avx512(p, pairs, bits);
#endif
#if SIMD_AVX2
    // The kernels stop at multiples of 64, so x >> 6 is exactly the next word to write and `v` can
    // still start empty.
    if (level >= simd_level::avx2)
        x += equal_neighbours_avx2(p + x, pairs - x, bits + (x >> 6));
#endif
#if defined(__SSE2__)
    if (level >= simd_level::sse2) {
        for (; x + 64 <= pairs; x += 64)
            bits[x >> 6] = equal_sixteen(p, x) | equal_sixteen(p, x + 16) << 16 | equal_sixteen(p, x + 32) << 32 |
                           equal_sixteen(p, x + 48) << 48;
        // Fewer than 64 pairs are left, so at most three steps run, at shifts 0, 16 and 32, and
        // the word can't fill up here.
        for (; x + 16 <= pairs; x += 16)
            v |= equal_sixteen(p, x) << (x & 63);
    }
#endif
    for (; x < pairs; ++x) {
        v |= static_cast<std::uint64_t>(p[x] == p[x + 1]) << (x & 63);
        // A full word is stored as its bit 63 is set; this happens when no vector loop has taken
        // the whole words.
        if ((x & 63) == 63) {
            bits[x >> 6] = v;
            v = 0;
        }
    }
    // Stores the partial word, or a zero word when the pairs end on a multiple of 64: `bits` needs
    // room for (n - 1) / 64 + 1 words, which is two for n = 65.
    bits[x >> 6] = v;
}
