// A strict decoder of the RLE layout this project writes, for tests.
//
// It accepts only what the format allows: correct fillers (zero bytes), every
// instruction on an even offset, no pixel outside the image, every pixel of
// every channel in use (alpha included) set exactly once, SetColor in the
// short form, and an EndOfImage at the end of every image.
//
// With `strict_rows` it also insists on what the writer promises beyond the
// format: no colour map, exactly one SkipLines 1 between consecutive rows, no
// SkipPixels, each channel of a row introduced by exactly one SetColor and
// covered whole before the next instruction that is not data, and the long
// form only where the operand needs it (above 255).
//
// An image whose planes would take more than 256 MiB is refused with an
// error instead of being allocated.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct rle_image {
    int xpos = 0, ypos = 0, width = 0, height = 0;
    int flags = 0;
    int ncolors = 0;
    int pixelbits = 0;
    int ncmap = 0, cmaplen = 0;
    bool has_alpha = false;
    std::vector<int> background;
    std::vector<std::string> comments;
    std::size_t comment_length = 0; // L of the comment block, 0 without one
    // Channel number (-1 for alpha) -> width * height values, row 0 being the
    // bottom row: value of (x, y) at [y * width + x].
    std::map<int, std::vector<std::uint8_t>> channels;
    // With strict_rows: for each row from the bottom, the channels in the
    // order their SetColor instructions came (-1 for alpha).
    std::vector<std::vector<int>> row_channels;
    std::size_t bytes = 0; // encoded size of this image

    std::uint8_t at(int channel, int x, int y_from_bottom) const {
        return channels.at(channel)[static_cast<std::size_t>(y_from_bottom) * width + x];
    }
};

struct rle_decoded {
    std::vector<rle_image> images;
    std::string error; // empty when the whole stream decoded cleanly
    bool ok() const { return error.empty(); }
};

rle_decoded rle_decode(const std::string& bytes, bool strict_rows = true);

// Sizes of the data instructions, straight from the format's table: ByteData
// of `count` bytes and RunData of `count` pixels (count 1 to 65536).
std::size_t rle_byte_data_size(std::size_t count);
std::size_t rle_run_data_size(std::size_t count);

// The fewest bytes of ByteData and RunData instructions that cover `n`
// pixels, by a plain dynamic program over every pair of positions (quadratic
// in n): the reference that an encoder's output is held against.
std::size_t rle_optimal_channel_bytes(const std::uint8_t* pixels, std::size_t n);
