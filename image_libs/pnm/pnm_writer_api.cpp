// The PNM writer and its public calls (rleconv/pnm.h): the object keeps its
// faults, and every call returns a status. A file of its own, so that a
// program that only reads PNM links no writer, and one that only writes
// links no reader.
#include "rleconv/pnm.h"
#include "stream_calls.h"

#include <cstdio>

// Writes 8-bit images to a sink in three steps: begin sends the header, write_rows sends rows in
// one or more batches, and end closes the image. in_image and rows_left enforce that order, and a
// call out of turn is kept as a fault. Each step runs through writing(), which turns a null writer
// into RLC_ERR_ARGUMENT and passes the rest to on_sink().
struct rlc_pnm_writer {
    rlc::byte_sink out;
    rlc::fault_keeper faults{"output"};
    rlc_pnm_image image{};
    bool in_image = false;
    int rows_left = 0;
    int images = 0; // images ended
};

namespace {

// Room for the longest header: GRAYSCALE_ALPHA with width and height of ten digits each takes 89
// bytes and the closing null.
constexpr std::size_t header_max = 128;

// The header of an image with 8-bit samples.
std::size_t header_text(const rlc_pnm_image& image, char (&text)[header_max]) {
    // Indexed by the channel count; only entries 2 and 4 are read, since 1 and 3 take the short
    // PGM or PPM header.
    static constexpr char tuple_types[5][16] = {"", "", "GRAYSCALE_ALPHA", "", "RGB_ALPHA"};
    const int c = image.channels;
    const int n =
        c == 1 || c == 3
            ? std::snprintf(text, sizeof text, "P%c\n%d %d\n255\n", c == 1 ? '5' : '6', image.width, image.height)
            : std::snprintf(text, sizeof text, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                            image.width, image.height, c, tuple_types[c]);
    return static_cast<std::size_t>(n);
}

// Must pass before header_text() is called: the bound of 4 channels keeps the index inside its
// table of tuple types.
bool valid(const rlc_pnm_image* image) {
    return image && image->width >= 1 && image->height >= 1 && image->channels >= 1 && image->channels <= 4;
}

template <class Step> rlc_status writing(rlc_pnm_writer* w, const char* what, Step step) {
    return w ? rlc::on_sink(w->faults, w->out, what, step) : RLC_ERR_ARGUMENT;
}

} // namespace

extern "C" {

rlc_pnm_writer* rlc_pnm_writer_new(void) {
    return new (std::nothrow) rlc_pnm_writer;
}

void rlc_pnm_writer_free(rlc_pnm_writer* w) {
    delete w;
}

rlc_status rlc_pnm_writer_set_fd(rlc_pnm_writer* w, int fd, const char* name) {
    return w ? rlc::sink_to_fd(w->faults, w->out, fd, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_writer_set_file(rlc_pnm_writer* w, FILE* f, const char* name) {
    return w ? rlc::sink_to_file(w->faults, w->out, f, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_writer_set_memory(rlc_pnm_writer* w, const char* name) {
    return w ? rlc::sink_to_memory(w->faults, w->out, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_writer_set_limits(rlc_pnm_writer* w, const rlc_limits* limits) {
    if (!w || !limits)
        return RLC_ERR_ARGUMENT;
    // Only the memory limit is taken over; the width and height limits have no effect on a writer.
    w->out.max_memory = limits->max_memory;
    return RLC_OK;
}

rlc_status rlc_pnm_writer_begin(rlc_pnm_writer* w, const rlc_pnm_image* image) {
    if (!valid(image))
        return RLC_ERR_ARGUMENT;
    return writing(w, "the output's buffer", [&] {
        // images counts ended images, so images + 1 is the number of the one still open.
        if (w->in_image)
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "an image begun before the last one ended");
        char text[header_max];
        // The header goes out before the state changes, so if the write throws, no image counts as
        // begun.
        w->out.write(text, header_text(*image, text));
        w->image = *image;
        w->in_image = true;
        w->rows_left = image->height;
    });
}

rlc_status rlc_pnm_writer_write_rows(rlc_pnm_writer* w, const unsigned char* rows, size_t count) {
    if (!rows && count > 0)
        return RLC_ERR_ARGUMENT;
    return writing(w, "the output's buffer", [&] {
        // A batch that is too long is refused whole, before a byte is written: with 4 rows left, a
        // count of 5 fails. Passing this test also means that count fits an int for the
        // subtraction below.
        if (!w->in_image || count > static_cast<std::size_t>(w->rows_left))
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "more rows than the image has");
        // Widened first, as a width of 2147483647 with 4 channels would overflow an int.
        const std::size_t row = static_cast<std::size_t>(w->image.width) * static_cast<std::size_t>(w->image.channels);
        w->out.write(rows, rlc::checked_size(row, count));
        // Lowered only after the write has returned, so a throw leaves the count as it was.
        w->rows_left -= static_cast<int>(count);
    });
}

rlc_status rlc_pnm_writer_end(rlc_pnm_writer* w) {
    return writing(w, "the output's buffer", [&] {
        if (!w->in_image || w->rows_left > 0)
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "an image ended before its last row");
        // Comes before the bookkeeping: if it throws, the image stays open and is not counted as
        // ended.
        w->out.image_done();
        w->in_image = false;
        ++w->images;
    });
}

size_t rlc_pnm_writer_raster_place(const rlc_pnm_writer* w, const rlc_pnm_image* image) {
    // 0 is also a valid place, so the answer does not tell a caller that the arguments were
    // refused.
    if (!w || !valid(image))
        return 0;
    char text[header_max];
    // To be asked before begin, because the header's length is added here. With next_place() at 0,
    // a 640 x 480 RGB image has a header of 15 bytes, so its raster should start at 15 modulo 64.
    return (w->out.next_place() + header_text(*image, text)) % 64;
}

unsigned long long rlc_pnm_writer_complete_bytes(const rlc_pnm_writer* w) {
    return w ? w->out.complete() : 0;
}

const unsigned char* rlc_pnm_writer_memory(const rlc_pnm_writer* w, size_t* size) {
    // The size is set to 0 even for a null writer, so the caller never reads an unset value.
    if (size)
        *size = w ? w->out.memory_size() : 0;
    return w ? w->out.memory_bytes() : nullptr;
}

const char* rlc_pnm_writer_message(const rlc_pnm_writer* w) {
    return w ? w->faults.message() : "";
}

rlc_fault rlc_pnm_writer_fault(const rlc_pnm_writer* w) {
    return w ? w->faults.parts() : rlc_fault{RLC_ERR_ARGUMENT, 0, -1, ""};
}

} // extern "C"
