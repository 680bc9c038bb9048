// The RLE reader's public calls (rleconv/rle.h): the object keeps its
// faults, and every call returns a status.
#include "rle_image.h"
#include "rle_reader.h"
#include "rleconv/rle.h"
#include "stream_calls.h"

// Gives C callers a handle on the reader, pairing the stream's state with the keeper of its
// faults. A caller creates the handle, sets a source, then alternates next, which reads a header,
// with read_image, which decodes the pixels that header describes. Both run their work as a step
// inside reading, so that a thrown fault ends as a status and can be asked for afterwards. The
// header queries answer from the header the reader holds at that moment.
struct rlc_rle_reader {
    rlc::rle_reader reader;
    rlc::fault_keeper faults{"input"};
};

namespace {

// Tests the handle before the step runs, so steps may use r unchecked. The image number is taken
// before the step too: during next it is still that of the header read before, 0 at the start.
template <class Step> rlc_status reading(rlc_rle_reader* r, const char* what, Step step) {
    return r ? rlc::on_source(r->faults, r->reader.in, r->reader.image(), what, step) : RLC_ERR_ARGUMENT;
}

int channels_of(rlc_pixel_format format, int native) {
    switch (format) {
    case RLC_PIXELS_NATIVE:
        return native;
    case RLC_PIXELS_GREY:
        return 1;
    case RLC_PIXELS_GREY_ALPHA:
        return 2;
    case RLC_PIXELS_RGB:
        return 3;
    case RLC_PIXELS_RGBA:
        return 4;
    }
    return 0;
}

} // namespace

extern "C" {

// The nothrow form gives null, not an exception, when there is no memory for the object.
rlc_rle_reader* rlc_rle_reader_new(void) {
    return new (std::nothrow) rlc_rle_reader;
}

void rlc_rle_reader_free(rlc_rle_reader* r) {
    delete r;
}

rlc_status rlc_rle_reader_set_fd(rlc_rle_reader* r, int fd, const char* name) {
    return r ? rlc::source_from_fd(r->faults, r->reader.in, fd, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_reader_set_file(rlc_rle_reader* r, FILE* f, const char* name) {
    return r ? rlc::source_from_file(r->faults, r->reader.in, f, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_reader_set_memory(rlc_rle_reader* r, const void* data, size_t size, const char* name) {
    return r ? rlc::source_from_memory(r->faults, r->reader.in, data, size, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_reader_set_limits(rlc_rle_reader* r, const rlc_limits* limits) {
    if (!r || !limits || limits->max_width < 0 || limits->max_height < 0)
        return RLC_ERR_ARGUMENT;
    r->reader.limits = *limits;
    return RLC_OK;
}

rlc_status rlc_rle_reader_set_vector_level(rlc_rle_reader* r, rlc_vector_level level) {
    if (!r)
        return RLC_ERR_ARGUMENT;
    r->reader.level = simd_usable_level(level);
    return RLC_OK;
}

rlc_status rlc_rle_reader_next(rlc_rle_reader* r, rlc_rle_image* image) {
    if (!image)
        return RLC_ERR_ARGUMENT;
    return reading(r, "the header of the image", [&] {
        // At the end of the input the caller's image is left as it was.
        if (!r->reader.next())
            return RLC_END;
        *image = r->reader.header().image;
        return RLC_OK;
    });
}

// The pointer leads into the reader's own header, so copy the map before that header is replaced
// or the reader freed.
const unsigned short* rlc_rle_reader_colour_map(const rlc_rle_reader* r) {
    if (!r || r->reader.header().cmap.empty())
        return nullptr;
    return r->reader.header().cmap.data();
}

size_t rlc_rle_reader_comment(const rlc_rle_reader* r, size_t k, const char** text) {
    // Cleared first, so an index out of range leaves null, while an empty comment gives length 0
    // with a non-null text.
    if (text)
        *text = nullptr;
    if (!r || k >= r->reader.header().comments.size())
        return 0;
    const std::string& comment = r->reader.header().comments[k];
    if (text)
        *text = comment.c_str();
    return comment.size();
}

int rlc_rle_reader_output_colours(const rlc_rle_reader* r) {
    return r ? r->reader.header().out_colours() : 0;
}

rlc_status rlc_rle_reader_read_image(rlc_rle_reader* r, unsigned char* pixels, size_t stride, rlc_pixel_format format,
                                     unsigned flags) {
    if (!pixels || format < RLC_PIXELS_NATIVE || format > RLC_PIXELS_RGBA)
        return RLC_ERR_ARGUMENT;
    return reading(r, "the rows of the image", [&] {
        const rlc::rle_header& h = r->reader.header();
        const int image = r->reader.image();
        // Colours are counted after the map: one channel with a three-channel map counts as 3 and
        // is refused.
        if ((format == RLC_PIXELS_GREY || format == RLC_PIXELS_GREY_ALPHA) && h.out_colours() != 1)
            rlc::fail(RLC_ERR_ARGUMENT, image, "a colour image cannot be read as grey");
        const int native = h.out_channels();
        const std::size_t row = static_cast<std::size_t>(h.image.width) * channels_of(format, native);
        // Rows are packed here, since the reader itself would take 0 as every row in one place:
        // 100 pixels of RGB give 300 bytes.
        if (stride == 0)
            stride = row;
        if (stride < row)
            rlc::fail(RLC_ERR_ARGUMENT, image, "rows of %zu bytes cannot hold %zu", stride, row);
        r->reader.read_image(
            {pixels, stride, format, (flags & RLC_READ_BOTTOM_FIRST) != 0, (flags & RLC_READ_ZEROED) != 0});
    });
}

const char* rlc_rle_reader_message(const rlc_rle_reader* r) {
    return r ? r->faults.message() : "";
}

rlc_fault rlc_rle_reader_fault(const rlc_rle_reader* r) {
    return r ? r->faults.parts() : rlc_fault{RLC_ERR_ARGUMENT, 0, -1, ""};
}

const char* rlc_rle_reader_name(const rlc_rle_reader* r) {
    return r ? r->faults.name.c_str() : "";
}

} // extern "C"
