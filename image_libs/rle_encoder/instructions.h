// What the two searches of the row encoder share: the instructions they
// write and what those cost (the cost model at the top of rle_encode.cpp),
// and the names each copy of the encoder gives its entry points. Each copy
// (portable, and with bit instructions) compiles its own, with its own
// flags: hence the unnamed namespace, which keeps one copy's code out of
// the other's.
#pragma once

#include "rle_encoder.h"
#include "small_copy.h"

#include <bit>
#include <cstdint>
#include <cstring>

// For the small steps of the hot loops, whose calls would cost more than
// their bodies (RLE_INLINE), and for the rare ones kept out of them.
#if defined(__GNUC__) || defined(__clang__)
#define RLE_INLINE [[gnu::always_inline]] inline
#define RLE_NOINLINE [[gnu::noinline]]
#else
#define RLE_INLINE inline
#define RLE_NOINLINE
#endif

// A copy compiled with the processor's bit instructions names its entry
// points apart from the portable copy's.
#ifndef RLE_ENCODE_VARIANT
#define RLE_ENCODE_VARIANT portable
#endif
#define RLE_JOIN(a, b) a##_##b
#define RLE_NAME(a, b) RLE_JOIN(a, b)

namespace {

constexpr int short_limit = rle_format::short_count; // the longest count with a one-byte operand

using rle_format::long_form;
using rle_format::op_byte_data;
using rle_format::op_run_data;
using word = std::uint64_t;

// B(L) and R(L) of the cost model, L >= 1.
inline int byte_data_cost(int n) {
    return n + 2 + (n & 1) + (n > short_limit ? 2 : 0);
}
inline int run_data_cost(int n) {
    return n > short_limit ? 6 : 4;
}

inline unsigned char* put_count(unsigned char* out, unsigned char op, int count) {
    const int operand = count - 1;
    if (operand < short_limit) {
        *out++ = op;
        *out++ = static_cast<unsigned char>(operand);
    } else {
        *out++ = op | long_form;
        *out++ = 0;
        *out++ = static_cast<unsigned char>(operand & 0xff);
        *out++ = static_cast<unsigned char>(operand >> 8);
    }
    return out;
}

inline unsigned char* put_byte_data(unsigned char* out, const rle_pixel* p, int count) {
    out = put_count(out, op_byte_data, count);
    small_copy(out, p, static_cast<std::size_t>(count));
    out += count;
    if (count & 1)
        *out++ = 0;
    return out;
}

// RunData of at most short_limit pixels: the four bytes in one store.
RLE_INLINE unsigned char* put_short_run_data(unsigned char* out, rle_pixel value, int count) {
    const std::uint32_t instruction =
        op_run_data | static_cast<std::uint32_t>(count - 1) << 8 | static_cast<std::uint32_t>(value) << 16;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &instruction, 4);
    } else {
        for (int b = 0; b < 4; ++b)
            out[b] = static_cast<unsigned char>(instruction >> 8 * b);
    }
    return out + 4;
}

RLE_INLINE unsigned char* put_run_data(unsigned char* out, rle_pixel value, int count) {
    if (count <= short_limit) // most are
        return put_short_run_data(out, value, count);
    out = put_count(out, op_run_data, count);
    *out++ = value;
    *out++ = 0;
    return out;
}

// The ByteData sources of a search (Lemma 7 of rle_encode.cpp): in each
// parity class, the least g of the sources so far and, of those, the
// latest end, as one key that a max keeps: top - g, above the source's end,
// above a tag the caller gives it, of `tag_bits` bits (none or 20).
using i64 = std::int64_t;
template <int tag_bits> struct sources {
    static constexpr int g_shift = 20 + tag_bits;
    i64 key[2] = {0, 0}; // by class; no real key is 0
};
constexpr i64 source_top = i64{1} << 20;        // above every g, as costs and positions are below 2^17
constexpr i64 source_bits = (i64{1} << 20) - 1; // an end or a tag

// A source that ends at `end`, reached for `cost`, in both classes: in
// class c at the greatest position of parity c at or below `end`.
template <int tag_bits> RLE_INLINE void add_source(sources<tag_bits>& q, i64 end, i64 cost, i64 tag = 0) {
    constexpr int shift = sources<tag_bits>::g_shift;
    const i64 low = end << tag_bits | tag;
    const i64 k0 = (source_top - cost + (end & ~i64{1})) << shift | low;
    const i64 k1 = (source_top - cost + ((end - 1) | 1)) << shift | low;
    q.key[0] = k0 > q.key[0] ? k0 : q.key[0];
    q.key[1] = k1 > q.key[1] ? k1 : q.key[1];
}

// The least cost of reaching x, at or past every source's end, with one
// ByteData after a source, or none after a source that ends at x; that
// source's end and tag. A source that ends at x holds its place as if a
// ByteData of its 2 bytes of header followed, and when it wins they come
// off.
template <int tag_bits> RLE_INLINE i64 from_sources(const sources<tag_bits>& q, i64 x, i64& end, i64& tag) {
    const i64 k = x & 1 ? q.key[1] : q.key[0]; // a choice of two registers, not a load
    end = k >> tag_bits & source_bits;
    tag = k & ((i64{1} << tag_bits) - 1);
    const i64 cost = source_top + 2 + x - (k >> sources<tag_bits>::g_shift);
    return x - end > short_limit ? cost + 2 : x == end ? cost - 2 : cost;
}

} // namespace

// The search by words (rle_encode_words.cpp), which the search by chains
// (rle_encode.cpp) hands the rows it favours: its scratch, and the encoding
// of n pixels whose bitmap of equal neighbours (equal_neighbours in rows.h)
// the caller has made, with at least n / 64 + 3 words, those past the row
// zero. It throws std::bad_alloc when its scratch cannot grow to n pixels.
void* RLE_NAME(rle_words_new, RLE_ENCODE_VARIANT)();
void RLE_NAME(rle_words_free, RLE_ENCODE_VARIANT)(void* words);
std::size_t RLE_NAME(rle_words_encode, RLE_ENCODE_VARIANT)(void* words, simd_level level, const rle_pixel* pixels,
                                                           int n, const std::uint64_t* equal, unsigned char* out);
