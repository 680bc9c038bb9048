// The PNM reader's and writer's public calls (rleconv/pnm.h): each object
// keeps its faults, and every call returns a status.
#include "pnm_reader.h"
#include "rleconv/pnm.h"
#include "stream_calls.h"

#include <algorithm>
#include <cstring>

struct rlc_pnm_reader {
    rlc::pnm_reader reader;
    // "input" is the name used until a set call brings another.
    rlc::fault_keeper faults{"input"};
};

namespace {

constexpr const char* msg_mid_image = "a setting changed in the middle of an image";

// The calls on a reader with a source.
template <class Step> rlc_status reading(rlc_pnm_reader* r, const char* what, Step step) {
    // This test must come first: the arguments below already reach into *r. The image number among
    // them is taken before the step runs.
    if (!r)
        return RLC_ERR_ARGUMENT;
    return rlc::on_source(r->faults, r->reader.in, r->reader.image(), what, step);
}

} // namespace

extern "C" {

rlc_pnm_reader* rlc_pnm_reader_new(void) {
    // When the object's memory cannot be had the result is null, not an exception, which must not
    // cross into C callers.
    return new (std::nothrow) rlc_pnm_reader;
}

void rlc_pnm_reader_free(rlc_pnm_reader* r) {
    delete r;
}

rlc_status rlc_pnm_reader_set_fd(rlc_pnm_reader* r, int fd, const char* name) {
    return r ? rlc::source_from_fd(r->faults, r->reader.in, fd, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_file(rlc_pnm_reader* r, FILE* f, const char* name) {
    return r ? rlc::source_from_file(r->faults, r->reader.in, f, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_memory(rlc_pnm_reader* r, const void* data, size_t size, const char* name) {
    return r ? rlc::source_from_memory(r->faults, r->reader.in, data, size, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_limits(rlc_pnm_reader* r, const rlc_limits* limits) {
    // Only the two dimensions are checked, and 0 passes. A refusal here returns the status alone
    // and keeps no message.
    if (!r || !limits || limits->max_width < 0 || limits->max_height < 0)
        return RLC_ERR_ARGUMENT;
    r->reader.limits = *limits;
    return RLC_OK;
}

rlc_status rlc_pnm_reader_set_vector_level(rlc_pnm_reader* r, rlc_vector_level level) {
    if (!r)
        return RLC_ERR_ARGUMENT;
    r->reader.level = simd_usable_level(level);
    return RLC_OK;
}

rlc_status rlc_pnm_reader_set_layout(rlc_pnm_reader* r, const rlc_pnm_layout* layout) {
    // The range test relies on the order of the enum's values from RLC_SAMPLES_STORED to
    // RLC_SAMPLES_16. No source is needed yet, so the call uses the keeper directly and not
    // reading().
    if (!r || !layout || layout->samples < RLC_SAMPLES_STORED || layout->samples > RLC_SAMPLES_16)
        return RLC_ERR_ARGUMENT;
    // Once a row of the image has been read its layout is fixed; before the first row it may still
    // change.
    if (r->reader.rows_read() > 0)
        return r->faults.keep(rlc::make_fault(RLC_ERR_ARGUMENT, r->reader.image(), "%s", msg_mid_image));
    return r->faults.run(r->reader.image(), "a row of the input", [&] { r->reader.set_layout(*layout); });
}

rlc_status rlc_pnm_reader_next(rlc_pnm_reader* r, rlc_pnm_info* info) {
    if (!info)
        return RLC_ERR_ARGUMENT;
    // The end of the input is a status of its own, RLC_END, so a caller can loop while it gets
    // RLC_OK and tell the end from a fault.
    return reading(r, "the input's record", [&] { return r->reader.next(*info) ? RLC_OK : RLC_END; });
}

rlc_status rlc_pnm_reader_check_raster(rlc_pnm_reader* r) {
    return reading(r, "a row of the input", [&] { r->reader.check_raster(); });
}

int rlc_pnm_reader_channels(const rlc_pnm_reader* r) {
    return r ? r->reader.channels() : 0;
}

rlc_status rlc_pnm_reader_read_row(rlc_pnm_reader* r, void* const* rows) {
    if (!rows)
        return RLC_ERR_ARGUMENT;
    return reading(r, "a row of the input", [&] {
        if (!r->reader.in_image())
            rlc::fail(RLC_ERR_ARGUMENT, r->reader.image(), "a row read past the last of the image");
        // With planes, `rows` holds one pointer per channel: at 3 channels rows[0] to rows[2] are
        // checked. Otherwise only rows[0] is looked at, so an array of one pointer will do. The
        // checks come before read_row, so a null pointer is met before the row is read.
        const int k = r->reader.layout.planes ? r->reader.channels() : 1;
        for (int c = 0; c < k; ++c)
            if (!rows[c])
                rlc::fail(RLC_ERR_ARGUMENT, r->reader.image(), "a row read into no memory");
        r->reader.read_row(rows);
    });
}

const char* rlc_pnm_reader_message(const rlc_pnm_reader* r) {
    return r ? r->faults.message() : "";
}

rlc_fault rlc_pnm_reader_fault(const rlc_pnm_reader* r) {
    return r ? r->faults.parts() : rlc_fault{RLC_ERR_ARGUMENT, 0, -1, ""};
}

const char* rlc_pnm_reader_name(const rlc_pnm_reader* r) {
    return r ? r->faults.name.c_str() : "";
}

int rlc_pnm_reader_image(const rlc_pnm_reader* r) {
    return r ? r->reader.image() : 0;
}

unsigned long long rlc_pnm_reader_offset(const rlc_pnm_reader* r) {
    // 0 until a source is given, and for a null reader.
    return r && r->reader.in.is_open() ? r->reader.in.offset() : 0;
}

} // extern "C"

// ---------------------------------------------------------------------------
// The writer.

struct rlc_pnm_writer {
    rlc::byte_sink out;
    rlc::fault_keeper faults{"output"};
    rlc_pnm_image image{};
    bool in_image = false;
    // From the image's height down to 0, never below, since write_rows refuses more than is left.
    int rows_left = 0;
    int images = 0; // images ended
};

namespace {

// Room for the longest header: with two 10-digit dimensions and GRAYSCALE_ALPHA it takes 89 bytes
// and the closing null. snprintf therefore cuts nothing, and its result is the true length.
constexpr std::size_t header_max = 128;

// The header of an image with 8-bit samples.
std::size_t header_text(const rlc_pnm_image& image, char (&text)[header_max]) {
    // Indexed by the number of channels. Only 2 and 4 are looked up, as 1 and 3 are written as PGM
    // and PPM, which name no tuple type. For example, 640 by 480 with 3 channels gives "P6\n640
    // 480\n255\n", 15 bytes.
    static constexpr char tuple_types[5][16] = {"", "", "GRAYSCALE_ALPHA", "", "RGB_ALPHA"};
    const int c = image.channels;
    const int n =
        c == 1 || c == 3
            ? std::snprintf(text, sizeof text, "P%c\n%d %d\n255\n", c == 1 ? '5' : '6', image.width, image.height)
            : std::snprintf(text, sizeof text, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                            image.width, image.height, c, tuple_types[c]);
    return static_cast<std::size_t>(n);
}

// Keeps the channel count inside header_text's table, so it must be asked before header_text is
// called.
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
    // Of the limits, the writer takes max_memory alone.
    w->out.max_memory = limits->max_memory;
    return RLC_OK;
}

rlc_status rlc_pnm_writer_begin(rlc_pnm_writer* w, const rlc_pnm_image* image) {
    if (!valid(image))
        return RLC_ERR_ARGUMENT;
    return writing(w, "the output's buffer", [&] {
        // images counts the ended ones, so the image at hand is number images + 1 in this and the
        // later faults.
        if (w->in_image)
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "an image begun before the last one ended");
        char text[header_max];
        // The header goes out before the state changes: if the write throws, in_image stays false
        // and no rows are accepted for an image without a header.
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
        // The test also bounds count by an int, which makes the narrowing below exact. A call with
        // no image begun meets the same fault.
        if (!w->in_image || count > static_cast<std::size_t>(w->rows_left))
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "more rows than the image has");
        const std::size_t row = static_cast<std::size_t>(w->image.width) * static_cast<std::size_t>(w->image.channels);
        // Rows are packed with no padding: 640 pixels of 3 channels make 1920 bytes, so 10 rows
        // are 19200. rows_left falls only after the write has returned.
        w->out.write(rows, rlc::checked_size(row, count));
        w->rows_left -= static_cast<int>(count);
    });
}

rlc_status rlc_pnm_writer_end(rlc_pnm_writer* w) {
    return writing(w, "the output's buffer", [&] {
        // Every row the header promised must have been written, or the next image's header would
        // be taken for raster bytes.
        if (!w->in_image || w->rows_left > 0)
            rlc::fail(RLC_ERR_ARGUMENT, w->images + 1, "an image ended before its last row");
        // The sink is told first; should that throw, the image still counts as open and is not
        // added to images.
        w->out.image_done();
        w->in_image = false;
        ++w->images;
    });
}

// Tells where the raster would start, modulo 64, if this image were begun now, without writing
// anything. At place 0, a 640 by 480 image of 2 channels has a 75-byte header, so the answer is
// 11. A caller can lay its rows in memory at the same place modulo 64. The 0 returned for bad
// arguments is also a valid place.
size_t rlc_pnm_writer_raster_place(const rlc_pnm_writer* w, const rlc_pnm_image* image) {
    if (!w || !valid(image))
        return 0;
    char text[header_max];
    return (w->out.next_place() + header_text(*image, text)) % 64;
}

unsigned long long rlc_pnm_writer_complete_bytes(const rlc_pnm_writer* w) {
    return w ? w->out.complete() : 0;
}

const unsigned char* rlc_pnm_writer_memory(const rlc_pnm_writer* w, size_t* size) {
    // `size` may be null when the caller wants only the pointer; for a null writer it is set to 0,
    // matching the null result.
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
