// The PNM writer: raw PGM and PPM, and PAM, 8-bit samples, from planes of
// one channel each, through the run's output (output.h).

#include "pnm.h"

#include "output.h"
#include "tool.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// Needs GCC or Clang for the per-function target attribute and the CPU query. The SSSE3 code can
// thus be built without enabling SSSE3 for the whole program, and is chosen at run time.
#define PNM_WRITE_X86 1
#include <tmmintrin.h>
#endif

namespace {

void write_header(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void write_header(FILE* f, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    out_write(f, text, static_cast<std::size_t>(n));
}

// Handles any depth and length, so it serves both as the fallback and as the finisher for pixels a
// vector loop leaves over. With n 0 it writes nothing.
void interleave_portable(const unsigned char* const planes[], int depth, std::size_t from, std::size_t n,
                         unsigned char* out) {
    for (std::size_t j = 0; j < n; ++j)
        for (int c = 0; c < depth; ++c)
            *out++ = planes[c][from + j];
}

#if defined(__SSE2__)
// Sixteen pixels at a time: bytes of two planes paired, then pairs of pairs.
std::size_t interleave_2_sse2(const unsigned char* const planes[], std::size_t from, std::size_t n,
                              unsigned char* out) {
    // Counts pixels, not bytes. The test j + 16 <= n avoids the unsigned wrap that n - 16 would
    // have for short rows, and keeps loads inside the range asked for. With n 40 the loop does 32
    // pixels and returns 32; the caller does the other 8.
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16, out += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + from + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + from + j));
        // The low halves give a0 b0 a1 b1 up to a7 b7, and the high halves continue with a8 b8, so
        // the two stores are in pixel order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(a, b));
    }
    return j;
}

std::size_t interleave_4_sse2(const unsigned char* const planes[], std::size_t from, std::size_t n,
                              unsigned char* out) {
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16, out += 64) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + from + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + from + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[2] + from + j));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[3] + from + j));
        // After this step rg_lo holds r0 g0 r1 g1 and so on, and ba_lo holds b0 a0 b1 a1.
        // Unpacking those as 16-bit units then yields r0 g0 b0 a0, a whole pixel. Each store
        // covers four pixels: both lo results come first for pixels 0 to 7, then both hi results
        // for 8 to 15.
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

#if defined(PNM_WRITE_X86)
// A shuffle index of -1 has its high bit set and produces a zero byte, so OR can merge the three
// results. This relies on every output byte being picked by exactly one of the three masks.
__attribute__((target("ssse3"))) __m128i gather(__m128i r, __m128i g, __m128i b, __m128i sr, __m128i sg,
                                                __m128i sb) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, sr), _mm_shuffle_epi8(g, sg)), _mm_shuffle_epi8(b, sb));
}

// Sixteen pixels (48 bytes) at a time: each output block gathers its bytes
// from the three planes with one shuffle each.
__attribute__((target("ssse3"))) std::size_t interleave_3_ssse3(const unsigned char* const planes[],
                                                              std::size_t from, std::size_t n,
                                                              unsigned char* out) {
    // The digit in each mask names the masks' output block. As 16 is not a multiple of 3, pixels
    // straddle blocks: block 0 ends with r5, block 1 runs from g5 to g10, and block 2 from b10 to
    // b15. The masks of one block must therefore be changed together.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    std::size_t j = 0;
    for (; j + 16 <= n; j += 16, out += 48) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + from + j));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[1] + from + j));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[2] + from + j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), gather(r, g, b, r0, g0, b0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), gather(r, g, b, r1, g1, b1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), gather(r, g, b, r2, g2, b2));
    }
    return j;
}

bool has_ssse3() {
    // The static keeps the answer, so the processor is asked once and not for every row.
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

// n pixels from position `from` of each plane, as interleaved samples.
void interleave(const unsigned char* const planes[], int depth, std::size_t from, std::size_t n,
                unsigned char* out) {
    // Stays 0 when no vector path applies, which leaves the whole run to the portable loop.
    std::size_t done = 0;
#if defined(__SSE2__)
    if (depth == 2)
        done = interleave_2_sse2(planes, from, n, out);
    else if (depth == 4)
        done = interleave_4_sse2(planes, from, n, out);
#endif
#if defined(PNM_WRITE_X86)
    if (depth == 3 && has_ssse3())
        done = interleave_3_ssse3(planes, from, n, out);
#endif
    // For 100 pixels of depth 3 the vector loop does 96, so the last 4 start at plane offset from
    // + 96 and output byte 288.
    interleave_portable(planes, depth, from + done, n - done, out + done * static_cast<std::size_t>(depth));
}

} // namespace

void pnm_writepnminit(FILE* f, int cols, int rows, int maxval, int format) {
    write_header(f, "P%c\n%d %d\n%d\n", format & 0xff, cols, rows, maxval);
}

void pnm_writepaminit(FILE* f, int cols, int rows, int depth, int maxval, const char* tupltype) {
    write_header(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", cols, rows, depth,
                 maxval, tupltype);
}

// Each plane must hold cols x rows bytes, row after row without padding. Depths above 1 are
// written row by row, either straight into the output's buffer or through a local one.
void pnm_writeplanes(FILE* f, const unsigned char* const planes[], int depth, int cols, int rows) {
    const auto width = static_cast<std::size_t>(cols);
    const std::size_t pixels = width * static_cast<std::size_t>(rows);
    if (depth == 1) {
        // The plane is the raster.
        out_write(f, planes[0], pixels);
        return;
    }
    const std::size_t row_bytes = width * static_cast<std::size_t>(depth);
    // Both sizes are in bytes and are given before the first out_room request.
    out_size_buffer(f, pixels * static_cast<std::size_t>(depth), row_bytes);
    // Here from is the pixel index of the row's start in every plane. A width of 0 makes pixels 0
    // as well, so the loop ends at once despite its zero step.
    for (std::size_t from = 0; from < pixels; from += width) {
        // The choice is made anew for each row. The samples must be in place before out_placed is
        // called, with the same byte count that was requested.
        if (unsigned char* out = out_room(f, row_bytes)) {
            interleave(planes, depth, from, width, out);
            out_placed(f, row_bytes);
            continue;
        }
        // No buffer of the output's own: a row at a time through stdio.
        unsigned char row[4 * 4096];
        // The local buffer holds 4096 pixels of four samples, so this path needs a depth of at
        // most 4. A width of 10000 goes out as 4096, 4096 and 1808 pixels.
        for (std::size_t x = 0; x < width; x += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, width - x);
            interleave(planes, depth, from + x, n, row);
            out_write(f, row, n * static_cast<std::size_t>(depth));
        }
    }
}

// Belongs after the image's last sample, since it reports the image as complete to the output.
void pnm_writeend(FILE* f) { out_image_done(f); }
