// unrle: each RLE image of the input becomes one PNM or PAM image of the
// output, in order. The whole image is decoded before a byte of it is
// written, so that a faulty image leaves nothing of itself behind.

#include "unrle.h"

#include "fault.h"
#include "memory.h"
#include "output.h"
#include "pnm.h"
#include "program.h"
#include "rle.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char* const command_format =
    "% v%- h%- o%-outfile!s rlefile%s\n(\tConvert RLE images to PNM or PAM.\n\t-h\tPrint the header of "
    "the first RLE image and exit.\n\t-v\tVerbose mode: describe each image on standard error.)";

// What --help adds to the format's help: the option and operand it leaves out.
const char* const more_help = "\t-o outfile\tWrite the PNM or PAM to outfile instead of standard output.\n"
                              "\trlefile\tRead the RLE from rlefile instead of standard input.";

int width_of(const rle_hdr& h) {
    return h.x_max - h.x_min + 1;
}
int height_of(const rle_hdr& h) {
    return h.y_max - h.y_min + 1;
}

// What the image becomes: PGM, PPM, or PAM with its tuple type.
const char* output_type(int colours, bool alpha) {
    if (!alpha)
        return colours == 1 ? "raw pgm" : "raw ppm";
    return colours == 1 ? "pam, GRAYSCALE_ALPHA" : "pam, RGB_ALPHA";
}

std::string flag_names(int flags) {
    static const char* const names[] = {"clear first", "no background", "alpha", "comments"};
    std::string text;
    for (int bit = 0; bit < 4; ++bit)
        if (flags & (1 << bit))
            text.append(text.empty() ? "" : ", ").append(names[bit]);
    if (flags & ~0x0f)
        text.append(text.empty() ? "" : ", ").append("unknown bits");
    return text.empty() ? "" : " (" + text + ")";
}

// The image's header on standard error, one line each.
void report(const rle_hdr& h) {
    const int colours = rle_out_colours(&h);
    std::fprintf(stderr, "Image:      %d\n", h.img_num + 1);
    std::fprintf(stderr, "Size:       %dx%d\n", width_of(h), height_of(h));
    std::fprintf(stderr, "Origin:     %d,%d\n", h.x_min, h.y_min);
    std::fprintf(stderr, "Channels:   %d colour%s\n", h.channel_count, h.alpha ? " and alpha" : "");
    if (h.ncmap == 0)
        std::fputs("Colour map: none\n", stderr);
    else
        std::fprintf(stderr, "Colour map: %d channel%s of %d entries\n", h.ncmap, h.ncmap == 1 ? "" : "s",
                     1 << h.cmaplen);
    if (h.background == 0) {
        std::fputs("Background: none\n", stderr);
    } else {
        std::fputs("Background:", stderr);
        for (int v : h.bg_color)
            std::fprintf(stderr, " %d", v);
        std::fputs(h.background == 2 ? ", clear first\n" : "\n", stderr);
    }
    std::fprintf(stderr, "Flags:      0x%02x%s\n", h.flags, flag_names(h.flags).c_str());
    for (const std::string& c : h.comments)
        std::fprintf(stderr, "Comment:    %s\n", tool_quote(c, 1000).c_str());
    std::fprintf(stderr, "Output:     %s\n", output_type(colours, h.alpha != 0));
}

// An image's raster, given back when the image is written or a fault
// unwinds through it (under an exit handler that throws).
struct raster {
    rle_pixel* block = nullptr;
    std::size_t mapped = 0;
    raster() = default;
    raster(const raster&) = delete;
    raster& operator=(const raster&) = delete;
    ~raster() { big_free(block, mapped); }
};

// Decodes the image whose header was read last and writes it out.
void convert_image(rle_hdr& h, FILE* out) {
    const int cols = width_of(h), rows = height_of(h);
    const int colours = rle_out_colours(&h);
    const int depth = colours + (h.alpha ? 1 : 0);
    char head[pnm_header_max];
    const std::size_t head_bytes =
        h.alpha ? pnm_header(head, cols, rows, 255, PAM_FORMAT, depth, colours == 1 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA")
                : pnm_header(head, cols, rows, 255, colours == 1 ? RPGM_FORMAT : RPPM_FORMAT, depth, "");
    // At most 32767 x 32767 x 4 bytes: no product here can overflow. The
    // raster goes out straight from its memory, which starts where it will
    // lie in the output modulo 64, after the header.
    const std::size_t bytes =
        static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(depth);
    const std::size_t place = (out_next_place(out) + head_bytes) % 64;
    raster image;
    image.block = static_cast<rle_pixel*>(big_alloc(bytes + 64, bytes >= big_block_large, image.mapped));
    if (!image.block)
        tool_no_memory_for_image(cols, rows, depth);
    const std::size_t at = reinterpret_cast<std::uintptr_t>(image.block) % 64;
    rle_pixel* const pixels = image.block + (place + 64 - at) % 64;

    rle_getraster(&h, pixels);
    out_write(out, head, head_bytes);
    pnm_writeraster(out, pixels, cols, rows, depth);
    pnm_writeend(out);
}

int run(int argc, char** argv) {
    int verbose = 0, header_only = 0, o_flag = 0;
    char* out_name = nullptr;
    char* in_name = nullptr;

    tool_names(argv, "unrle");
    tool_set_help(more_help);
    if (scanargs(argc, argv, command_format, &verbose, &header_only, &o_flag, &out_name, &in_name) == 0)
        return -1;
    tool_check_output(in_name, out_name, header_only);
    rle_hdr h = *rle_hdr_init(nullptr);
    h.command = tool_name();
    h.file_name = tool_names_a_file(in_name) ? in_name : "standard input";
    h.in_file = rle_open_r(in_name);
    tool_check_input(h.in_file, out_name, rle_close_r);
    // -h writes nothing, and leaves a file that exists as it was.
    FILE* out = out_open(out_name, header_only);

    while (rle_get_setup(&h)) {
        if (verbose || header_only)
            report(h);
        if (header_only)
            break;
        convert_image(h, out);
    }
    rle_close_r(h.in_file);
    out_close(out);
    return 0;
}

} // namespace

int unrle_main(int argc, char** argv) {
    return tool_main(run, argc, argv);
}
