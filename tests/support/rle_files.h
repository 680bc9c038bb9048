// Hand-built RLE files, byte by byte as the format lays them out (any
// instruction in either form, skips, backgrounds, colour maps, comments),
// and the PNM or PAM bytes unrle must make of an image, for tests that
// write both sides out by hand. Nothing here uses the product's writer or
// reader.
#pragma once

#include <string>
#include <vector>

namespace rle_file {

constexpr int clear_first = 0x01, no_background = 0x02, alpha = 0x04, comments = 0x08;

// A 16-bit word, little-endian.
inline std::string word(int v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

struct fields {
    int xpos = 0, ypos = 0, xlen = 1, ylen = 1;
    int flags = no_background;
    int ncolors = 1, pixelbits = 8, ncmap = 0, cmaplen = 0;
};

// The fixed 15 bytes.
inline std::string header(const fields& f) {
    std::string s = "\x52\xcc" + word(f.xpos) + word(f.ypos) + word(f.xlen) + word(f.ylen);
    for (int b : {f.flags, f.ncolors, f.pixelbits, f.ncmap, f.cmaplen})
        s += static_cast<char>(b);
    return s;
}

// The background block: one value per colour channel, and a filler when
// their count is even; without values, the lone filler of no-background.
inline std::string background(const std::vector<int>& values = {}) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    if (s.size() % 2 == 0)
        s += '\0';
    return s;
}

// Colour-map entries, channel after channel, as 16-bit words.
inline std::string colour_map(const std::vector<int>& entries) {
    std::string s;
    for (int e : entries)
        s += word(e);
    return s;
}

// The comment block: the length, each string with its NUL, and a filler
// when the length is odd.
inline std::string comment_block(const std::vector<std::string>& strings) {
    std::string body;
    for (const std::string& c : strings)
        body += c + '\0';
    return word(static_cast<int>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

// One instruction word, in the long form when asked or when the operand
// needs it (the operand word follows the opcode and a zero byte).
inline std::string op(int code, int operand, bool long_form = false) {
    if (long_form || operand > 255)
        return std::string{static_cast<char>(code | 0x40), '\0'} + word(operand);
    return std::string{static_cast<char>(code), static_cast<char>(operand)};
}

inline std::string skip_lines(int n, bool long_form = false) {
    return op(1, n, long_form);
}
inline std::string set_color(int channel) {
    return op(2, channel);
}
inline std::string skip_pixels(int n, bool long_form = false) {
    return op(3, n, long_form);
}
inline std::string byte_data(const std::vector<int>& values, bool long_form = false) {
    std::string s = op(5, static_cast<int>(values.size()) - 1, long_form);
    for (int v : values)
        s += static_cast<char>(v);
    return values.size() % 2 ? s + '\0' : s;
}
// The value word as given: its low byte is the value.
inline std::string run_data(int count, int value_word, bool long_form = false) {
    return op(6, count - 1, long_form) + word(value_word);
}
inline std::string end_of_image(bool long_form = false) {
    return op(7, 0, long_form);
}

// A whole grey image of one row, no background.
inline std::string grey_row(const std::vector<int>& values) {
    return header({.xlen = static_cast<int>(values.size())}) + background() + byte_data(values) + end_of_image();
}

} // namespace rle_file

// What unrle writes for one image: raw PGM or PPM, or PAM with alpha, each
// with maxval 255 and a minimal header; `samples` top row first, the samples
// of a pixel together, alpha last.
inline std::string pnm_output(int width, int height, int colours, bool alpha, const std::string& samples) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    if (!alpha)
        return (colours == 1 ? "P5\n" : "P6\n") + w + " " + h + "\n255\n" + samples;
    return "P7\nWIDTH " + w + "\nHEIGHT " + h + "\nDEPTH " + std::to_string(colours + 1) + "\nMAXVAL 255\nTUPLTYPE " +
           (colours == 1 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n" + samples;
}

// Samples written as numbers.
inline std::string bytes_of(const std::vector<int>& values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}
