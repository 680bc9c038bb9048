#include "rleconv.h"

#include "fault.h"
#include "frame.h"

#include <cstdlib>
#include <new>

namespace {

// The whole image is held before its first row goes out, so memory that
// cannot be had is a fault of this image, told by its size.
[[noreturn]] void no_memory_for_image() {
    tool_no_memory_for_image(cols, rows, rle_channels_in_use(&rle_header));
}

// The memory of one image, given back as its rows are written, and the rest
// when the image is done or a fault unwinds through it.
struct image_memory {
    rle_pixel*** scanlines = nullptr;
    int allocated = 0; // scanline sets taken
    int written = 0;   // ... and written and released, from the first on

    image_memory() = default;
    image_memory(const image_memory&) = delete;
    image_memory& operator=(const image_memory&) = delete;
    ~image_memory() {
        for (int i = written; i < allocated; ++i)
            rle_row_free(&rle_header, scanlines[i]);
        std::free(scanlines);
    }
};

void convert_rows() {
    // A file too short for the raster is met before its memory is asked for.
    pnm_checkraster(in_file);

    image_memory memory;
    std::size_t pointer_bytes = rlc::checked_size(static_cast<std::size_t>(rows), sizeof(rle_pixel**));
    memory.scanlines = pointer_bytes ? static_cast<rle_pixel***>(std::malloc(pointer_bytes)) : nullptr;
    rle_pixel*** const scanlines = memory.scanlines;
    if (!scanlines)
        no_memory_for_image();
    for (; memory.allocated < rows; ++memory.allocated)
        if (rle_row_alloc(&rle_header, &scanlines[memory.allocated]) < 0)
            no_memory_for_image();

    // PNM stores the top row first, RLE the bottom row first. The reader
    // gives each row as RLE stores it, the colours and then alpha, its own
    // or, with -a, made for an image without.
    for (int k = 0; k < rows; ++k) {
        rle_pixel** target = scanlines[rows - 1 - k];
        rle_pixel* planes[4] = {};
        for (int c = 0; c < tuple.colours; ++c)
            planes[c] = target[c];
        if (image_has_alpha())
            planes[tuple.colours] = target[RLE_ALPHA];
        pnm_readrowplanes(in_file, planes, fake_alpha != 0);
    }

    for (; memory.written < rows; ++memory.written) {
        rle_putrow(scanlines[memory.written], cols, &rle_header);
        rle_row_free(&rle_header, scanlines[memory.written]);
    }
}

} // namespace

void convert_image() {
    try {
        convert_rows();
    } catch (const std::bad_alloc&) {
        no_memory_for_image();
    }
    if (report_on())
        std::fputs("Done -- write eof to RLE data.\n", stderr);
    rle_puteof(&rle_header);
}
