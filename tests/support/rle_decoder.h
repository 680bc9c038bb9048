// A strict decoder of the RLE layout this project writes, for tests.
//
// It accepts only what the format allows and what the writer promises:
// correct fillers (zero bytes), no pixel outside the image, every pixel of
// every channel in use (alpha included) set exactly once, SetColor in the
// short form, and an EndOfImage at the end of every image. With `strict_rows`
// it also insists on the writer's row layout: exactly one SkipLines 1 between
// consecutive rows and no SkipPixels.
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
    bool has_alpha = false;
    std::vector<int> background;
    std::vector<std::string> comments;
    // Channel number (-1 for alpha) -> width * height values, row 0 being the
    // bottom row: value of (x, y) at [y * width + x].
    std::map<int, std::vector<std::uint8_t>> channels;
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
