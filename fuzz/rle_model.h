// A second, independent reading of the RLE layout as unrle takes it, written
// for differential fuzzing. It decodes a whole buffer in memory, pixel by
// pixel, and says image by image what the reader must deliver, or which
// fault it must stop at and where.
//
//   stream       images back to back; the input may end only where an image
//                would start (empty input included)
//   header       52 CC, xpos ypos xlen ylen (signed words), flags, ncolors,
//                pixelbits, ncmap, cmaplen; xlen and ylen 1 to 32767,
//                pixelbits 8, ncolors 1 or 3, cmaplen at most 16, ncmap 0,
//                3, or 1 with one colour; flag bits above 0x08 mean nothing
//   blocks       background (ncolors values + filler when even, or one
//                filler without), ncmap << cmaplen map words, comments
//                (length L, L bytes of NUL-ended strings, the last one's NUL
//                optional, filler when L is odd)
//   instructions low 6 bits the opcode, 0x40 the long form (operand in the
//                next word), 0x80 ignored; SetColor short
//                only, to a colour channel or 255 with alpha; data must lie
//                in the image; RunData's value the low byte of its word;
//                EndOfImage in either form
//   pixels       start as the background (colour) or 0 (alpha, or colour
//                without a background); every colour value below
//                2^cmaplen when there is a map; output through the map's
//                high bytes as the map table says (grey indexing three maps
//                gives colour); alpha never mapped
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class rle_fault {
    not_rle,    // no magic number (or a lone byte) where an image starts
    eof_header, // the input ends in one of the header's parts
    eof_background,
    eof_colour_map,
    eof_comments,
    eof_instruction, // ... in a long form's operand
    eof_byte_data,   // ... in the bytes of a ByteData
    eof_run_data,    // ... in the value of a RunData
    eof_before_end,  // ... between instructions, before EndOfImage
    bad_size,        // header fields
    bad_pixelbits,
    bad_colours,
    bad_cmaplen,
    bad_ncmap,
    bad_channel, // SetColor to a channel the image lacks
    long_set_color,
    bad_opcode,
    past_row,    // data beyond the row's last pixel
    above_top,   // data above the top row
    outside_map, // a value with no colour-map entry
};

const char* rle_fault_name(rle_fault f);

struct rle_model_image {
    std::size_t start = 0;  // offset of the magic number
    bool header_ok = false; // false: the fault is in the header or its blocks
    int xpos = 0, ypos = 0, width = 0, height = 0;
    int flags = 0, ncolors = 0, ncmap = 0, cmaplen = 0;
    bool alpha = false;
    std::vector<int> background; // the stored values; empty without
    std::vector<std::string> comments;
    std::vector<std::uint16_t> colour_map; // ncmap << cmaplen words, channel after channel
    bool capped = false;                   // more pixels than the caller's budget: not decoded
    bool complete = false;                 // decoded to its EndOfImage without a fault
    int depth = 0;                         // samples a pixel in the output: colours, then alpha
    std::vector<std::uint8_t> samples;     // complete images: the output raster, top row first
};

struct rle_model_stream {
    std::vector<rle_model_image> images; // the last one may be faulty or capped
    // The faults the reader may report (any one, when several apply at the
    // same place), empty when the stream is good; and the byte the message
    // must name, from offset_low to offset_high, or -1 when it names none.
    std::vector<rle_fault> faults;
    long long offset_low = -1, offset_high = -1;
};

// Decodes until the end of the input, the first fault, or the first image
// of more than `pixel_budget` pixels.
rle_model_stream rle_model_parse(const std::uint8_t* data, std::size_t size, long long pixel_budget);
