// The encoder object: the copy of the encoder it uses, chosen when it is
// made from what the processor has, and that copy's scratch.
#include "rle_encoder.h"

#include <new>

void* rle_rows_new_portable();
void rle_rows_free_portable(void* rows);
std::size_t rle_rows_encode_portable(void* rows, const rle_pixel* pixels, int n, unsigned char* out);
#if RLE_ENCODE_BITS
void* rle_rows_new_bits();
void rle_rows_free_bits(void* rows);
std::size_t rle_rows_encode_bits(void* rows, const rle_pixel* pixels, int n, unsigned char* out);
#endif

struct rle_encoder {
    void* rows;
    void (*free_rows)(void*);
    std::size_t (*encode)(void*, const rle_pixel*, int, unsigned char*);
};

rle_encoder* rle_encoder_new() {
    rle_encoder* e = new (std::nothrow) rle_encoder{nullptr, rle_rows_free_portable, rle_rows_encode_portable};
    if (!e)
        return nullptr;
#if RLE_ENCODE_BITS
    if (__builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
        e->free_rows = rle_rows_free_bits;
        e->encode = rle_rows_encode_bits;
        e->rows = rle_rows_new_bits();
    } else
#endif
        e->rows = rle_rows_new_portable();
    if (!e->rows) {
        delete e;
        return nullptr;
    }
    return e;
}

void rle_encoder_free(rle_encoder* e) {
    if (!e)
        return;
    e->free_rows(e->rows);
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
    return e->encode(e->rows, pixels, n, out);
}
