// The RLE writer inside the library: one object a stream, over a byte sink
// (sink.h), holding the row encoder it uses, its faults thrown as values
// (fault.h) and kept by the public calls (rleconv/rle.h).
//
// Every pixel of every channel written goes out as ByteData and RunData,
// each channel of a row in the fewest bytes (rle_encoder.h), rows separated
// by exactly one SkipLines 1, with 8 bits a value and no colour map.
#pragma once

#include "fault.h"
#include "rle_encoder.h"
#include "rleconv/rle.h"
#include "sink.h"

#include <string>
#include <vector>

namespace rlc {

class rle_writer {
  public:
    rle_writer();
    ~rle_writer();
    rle_writer(const rle_writer&) = delete;
    rle_writer& operator=(const rle_writer&) = delete;
    bool ready() const { return encoder_ != nullptr; }

    byte_sink out;
    void set_level(simd_level level) { rle_encoder_set_level(encoder_, level); }

    void begin(const rlc_rle_image& image);
    // A row of `count` pixels (1 to the width): the alpha plane at
    // planes[colours] when the image has alpha; a null plane is left out.
    void write_row(const unsigned char* const* planes, int count);
    void end();
    bool in_image() const { return in_image_; }
    int images() const { return images_; }
    const rlc_rle_image& image() const { return image_; }

  private:
    rle_encoder* encoder_;
    rlc_rle_image image_{};
    bool in_image_ = false;
    int images_ = 0;       // images ended
    int rows_written_ = 0; // of the image in progress, for the SkipLines between rows
    // The image's header, held back until its first row is written, so that
    // an image whose pixels never arrive leaves nothing of itself behind.
    std::vector<unsigned char> header_;

    void write_held_header();
};

} // namespace rlc
