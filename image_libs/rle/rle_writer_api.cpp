// The RLE writer's public calls (rleconv/rle.h): the object keeps its
// faults, and every call returns a status. A file of its own, so that a
// program that only writes RLE links no reader.
#include "rle_image.h"
#include "rle_writer.h"
#include "rleconv/rle.h"
#include "stream_calls.h"

#include <vector>

// Puts a C interface over the C++ writer: a handle owns the writer, the keeper of its faults and a
// buffer for splitting rows. The calls that start an image, add a row or end it pass a lambda to
// writing(), which runs it through on_sink with the handle's keeper and sink. A sink is set first,
// then each image takes begin, its rows and end. Null handles get RLC_ERR_ARGUMENT or an empty
// answer.
struct rlc_rle_writer {
    rlc::rle_writer writer;
    rlc::fault_keeper faults{"output"};
    std::vector<unsigned char> planes; // a row split from the caller's interleaved pixels
};

namespace {

// The null test comes before the step can run, so the lambdas passed in use w unchecked.
template <class Step> rlc_status writing(rlc_rle_writer* w, const char* what, Step step) {
    return w ? rlc::on_sink(w->faults, w->writer.out, what, step) : RLC_ERR_ARGUMENT;
}

} // namespace

extern "C" {

rlc_rle_writer* rlc_rle_writer_new(void) {
    auto* w = new (std::nothrow) rlc_rle_writer;
    // A writer without its row encoder is useless, so the caller sees the same null as when the
    // object itself could not be allocated.
    if (w && !w->writer.ready()) {
        delete w;
        return nullptr;
    }
    return w;
}

void rlc_rle_writer_free(rlc_rle_writer* w) {
    delete w;
}

rlc_status rlc_rle_writer_set_fd(rlc_rle_writer* w, int fd, const char* name) {
    return w ? rlc::sink_to_fd(w->faults, w->writer.out, fd, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_writer_set_file(rlc_rle_writer* w, FILE* f, const char* name) {
    return w ? rlc::sink_to_file(w->faults, w->writer.out, f, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_writer_set_memory(rlc_rle_writer* w, const char* name) {
    return w ? rlc::sink_to_memory(w->faults, w->writer.out, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_rle_writer_set_limits(rlc_rle_writer* w, const rlc_limits* limits) {
    if (!w || !limits)
        return RLC_ERR_ARGUMENT;
    // Only the memory limit is taken over; the call leaves the rest of the writer as it was.
    w->writer.out.max_memory = limits->max_memory;
    return RLC_OK;
}

rlc_status rlc_rle_writer_set_vector_level(rlc_rle_writer* w, rlc_vector_level level) {
    if (!w)
        return RLC_ERR_ARGUMENT;
    w->writer.set_level(simd_usable_level(level));
    return RLC_OK;
}

rlc_status rlc_rle_writer_begin(rlc_rle_writer* w, const rlc_rle_image* image) {
    // This return bypasses the fault keeper, so the message and fault calls still give what they
    // gave before.
    if (!image)
        return RLC_ERR_ARGUMENT;
    return writing(w, "the RLE header", [&] { w->writer.begin(*image); });
}

rlc_status rlc_rle_writer_write_row(rlc_rle_writer* w, const unsigned char* const* planes) {
    if (!planes)
        return RLC_ERR_ARGUMENT;
    // The count is the width given to begin, so each plane that is not null must hold that many
    // bytes.
    return writing(w, "a row's output", [&] { w->writer.write_row(planes, w->writer.image().width); });
}

rlc_status rlc_rle_writer_write_row_interleaved(rlc_rle_writer* w, const unsigned char* pixels) {
    if (!pixels)
        return RLC_ERR_ARGUMENT;
    return writing(w, "a row's output", [&] {
        const rlc_rle_image& image = w->writer.image();
        const int depth = rlc::channels_of(image);
        const auto width = static_cast<std::size_t>(image.width);
        w->planes.resize(width * static_cast<std::size_t>(depth));
        // The extra entry stays null, and gives data() a real element to point at even when depth
        // is 0.
        std::vector<const unsigned char*> planes(static_cast<std::size_t>(depth) + 1);
        for (int c = 0; c < depth; ++c) {
            unsigned char* plane = w->planes.data() + static_cast<std::size_t>(c) * width;
            // With width 10 and depth 4, channel 2 fills the buffer from byte 20, and its x = 3
            // comes from pixels[14].
            for (std::size_t x = 0; x < width; ++x)
                plane[x] = pixels[x * static_cast<std::size_t>(depth) + static_cast<std::size_t>(c)];
            planes[static_cast<std::size_t>(c)] = plane;
        }
        w->writer.write_row(planes.data(), image.width);
    });
}

rlc_status rlc_rle_writer_end(rlc_rle_writer* w) {
    return writing(w, "the output's buffer", [&] { w->writer.end(); });
}

unsigned long long rlc_rle_writer_complete_bytes(const rlc_rle_writer* w) {
    return w ? w->writer.out.complete() : 0;
}

const unsigned char* rlc_rle_writer_memory(const rlc_rle_writer* w, size_t* size) {
    // The size is set for a null writer too, so the caller's variable never stays unset.
    if (size)
        *size = w ? w->writer.out.memory_size() : 0;
    return w ? w->writer.out.memory_bytes() : nullptr;
}

const char* rlc_rle_writer_message(const rlc_rle_writer* w) {
    return w ? w->faults.message() : "";
}

rlc_fault rlc_rle_writer_fault(const rlc_rle_writer* w) {
    return w ? w->faults.parts() : rlc_fault{RLC_ERR_ARGUMENT, 0, -1, ""};
}

} // extern "C"
