#include "rleconv.h"

#include "fault.h"
#include "memory.h"
#include "rows.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// maxval 65535, the common wide case, is scaled by arithmetic
// (scale_full_16, rows.h); others by a table of maxval + 1 entries.
constexpr int full_16 = 65535;

constexpr bool scale_full_16_is_exact() {
    for (std::uint32_t v = 0; v <= full_16; ++v)
        if (scale_full_16(v) != (v * 255 + full_16 / 2) / full_16)
            return false;
    return true;
}
static_assert(scale_full_16_is_exact());

// Colour samples of up to 8 bits are stored as they are; wider ones are
// scaled to 0..255 with rounding, so that a 16-bit image keeps its tones.
// Alpha, and black-and-white, are scaled whatever the maxval (`always`), so
// that maxval always becomes 255; at maxval 255 that is the identity.
struct sample_scale {
    std::vector<rle_pixel> table;
    bool full = false;

    explicit sample_scale(int maxval, bool always = false) {
        if (maxval == 255 || (maxval < 255 && !always))
            return;
        full = maxval == full_16;
        if (full)
            return;
        table.resize(static_cast<std::size_t>(maxval) + 1);
        auto m = static_cast<std::uint32_t>(maxval);
        for (std::uint32_t v = 0; v <= m; ++v)
            table[v] = static_cast<rle_pixel>((v * 255 + m / 2) / m);
    }
    rle_pixel operator()(std::uint32_t v) const {
        if (full)
            return scale_full_16(v);
        return table.empty() ? static_cast<rle_pixel>(v) : table[v];
    }
    // n samples of up to 8 bits, in place.
    void apply(rle_pixel* p, int n) const {
        if (!table.empty())
            for (int j = 0; j < n; ++j)
                p[j] = table[p[j]];
    }
};

bool is_plain(int code) {
    return code == PBM_FORMAT || code == PGM_FORMAT || code == PPM_FORMAT;
}

// Alpha is 0 where every input sample of the pixel is 0, 255 elsewhere.
constexpr rle_pixel alpha_of(std::uint32_t any_sample_bits) {
    return any_sample_bits ? 255 : 0;
}

void convert_plain_row(const pnm_pixel* in, rle_pixel** out, const sample_scale& scale) {
    rle_pixel* alpha = fake_alpha ? out[RLE_ALPHA] : nullptr;
    for (int j = 0; j < cols; ++j) {
        const pnm_pixel& px = in[j];
        if (format == PPM_FORMAT) {
            out[0][j] = scale(px.r);
            out[1][j] = scale(px.g);
            out[2][j] = scale(px.b);
            if (alpha)
                alpha[j] = alpha_of(px.r | px.g | px.b);
        } else {
            out[0][j] = format == PBM_FORMAT ? alpha_of(px.b) : scale(px.b);
            if (alpha)
                alpha[j] = alpha_of(px.b);
        }
    }
}

// Raw PBM: bit 1 is black (0), bit 0 white (255); a table gives the eight
// pixels of each byte at once.
struct bit_table {
    std::uint64_t pixels[256];
    constexpr bit_table() : pixels() {
        for (unsigned byte = 0; byte < 256; ++byte)
            for (unsigned b = 0; b < 8; ++b)
                if (!(byte >> (7 - b) & 1))
                    pixels[byte] |= std::uint64_t{0xff} << (8 * b);
    }
};
constexpr bit_table bits_to_pixels;

void expand_bits(const unsigned char* in, rle_pixel* out) {
    int j = 0;
    for (; j + 8 <= cols; j += 8) {
        std::uint64_t eight = bits_to_pixels.pixels[in[j >> 3]];
        if constexpr (std::endian::native != std::endian::little)
            eight = __builtin_bswap64(eight);
        std::memcpy(out + j, &eight, 8);
    }
    for (; j < cols; ++j)
        out[j] = (in[j >> 3] >> (7 - (j & 7)) & 1) ? 0 : 255;
}

// n big-endian 16-bit samples, scaled to bytes.
void scale_16_row(const unsigned char* in, int n, rle_pixel* out, const sample_scale& scale) {
    if (scale.full)
        return scale_full_16_row(in, n, out);
    for (int j = 0; j < n; ++j)
        out[j] = scale(static_cast<std::uint32_t>(in[2 * j] << 8 | in[2 * j + 1]));
}

// Alpha of n pixels of `bytes` bytes each: 255 where any byte is nonzero.
void alpha_row(const unsigned char* in, int n, int bytes, rle_pixel* alpha) {
    for (int j = 0; j < n; ++j) {
        unsigned any = 0;
        for (int k = 0; k < bytes; ++k)
            any |= in[bytes * j + k];
        alpha[j] = alpha_of(any);
    }
}

