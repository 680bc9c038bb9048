// The RLE reader inside the library: one object a stream, over a byte
// source (source.h), its faults thrown as values (fault.h) and kept by the
// public calls (rleconv/rle.h). The byte layout is in rle_format.h.
#pragma once

#include "fault.h"
#include "rleconv/rle.h"
#include "simd_level.h"
#include "source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rlc {

// An image as its header describes it, with what the header holds beyond
// the fixed fields: the colour map and the comments.
struct rle_header {
    rlc_rle_image image{};
    std::vector<std::uint16_t> cmap; // ncmap x 2^cmaplen, channel by channel
    std::vector<std::string> comments;

    // The colour channels once the map is applied: 3 when it turns grey
    // into colour.
    int out_colours() const { return image.ncmap == 3 ? 3 : image.colours; }
    // ... and alpha after them, when the image has it.
    int out_channels() const { return out_colours() + (image.alpha ? 1 : 0); }
};

// How the caller wants the pixels.
struct pixel_request {
    unsigned char* pixels;
    std::size_t stride;
    rlc_pixel_format format;
    bool bottom_first;
    bool zeroed;
};

class rle_reader {
  public:
    byte_source in;
    rlc_limits limits{};
    simd_level level = simd_machine_level();

    // The next image's header (true), or the end of the input where an
    // image could start (false).
    bool next();
    const rle_header& header() const { return header_; }
    bool in_image() const { return in_image_; }
    int image() const { return image_; }
    // Decodes the image's pixels, up to and including its EndOfImage. A
    // stride of 0 puts every row in one place.
    void read_image(const pixel_request& request);

  private:
    rle_header header_;
    int image_ = 0; // the image whose header was read last, from 1
    bool in_image_ = false;

    [[noreturn]] void fail(rlc_status status, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    void skip_image();
    const unsigned char* take(std::size_t n, const char* part);
    void read_header();
    void read_background();
    void read_colour_map();
    void read_comments();
};

} // namespace rlc
