#include "rleconv.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Samples of up to 8 bits are stored as they are; wider ones are scaled to
// 0..255 with rounding, so that a 16-bit image keeps its tones.
struct sample_scale {
    std::vector<rle_pixel> table;

    explicit sample_scale(int maxval) {
        if (maxval <= 255)
            return;
        table.resize(static_cast<std::size_t>(maxval) + 1);
        auto m = static_cast<std::uint32_t>(maxval);
        for (std::uint32_t v = 0; v <= m; ++v)
            table[v] = static_cast<rle_pixel>((v * 255 + m / 2) / m);
    }
    rle_pixel operator()(std::uint32_t v) const {
        return table.empty() ? static_cast<rle_pixel>(v) : table[v];
    }
};

bool is_plain(int code) { return code == PBM_FORMAT || code == PGM_FORMAT || code == PPM_FORMAT; }

bool is_known(int code) { return code >= PBM_FORMAT && code <= RPPM_FORMAT; }

// Alpha is 0 where every input sample of the pixel is 0, 255 elsewhere.
constexpr rle_pixel alpha_of(std::uint32_t any_sample_bits) { return any_sample_bits ? 255 : 0; }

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

// Raw PBM: bit 1 is black (0), bit 0 white (255).
void expand_bits(const unsigned char* in, rle_pixel* out) {
    int j = 0;
    for (; j + 8 <= cols; j += 8) {
        unsigned bits = in[j >> 3];
        for (int b = 0; b < 8; ++b)
            out[j + b] = (bits >> (7 - b) & 1) ? 0 : 255;
    }
    for (; j < cols; ++j)
        out[j] = (in[j >> 3] >> (7 - (j & 7)) & 1) ? 0 : 255;
}

void convert_raw_row(const unsigned char* in, rle_pixel** out, const sample_scale& scale) {
    rle_pixel* alpha = fake_alpha ? out[RLE_ALPHA] : nullptr;
    const bool wide = maxval > 255;
    if (format == RPBM_FORMAT) {
        expand_bits(in, out[0]);
        if (alpha)
            std::memcpy(alpha, out[0], static_cast<std::size_t>(cols));
    } else if (format == RPGM_FORMAT && !wide) {
        std::memcpy(out[0], in, static_cast<std::size_t>(cols));
        if (alpha)
            for (int j = 0; j < cols; ++j)
                alpha[j] = alpha_of(in[j]);
    } else if (format == RPGM_FORMAT) {
        for (int j = 0; j < cols; ++j) {
            std::uint32_t v = static_cast<std::uint32_t>(in[2 * j] << 8 | in[2 * j + 1]);
            out[0][j] = scale(v);
            if (alpha)
                alpha[j] = alpha_of(v);
        }
    } else if (!wide) {
        rle_pixel *r = out[0], *g = out[1], *b = out[2];
        for (int j = 0; j < cols; ++j) {
            r[j] = in[3 * j];
            g[j] = in[3 * j + 1];
            b[j] = in[3 * j + 2];
        }
        if (alpha)
            for (int j = 0; j < cols; ++j)
                alpha[j] = alpha_of(r[j] | g[j] | b[j]);
    } else {
        for (int j = 0; j < cols; ++j) {
            const unsigned char* p = in + 6 * j;
            std::uint32_t rv = static_cast<std::uint32_t>(p[0] << 8 | p[1]);
            std::uint32_t gv = static_cast<std::uint32_t>(p[2] << 8 | p[3]);
            std::uint32_t bv = static_cast<std::uint32_t>(p[4] << 8 | p[5]);
            out[0][j] = scale(rv);
            out[1][j] = scale(gv);
            out[2][j] = scale(bv);
            if (alpha)
                alpha[j] = alpha_of(rv | gv | bv);
        }
    }
}

} // namespace

void convert_image() {
    // Plain rows arrive as pnm_pixel records; raw rows are taken as the
    // file's bytes and converted straight into the scanlines.
    const bool plain = is_plain(format);
    pnm_pixel* pnm_row = nullptr;
    unsigned char* raw_row = nullptr;
    if (plain)
        pnm_row = static_cast<pnm_pixel*>(pm_allocrow(cols, sizeof(pnm_pixel)));
    else if (is_known(format))
        raw_row = static_cast<unsigned char*>(
            pm_allocrow(static_cast<int>(pnm_rawrowbytes(cols, maxval, format)), 1));

    std::size_t pointer_bytes = pm_checked_size(static_cast<std::size_t>(rows), sizeof(rle_pixel**));
    auto** scanlines = pointer_bytes ? static_cast<rle_pixel***>(std::malloc(pointer_bytes)) : nullptr;
    if (!scanlines)
        rle_alloc_error(rle_header.command, "scanline pointers");
    for (int i = 0; i < rows; ++i)
        if (rle_row_alloc(&rle_header, &scanlines[i]) < 0)
            rle_alloc_error(rle_header.command, "pixel memory");

    // PNM stores the top row first, RLE the bottom row first.
    const sample_scale scale(maxval);
    for (int k = 0; k < rows; ++k) {
        rle_pixel** target = scanlines[rows - 1 - k];
        if (plain) {
            pnm_readpnmrow(in_file, pnm_row, cols, maxval, format);
            convert_plain_row(pnm_row, target, scale);
        } else if (raw_row) {
            pnm_readrawrow(in_file, raw_row, cols, maxval, format);
            convert_raw_row(raw_row, target, scale);
        } else {
            // A format this converter does not know: blank rows keep the
            // output well formed.
            for (int c = fake_alpha ? RLE_ALPHA : 0; c < rle_header.channel_count; ++c)
                std::memset(target[c], 0, static_cast<std::size_t>(cols));
        }
    }

    for (int i = 0; i < rows; ++i) {
        rle_putrow(scanlines[i], cols, &rle_header);
        rle_row_free(&rle_header, scanlines[i]);
    }
    std::free(scanlines);
    pm_freerow(pnm_row);
    pm_freerow(raw_row);

    if (report_on())
        std::fputs("Done -- write eof to RLE data.\n", stderr);
    rle_puteof(&rle_header);
}