// Raw rows: taken as the file's bytes where they lie in the input's buffer,
// then split, expanded or scaled into the scanlines with no per-pixel calls
// and no copy on the way.
struct raw_converter {
    rle_pixel* interleaved = nullptr; // a scaled 16-bit row, before splitting

    // `alpha` scales 8-bit alpha samples; wider ones are scaled as colour is.
    void convert(rle_pixel** out, const sample_scale& colour, const sample_scale& alpha) const {
        // The synthetic alpha is for images without alpha of their own.
        rle_pixel* fake = fake_alpha && !tuple.alpha ? out[RLE_ALPHA] : nullptr;
        const unsigned char* row = pnm_rawrow(in_file);
        if (format == RPBM_FORMAT) {
            expand_bits(row, out[0]);
            if (fake)
                std::memcpy(fake, out[0], static_cast<std::size_t>(cols));
            return;
        }
        const int samples = tuple.depth;
        const bool wide = maxval > 255;
        if (samples == 1 && !wide) {
            std::memcpy(out[0], row, static_cast<std::size_t>(cols));
            if (fake)
                alpha_row(out[0], cols, 1, fake);
            colour.apply(out[0], cols);
            return;
        }
        if (samples == 1) {
            scale_16_row(row, cols, out[0], colour);
        } else {
            // Each sample's plane, in the order of the file: colours, then alpha.
            rle_pixel* planes[4] = {};
            for (int c = 0; c < tuple.colours; ++c)
                planes[c] = out[c];
            if (tuple.alpha)
                planes[tuple.colours] = out[RLE_ALPHA];
            if (wide) {
                scale_16_row(row, samples * cols, interleaved, colour);
                split_planes(interleaved, cols, samples, planes);
            } else {
                split_planes(row, cols, samples, planes);
                for (int c = 0; c < tuple.colours; ++c)
                    colour.apply(planes[c], cols);
                if (tuple.alpha)
                    alpha.apply(planes[tuple.colours], cols);
            }
        }
        if (fake)
            alpha_row(row, cols, samples * (wide ? 2 : 1), fake);
    }
};

// The whole image is held before its first row goes out, so memory that
// cannot be had is a fault of this image, told by its size.
[[noreturn]] void no_memory_for_image() {
    tool_no_memory_for_image(cols, rows, rle_header.channel_count + (rle_header.alpha ? 1 : 0));
}

// The memory of one image, given back as its rows are written, and the rest
// when the image is done or a fault unwinds through it (under an exit
// handler that throws, see tool_end_run).
struct image_memory {
    pnm_pixel* pnm_row = nullptr;
    raw_converter raw;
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
        pm_freerow(pnm_row);
        pm_freerow(raw.interleaved);
    }
};

void convert_rows() {
    // A file too short for the raster is met before its memory is asked for.
    pnm_checkraster(in_file);

    // Plain rows arrive as pnm_pixel records; raw rows are taken as the
    // file's bytes and converted straight into the scanlines.
    const bool plain = is_plain(format);
    image_memory memory;
    pnm_pixel*& pnm_row = memory.pnm_row;
    raw_converter& raw = memory.raw;
    if (plain) {
        pnm_row = static_cast<pnm_pixel*>(pm_allocrow(cols, sizeof(pnm_pixel)));
    } else if (maxval > 255 && tuple.depth > 1) {
        // The other forms the reader gives are raw.
        raw.interleaved = static_cast<rle_pixel*>(pm_allocrow(cols, tuple.depth));
    }

    std::size_t pointer_bytes = tool_checked_size(static_cast<std::size_t>(rows), sizeof(rle_pixel**));
    memory.scanlines = pointer_bytes ? static_cast<rle_pixel***>(std::malloc(pointer_bytes)) : nullptr;
    rle_pixel*** const scanlines = memory.scanlines;
    if (!scanlines)
        no_memory_for_image();
    for (; memory.allocated < rows; ++memory.allocated)
        if (rle_row_alloc(&rle_header, &scanlines[memory.allocated]) < 0)
            no_memory_for_image();

    // How samples become channel values. Only an image with alpha of its own
    // needs the second (at maxval 255, the identity).
    const sample_scale colour(maxval, tuple.black_and_white);
    const sample_scale alpha(tuple.alpha ? maxval : 255, true);

    // PNM stores the top row first, RLE the bottom row first.
    for (int k = 0; k < rows; ++k) {
        rle_pixel** target = scanlines[rows - 1 - k];
        if (plain) {
            pnm_readpnmrow(in_file, pnm_row, cols, maxval, format);
            convert_plain_row(pnm_row, target, colour);
        } else {
            raw.convert(target, colour, alpha);
        }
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
