// Scanline sets (rle.h): the rows the converter holds a whole image in.
#include "rle.h"

#include "fault.h"
#include "memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The pixels of scanline sets are carved, one row after another, from blocks
// of a few mebibytes instead of taking a heap block per row: a heap block
// per row touches a page per row for the allocator's bookkeeping alone, so a
// header that promises tens of thousands of rows would cost a hundred
// megabytes before a single row had been read. A fresh block's pages are
// touched only as its rows are filled. A block is given back when the last
// set carved from it is released. Blocks hold no more than big_block_large
// bytes, so that mapped ones fill their huge pages exactly.

struct pixel_block {
    std::size_t row_bytes; // every row carved from this block has this size
    std::size_t capacity;  // rows it can hold
    std::size_t used;      // rows carved so far
    std::size_t live;      // rows not yet released
    unsigned char* pixels; // the rows, apart from this record: writing the
                           // record must not touch a page of pixels
    std::size_t mapped;    // bytes mapped for the pixels, or 0 on the heap
};

// What sits in front of a set's channel pointers.
struct set_head {
    pixel_block* block; // none when the set has no pixels
};

void free_block(pixel_block* block) {
    big_free(block->pixels, block->mapped);
    std::free(block);
}

// The block rows are carved from now, by the thread's run.
thread_local pixel_block* open_block = nullptr;

unsigned char* carve_row(std::size_t row_bytes, std::size_t image_rows, bool large, pixel_block*& owner) {
    pixel_block* block = open_block;
    if (!block || block->row_bytes != row_bytes || block->used == block->capacity) {
        // A small image's block holds just its rows.
        std::size_t capacity = std::max<std::size_t>(1, big_block_large / row_bytes);
        if (image_rows > 0)
            capacity = std::min(capacity, image_rows);
        auto* record = static_cast<pixel_block*>(std::malloc(sizeof(pixel_block)));
        if (!record)
            return nullptr;
        std::size_t mapped;
        void* pixels = big_alloc(capacity * row_bytes, large, mapped);
        if (!pixels) {
            std::free(record);
            return nullptr;
        }
        *record = {row_bytes, capacity, 0, 0, static_cast<unsigned char*>(pixels), mapped};
        block = record;
        open_block = block;
    }
    unsigned char* row = block->pixels + block->used * row_bytes;
    ++block->used;
    ++block->live;
    owner = block;
    return row;
}

} // namespace

int rle_row_alloc(const rle_hdr* hdr, rle_pixel*** scanp) {
    // The set: its head, then the channel pointers (alpha first, so that it
    // sits at index -1); the pixels of all its channels lie in one row of a
    // pixel block.
    if (hdr->x_max < 0 || hdr->channel_count < 0 || hdr->channel_count > 255)
        return -1;
    std::size_t width = static_cast<std::size_t>(hdr->x_max) + 1;
    const auto planes = static_cast<std::size_t>(rle_channels_in_use(hdr));
    std::size_t slots = static_cast<std::size_t>(hdr->channel_count) + 1;
    std::size_t pixels = rlc::checked_size(width, planes);
    if (planes > 0 && (pixels == 0 || pixels > SIZE_MAX / 2))
        return -1;
    void* memory = std::malloc(sizeof(set_head) + slots * sizeof(rle_pixel*));
    if (!memory)
        return -1;
    auto* head = static_cast<set_head*>(memory);
    head->block = nullptr;
    rle_pixel* p = nullptr;
    if (pixels > 0) {
        long long rows = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
        bool large = rows > 0 && pixels >= big_block_large / static_cast<std::size_t>(rows);
        p = carve_row(pixels, rows > 0 ? static_cast<std::size_t>(rows) : 0, large, head->block);
        if (!p) {
            std::free(memory);
            return -1;
        }
    }
    auto** slot = reinterpret_cast<rle_pixel**>(head + 1);
    slot[0] = nullptr;
    if (hdr->alpha) {
        slot[0] = p;
        p += width;
    }
    for (std::size_t c = 1; c < slots; ++c, p += width)
        slot[c] = p;
    *scanp = slot + 1;
    return 0;
}

void rle_row_free(const rle_hdr*, rle_pixel** scan) {
    if (!scan)
        return;
    set_head* head = reinterpret_cast<set_head*>(scan - 1) - 1;
    if (pixel_block* block = head->block; block && --block->live == 0) {
        if (open_block == block)
            open_block = nullptr;
        free_block(block);
    }
    std::free(head);
}
