// unrle: each RLE image of the input becomes one PNM or PAM image of the
// output, in order, through the RLE reader and the PNM writer. The whole
// image is decoded before a byte of it is written, so that a faulty image
// leaves nothing of itself behind.

#include "unrle.h"

#include "fault.h"
#include "frame.h"
#include "memory.h"
#include "program.h"
#include "rle.h"
#include "rleconv/pnm.h"
#include "rleconv/rle.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

const char* const command_format =
    "% v%- h%- o%-outfile!s rlefile%s\n(\tConvert RLE images to PNM or PAM.\n\t-h\tPrint the header of "
    "the first RLE image and exit.\n\t-v\tVerbose mode: describe each image on standard error.)";

// What --help adds to the format's help: the option and operand it leaves out.
const char* const more_help = "\t-o outfile\tWrite the PNM or PAM to outfile instead of standard output.\n"
                              "\trlefile\tRead the RLE from rlefile instead of standard input.";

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
void report(const rlc_rle_reader* r, const rlc_rle_image& h) {
    std::fprintf(stderr, "Image:      %d\n", h.image);
    std::fprintf(stderr, "Size:       %dx%d\n", h.width, h.height);
    std::fprintf(stderr, "Origin:     %d,%d\n", h.xpos, h.ypos);
    std::fprintf(stderr, "Channels:   %d colour%s\n", h.colours, h.alpha ? " and alpha" : "");
    if (h.ncmap == 0)
        std::fputs("Colour map: none\n", stderr);
    else
        std::fprintf(stderr, "Colour map: %d channel%s of %d entries\n", h.ncmap, h.ncmap == 1 ? "" : "s",
                     1 << h.cmaplen);
    if (h.background == 0) {
        std::fputs("Background: none\n", stderr);
    } else {
        std::fputs("Background:", stderr);
        for (int c = 0; c < h.colours; ++c)
            std::fprintf(stderr, " %d", h.background_values[c]);
        std::fputs(h.background == 2 ? ", clear first\n" : "\n", stderr);
    }
    std::fprintf(stderr, "Flags:      0x%02x%s\n", h.flags, flag_names(h.flags).c_str());
    for (std::size_t k = 0; k < h.comment_count; ++k) {
        const char* text = nullptr;
        const std::size_t n = rlc_rle_reader_comment(r, k, &text);
        std::fprintf(stderr, "Comment:    %s\n", rlc::quote({text, n}, 1000).c_str());
    }
    std::fprintf(stderr, "Output:     %s\n", output_type(rlc_rle_reader_output_colours(r), h.alpha != 0));
}

// The run's objects, given back whatever ends it.
struct reader_free {
    void operator()(rlc_rle_reader* r) const { rlc_rle_reader_free(r); }
};
struct writer_free {
    void operator()(rlc_pnm_writer* w) const { rlc_pnm_writer_free(w); }
};
struct input_close {
    void operator()(FILE* f) const {
        if (f != stdin)
            std::fclose(f);
    }
};

// An image's raster, given back when the image is written or a fault
// unwinds through it.
struct raster {
    unsigned char* block = nullptr;
    std::size_t mapped = 0;
    raster() = default;
    raster(const raster&) = delete;
    raster& operator=(const raster&) = delete;
    ~raster() { big_free(block, mapped); }
};

void check_reader(const rlc_rle_reader* r, rlc_status status) {
    if (status < 0)
        tool_fail_line(rlc_rle_reader_message(r));
}

// A fault of the writer: memory that runs out belongs to the image.
void check_writer(const rlc_pnm_writer* w, rlc_status status) {
    if (status >= 0)
        return;
    if (status == RLC_ERR_NO_MEMORY)
        tool_fail_image("%s", rlc_pnm_writer_fault(w).text);
    tool_fail_line(rlc_pnm_writer_message(w), status == RLC_ERR_WRITE);
}

