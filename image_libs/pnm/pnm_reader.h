// The PNM and PAM reader inside the library: one object a stream, over a
// byte source (source.h), its faults thrown as values (fault.h) and kept by
// the public calls (rleconv/pnm.h).
//
//   magic  "P1".."P6" (PNM), "P7" (PAM, below)
//   header width height [maxval]   decimal, separated by blank space;
//                                  '#' starts a comment that runs to the end
//                                  of the line; PBM has no maxval
//   raster plain: decimal samples separated by blank space (plain PBM: the
//                 digits 0 and 1, blank space optional)
//          raw:   after exactly one blank byte; PBM rows packed 8 pixels a
//                 byte, MSB first, padded to a whole byte; PGM/PPM samples one
//                 byte each when maxval < 256, else two bytes, MSB first
//
//   PAM    "P7" newline, then lines of "KEYWORD value" up to "ENDHDR" newline:
//          WIDTH, HEIGHT, DEPTH, MAXVAL once each, TUPLTYPE any number of
//          times (values joined by one space); blank space around keyword
//          and value, '#' comment lines and empty lines allowed; no line
//          longer than 1024 bytes. The raster follows the newline of ENDHDR:
//          DEPTH samples a tuple, sized as for PGM/PPM, no padding.
#pragma once

#include "fault.h"
#include "rleconv/pnm.h"
#include "simd_level.h"
#include "source.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rlc {

// What each pixel of an image holds: `depth` samples, the colour ones
// first (grey or black-and-white, or red, green, blue), then alpha when
// `alpha` is set.
struct pam_tuple {
    int depth;
    int colours; // 1 or 3
    bool alpha;
    bool black_and_white;
    char type[20]; // "RGB_ALPHA" and so on (held here, so that a table of tuples holds no pointer)
};

class pnm_reader {
  public:
    byte_source in;
    rlc_limits limits{};
    simd_level level = simd_machine_level();
    rlc_pnm_layout layout{};

    // The next image's header (true), or the end of the input (false).
    bool next(rlc_pnm_info& info);
    void check_raster();
    int channels() const;
    void read_row(void* const* rows);
    int image() const { return image_; }
    bool in_image() const { return in_image_; }
    int rows_read() const { return in_image_ ? row_ : 0; }
    void set_layout(const rlc_pnm_layout& l) {
        layout = l;
        if (in_image_)
            prepare_tables();
    }

  private:
    int cols_ = 0, rows_ = 0, maxval_ = 0, format_ = 0;
    std::size_t row_bytes_ = 0; // of a raw row (raw_row_bytes), found with the header
    int row_ = 0;
    int image_ = 0; // the image whose header was read last, from 1
    int done_ = 0;  // images read to their last row
    bool in_image_ = false;
    const pam_tuple* tuple_ = nullptr;
    std::vector<std::uint16_t> values_; // a plain row's samples, or a wide row's, in the machine's order
    std::vector<unsigned char> planes_; // a row's planes before they are interleaved
    std::vector<unsigned char> scaled_; // a wide row's samples in 8 bits, before they are split
    std::vector<unsigned char> colour_table_, alpha_table_; // samples of maxval + 1 values scaled to bytes

    [[noreturn]] void fail(rlc_status status, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    [[noreturn]] void fail_raster_eof();
    int next_token_byte();
    int skip_comment();
    int read_header_number(const char* what, long long limit);
    void end_raw_header(const char* last);
    void read_pam_line(std::string& line);
    int pam_number(const char* keyword, std::string_view value, long long limit);
    const pam_tuple& pam_tuple_type(bool named, const std::string& type, int depth, int maxval);
    void read_pam_header(int& cols, int& rows, int& maxval);
    void check_size(const char* what, long long value, long long limit);
    void prepare_tables();

    std::size_t raw_row_bytes() const;
    const unsigned char* take_raw_row(std::size_t n);
    void check_raw_samples(const unsigned char* buf, std::size_t n);
    std::uint32_t read_plain_sample();
    std::size_t take_plain_samples(std::size_t j, std::size_t n);
    void read_plain_row();
    void end_row();
    void skip_rows();

    void deliver_8(const unsigned char* raw, unsigned char* const* out);
    void deliver_16(const unsigned char* raw, std::uint16_t* const* out);
};

} // namespace rlc
