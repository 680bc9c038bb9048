// The encoder object: the copies of the encoder it may use and each one's
// scratch, and the public calls over it (rleconv/encoder.h). The copy with
// bit instructions serves every vector level where the processor has them;
// the scalar level takes the portable copy, as a processor without vector
// code would, so that a caller (and the tests) can have it on any machine.
#include "rle_encoder.h"
#include "rleconv/encoder.h"

#include <new>
#if RLE_ENCODE_BITS
#include <cpuid.h>
#endif

void* rle_rows_new_portable();
void rle_rows_free_portable(void* rows);
std::size_t rle_rows_encode_portable(void* rows, simd_level level, rle_search search, const rle_pixel* pixels, int n,
                                     unsigned char* out);
#if RLE_ENCODE_BITS
void* rle_rows_new_bits();
void rle_rows_free_bits(void* rows);
std::size_t rle_rows_encode_bits(void* rows, simd_level level, rle_search search, const rle_pixel* pixels, int n,
                                 unsigned char* out);
#endif

#if RLE_ENCODE_BITS
namespace {

// Whether the processor has what the copy with bit instructions is compiled
// for. LZCNT is bit 5 of ECX in leaf 0x80000001: not every compiler has a
// name for it in __builtin_cpu_supports.
bool has_bit_instructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool lzcnt = __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & bit_LZCNT) != 0;
    return lzcnt && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

} // namespace
#endif

struct rle_encoder {
    void* portable;
    void* bits; // null where the processor lacks POPCNT, BMI1, BMI2 or LZCNT
    simd_level level;
    rle_search search;
    // The copy the level takes, and its scratch.
    std::size_t (*encode)(void*, simd_level, rle_search, const rle_pixel*, int, unsigned char*);
    void* rows;
};

rle_encoder* rle_encoder_new(simd_level level) {
    rle_encoder* e = new (std::nothrow) rle_encoder{nullptr, nullptr, level, rle_search::by_row, nullptr, nullptr};
    if (!e)
        return nullptr;
    e->portable = rle_rows_new_portable();
    bool made = e->portable != nullptr;
#if RLE_ENCODE_BITS
    if (has_bit_instructions()) {
        e->bits = rle_rows_new_bits();
        made = made && e->bits;
    }
#endif
    if (!made) {
        rle_encoder_free(e);
        return nullptr;
    }
    rle_encoder_set_level(e, level);
    return e;
}

void rle_encoder_set_level(rle_encoder* e, simd_level level) {
    e->level = level;
    e->encode = rle_rows_encode_portable;
    e->rows = e->portable;
#if RLE_ENCODE_BITS
    if (e->bits && level != simd_level::scalar) {
        e->encode = rle_rows_encode_bits;
        e->rows = e->bits;
    }
#endif
}

void rle_encoder_set_search(rle_encoder* e, rle_search search) {
    e->search = search;
}

void rle_encoder_free(rle_encoder* e) {
    if (!e)
        return;
    rle_rows_free_portable(e->portable);
#if RLE_ENCODE_BITS
    if (e->bits)
        rle_rows_free_bits(e->bits);
#endif
    delete e;
}

std::size_t rle_encode_bound(int n) {
    // No optimal encoding is longer than one ByteData of the whole row:
    // n bytes, its 2 or 4 of instruction, and a filler when n is odd.
    return n > 0 ? static_cast<std::size_t>(n + 2 + (n & 1) + (n > rle_format::short_count ? 2 : 0)) : 0;
}

std::size_t rle_encode_channel(rle_encoder* e, const rle_pixel* pixels, int n, unsigned char* out) {
    if (n <= 0 || n > RLE_ENCODE_MAX_PIXELS)
        return 0;
    return e->encode(e->rows, e->level, e->search, pixels, n, out);
}

// ---------------------------------------------------------------------------
// The public calls.

struct rlc_encoder {
    rle_encoder* e;
};

extern "C" {

rlc_encoder* rlc_encoder_new(void) {
    auto* handle = new (std::nothrow) rlc_encoder{rle_encoder_new(simd_machine_level())};
    if (handle && !handle->e) {
        delete handle;
        return nullptr;
    }
    return handle;
}

void rlc_encoder_free(rlc_encoder* e) {
    if (!e)
        return;
    rle_encoder_free(e->e);
    delete e;
}

rlc_status rlc_encoder_set_vector_level(rlc_encoder* e, rlc_vector_level level) {
    if (!e)
        return RLC_ERR_ARGUMENT;
    rle_encoder_set_level(e->e, simd_usable_level(level));
    return RLC_OK;
}

size_t rlc_encoder_bound(int n) {
    return n > 0 && n <= RLC_ENCODE_MAX_PIXELS ? rle_encode_bound(n) : 0;
}

size_t rlc_encode_row(rlc_encoder* e, const unsigned char* values, int n, unsigned char* out) {
    if (!e || !values || !out)
        return 0;
    return rle_encode_channel(e->e, values, n, out);
}
}
