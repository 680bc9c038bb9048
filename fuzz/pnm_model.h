// A second, independent reading of the PNM grammar that the reader accepts,
// written for differential fuzzing. It parses a whole buffer in memory and
// says, image by image, what the reader must deliver and exactly where it
// must stop with a fault.
//
//   around images   blank space (space, \t, \n, \r, \v, \f) and '#' comments
//   magic           'P' then '1'..'7' ('7': PAM, below)
//   header numbers  blank space and '#' comments (to \n, \r or the end)
//                   before each; digits; 0 is refused; width and height at
//                   most INT_MAX, maxval at most 65535; PBM has no maxval
//   raw formats     exactly one blank byte after the header, or a comment
//                   whose line end is that byte
//   plain PBM       one '0' or '1' per pixel, blank space and comments
//                   between them optional
//   plain PGM/PPM   decimal samples, at most maxval, each followed by blank
//                   space, a comment or the end of the input
//   raw PBM         rows of (cols + 7) / 8 bytes, MSB first, bit 1 black
//   raw PGM/PPM     one byte a sample when maxval < 256, else two, MSB first;
//                   a sample above maxval is a fault
//   PAM             'P' '7', then lines (each ended by \n, at most 1024 bytes
//                   before it): the first blank; then keyword lines, blank
//                   lines and '#' lines up to ENDHDR, which takes no value.
//                   WIDTH, HEIGHT, DEPTH (1 to INT_MAX) and MAXVAL (1 to
//                   65535) exactly once, as digits only; TUPLTYPE values
//                   joined by one space. The tuple type must be one of six
//                   and fit DEPTH (and MAXVAL 1 for black-and-white);
//                   without TUPLTYPE, DEPTH 1 to 4 picks one. Raster: DEPTH
//                   samples a pixel, sized as for raw PGM/PPM.
//
// Pixels come as the reader delivers them: PBM white 1, black 0; PGM in all
// three fields; PAM colour samples as PGM or PPM, alpha apart.
#pragma once

#include "rleconv/pnm.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A pixel as the model reads it: grey in all three fields.
struct model_pixel {
    std::uint32_t r, g, b;
};

struct model_image {
    std::size_t start = 0;                          // offset of the magic number
    std::size_t raster = 0;                         // offset of the raster, after the header
    std::size_t end = 0;                            // offset after the last row read (plain: its last sample's digits)
    bool header_ok = false;                         // false: the fault is in this header
    int cols = 0, rows = 0, maxval = 0, format = 0; // format: RLC_PBM_PLAIN ...
    bool capped = false;                            // larger than the caller's pixel budget; rows not parsed
    int rows_ok = 0;                                // rows read before a fault (== rows when complete)
    std::vector<model_pixel> pixels;                // rows_ok * cols, top row first
    // What a pixel holds: PAM as its header says, PNM as its tuple type
    // equivalent (PBM black-and-white, PGM grey, PPM RGB).
    std::string type;
    int depth = 0, colours = 0;
    bool alpha = false, black_and_white = false;
    std::vector<std::uint32_t> alpha_samples; // PAM with alpha: rows_ok * cols
    bool complete() const { return header_ok && !capped && rows_ok == rows; }
};

struct model_stream {
    std::vector<model_image> images; // the last one may be faulty or capped
    bool fault = false;              // the stream ends in a fault
};

// Parses until the end of the input, the first fault, or the first image
// whose cols * rows exceeds `pixel_budget`. A width or height above its
// limit is a fault of the header, as for a reader given those limits.
model_stream model_parse(const std::uint8_t* data, std::size_t size, long long pixel_budget,
                         long long max_width = INT_MAX, long long max_height = INT_MAX);