// Where, modulo 64, the raster starts in memory. It goes out straight from
// there, and the kernel copies it at full speed into a file whose offset
// for it is `in_file` modulo 64 when the file's bytes lie at the same place
// as the memory's or 32 to 63 bytes before them; on some processors at a
// quarter of that speed when 1 to 31. The decoder's stores want the rows
// 16-aligned: of the places 0, 16, 32 and 48, the first that the kernel
// copies at full speed.
std::size_t raster_place(std::size_t in_file) {
    for (std::size_t place = 0;; place += 16)
        if (const std::size_t ahead = (in_file - place) & 63; ahead == 0 || ahead >= 32)
            return place;
}

// Decodes the image whose header was read last and writes it out.
void convert_image(rlc_rle_reader* r, const rlc_rle_image& h, rlc_pnm_writer* w, FILE* out) {
    const int colours = rlc_rle_reader_output_colours(r);
    const rlc_pnm_image image = {h.width, h.height, colours + (h.alpha ? 1 : 0)};
    // At most 32767 x 32767 x 4 bytes: no product here can overflow.
    const std::size_t bytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                              static_cast<std::size_t>(image.channels);
    raster pixels;
    pixels.block = static_cast<unsigned char*>(big_alloc(bytes + 64, bytes >= big_block_large, pixels.mapped));
    if (!pixels.block)
        tool_no_memory_for_image(image.width, image.height, image.channels);
    const std::size_t at = reinterpret_cast<std::uintptr_t>(pixels.block) % 64;
    unsigned char* const start = pixels.block + (raster_place(rlc_pnm_writer_raster_place(w, &image)) + 64 - at) % 64;

    // Fresh memory reads as zeros: rows the data never reaches need no zeros.
    check_reader(r, rlc_rle_reader_read_image(r, start, 0, RLC_PIXELS_NATIVE, RLC_READ_ZEROED));
    check_writer(w, rlc_pnm_writer_begin(w, &image));
    check_writer(w, rlc_pnm_writer_write_rows(w, start, static_cast<std::size_t>(image.height)));
    check_writer(w, rlc_pnm_writer_end(w));
    tool_output_complete(out, rlc_pnm_writer_complete_bytes(w));
}

int run(int argc, char** argv) {
    int verbose = 0, header_only = 0, o_flag = 0;
    char* out_name = nullptr;
    char* in_name = nullptr;

    tool_set_help(more_help);
    if (scanargs(argc, argv, command_format, &verbose, &header_only, &o_flag, &out_name, &in_name) == 0)
        return -1;
    tool_check_output(in_name, out_name, header_only);
    const char* const name = tool_names_a_file(in_name) ? in_name : "standard input";
    std::unique_ptr<FILE, input_close> in(tool_open_input(in_name));
    tool_check_input(in.get(), out_name, [](FILE*) {});
    std::unique_ptr<rlc_rle_reader, reader_free> reader(rlc_rle_reader_new());
    if (!reader)
        tool_no_memory("the input's record");
    if (const int level = tool_vector_level(); level >= 0)
        rlc_rle_reader_set_vector_level(reader.get(), static_cast<rlc_vector_level>(level));
    check_reader(reader.get(), rlc_rle_reader_set_fd(reader.get(), fileno(in.get()), name));

    // -h writes nothing, and leaves a file that exists as it was.
    FILE* out = tool_open_output(out_name, header_only);
    std::unique_ptr<rlc_pnm_writer, writer_free> writer(rlc_pnm_writer_new());
    if (!writer)
        tool_no_memory("the output's record");
    check_writer(writer.get(), rlc_pnm_writer_set_fd(writer.get(), fileno(out), tool_output_name(out)));

    for (;;) {
        rlc_rle_image h;
        const rlc_status status = rlc_rle_reader_next(reader.get(), &h);
        if (status == RLC_END)
            break;
        check_reader(reader.get(), status);
        tool_set_context(name, h.image);
        if (verbose || header_only)
            report(reader.get(), h);
        if (header_only)
            break;
        convert_image(reader.get(), h, writer.get(), out);
    }
    reader.reset();
    in.reset();
    writer.reset();
    tool_close_output(out);
    return 0;
}

} // namespace

int unrle_main(int argc, char** argv, const tool_settings& settings) {
    return tool_main("unrle", run, argc, argv, settings);
}
