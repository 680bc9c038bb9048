// unrle on hand-built RLE files: what the layout allows beyond what rleconv
// writes (skips, backgrounds, colour maps, long forms, origins, comments,
// several images), each against the PGM, PPM or PAM bytes written out here
// by hand, read from a named file and through a pipe, whole and in pieces;
// cursors taken far past the image; and instructions across a buffer's
// edge. Damaged RLE files are in hostile_input_test.cpp, with rleconv's.
#include "support/in_process.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace rle_file;

namespace {

struct good_file {
    const char* name;
    std::string rle;
    std::string pnm; // the whole output
};

std::ostream& operator<<(std::ostream& os, const good_file& c) {
    return os << c.name;
}

// 301 x 258, no background: the bottom row's last pixel 7, the top row 9
// from x 256 on; reached with skips whose operands need the long form.
std::string far_skips_pnm() {
    std::string top = std::string(256, '\0') + std::string(45, '\x09');
    std::string bottom = std::string(300, '\0') + '\x07';
    return pnm_output(301, 258, 1, false, top + std::string(301 * 256, '\0') + bottom);
}

// A named file larger than any small buffer: a grey image indexing three
// colour maps of 2^10 entries (6 KiB), its one row a single long ByteData
// of 5000 values.
good_file large_map_and_long_byte_data() {
    std::vector<int> map, values;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 1024; ++k)
            map.push_back(((k * 7 + c * 50) & 0xff) << 8 | 0x7f);
    std::string pixels;
    for (int x = 0; x < 5000; ++x) {
        values.push_back(x * 13 & 0xff);
        for (int c = 0; c < 3; ++c)
            pixels += static_cast<char>((values.back() * 7 + c * 50) & 0xff);
    }
    return {"LargeColourMapAndLongByteData",
            header({.xlen = 5000, .ncmap = 3, .cmaplen = 10}) + background() + colour_map(map) + byte_data(values) +
                end_of_image(),
            pnm_output(5000, 1, 3, false, pixels)};
}

// The largest colour maps: three channels of 2^16 entries, 384 KiB, which
// the input's buffer must hold whole. A grey image indexes them.
good_file largest_colour_maps() {
    std::vector<int> map;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 1 << 16; ++k)
            map.push_back(((k * 3 + c * 40) & 0xff) << 8);
    return {"ColourMapsOfTheLargestSize",
            header({.xlen = 2, .ncmap = 3, .cmaplen = 16}) + background() + colour_map(map) + byte_data({0, 255}) +
                end_of_image(),
            pnm_output(2, 1, 3, false, bytes_of({0, 40, 80, 765 & 0xff, (765 + 40) & 0xff, (765 + 80) & 0xff}))};
}

// Built on first use, as every fixture of the suite is.
const std::vector<good_file>& good_files() {
    static const std::vector<good_file> files = {
        large_map_and_long_byte_data(),
        largest_colour_maps(),
        // A channel written whole, then again after another SetColor: the
        // rewrite covers its start only, and data after a skip leaves the
        // first write's pixels between them. In a second row, where the row
        // before left its own values in the row buffer.
        {"ChannelRewrittenAfterASecondSetColor",
         header({.xlen = 6, .ylen = 2, .ncolors = 3}) + background() + set_color(0) + byte_data({9, 9, 9, 9, 9, 9}) +
             skip_lines(1) + set_color(0) + byte_data({1, 2, 3, 4, 5, 6}) + set_color(1) + run_data(6, 8) +
             set_color(0) + run_data(2, 7) + skip_pixels(2) + run_data(1, 6) + end_of_image(),
         pnm_output(6, 2, 3, false, bytes_of({7, 8, 0, 7, 8, 0, 3, 8, 0, 4, 8, 0, 6, 8, 0, 6, 8, 0,
                                              9, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0}))},
        // A row that starts with a skip after a row written whole: the skipped
        // pixels are the background, not what the row before left there.
        {"RowStartingWithSkipPixelsAfterAFullRow",
         header({.xlen = 4, .ylen = 2, .flags = 0, .ncolors = 3}) + background({20, 30, 40}) + set_color(0) +
             byte_data({1, 2, 3, 4}) + set_color(2) + run_data(4, 5) + skip_lines(1) + set_color(0) + skip_pixels(2) +
             byte_data({6, 7}) + end_of_image(),
         pnm_output(4, 2, 3, false,
                    bytes_of({20, 30, 40, 20, 30, 40, 6, 30, 40, 7, 30, 40, 1, 30, 5, 2, 30, 5, 3, 30, 5, 4, 30, 5}))},
        // Rows the data never reaches, skipped over or above the last data,
        // are the background with alpha 0.
        {"AlphaOfRowsNeverReachedIsZero",
         header({.xlen = 2, .ylen = 4, .flags = alpha, .ncolors = 3}) + background({1, 2, 3}) + set_color(255) +
             byte_data({7, 8}) + set_color(0) + byte_data({4, 5}) + skip_lines(2) + set_color(255) + run_data(2, 200) +
             end_of_image(),
         pnm_output(2, 4, 3, true, bytes_of({1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 200, 1, 2, 3, 200,
                                             1, 2, 3, 0, 1, 2, 3, 0, 4, 2, 3, 7,   5, 2, 3, 8}))},
        {"GreyAlphaOfRowsNeverReachedIsZero",
         header({.xlen = 1, .ylen = 3, .flags = no_background | alpha}) + background() + set_color(0) + byte_data({9}) +
             end_of_image(),
         pnm_output(1, 3, 1, true, bytes_of({0, 0, 0, 0, 9, 0}))},
        // The format's own example: 4 x 2 grey, a comment, no background.
        {"WorkedExample",
         header({.xlen = 4, .ylen = 2, .flags = no_background | comments}) + background() + comment_block({"a=b"}) +
             set_color(0) + byte_data({1, 2, 3, 4}) + skip_lines(1) + set_color(0) + run_data(4, 7) + end_of_image(),
         pnm_output(4, 2, 1, false, bytes_of({7, 7, 7, 7, 1, 2, 3, 4}))},
        // Skipped pixels and rows take the background.
        {"SkipPixelsLeaveTheBackground",
         header({.xlen = 6, .flags = 0}) + background({9}) + set_color(0) + skip_pixels(1) + byte_data({1, 2}) +
             skip_pixels(1) + run_data(1, 3) + end_of_image(),
         pnm_output(6, 1, 1, false, bytes_of({9, 1, 2, 9, 3, 9}))},
        {"SkipLinesOverSeveralRows",
         header({.xlen = 2, .ylen = 4, .flags = 0}) + background({5}) + set_color(0) + byte_data({1, 2}) +
             skip_lines(3) + set_color(0) + run_data(2, 8) + end_of_image(),
         pnm_output(2, 4, 1, false, bytes_of({8, 8, 5, 5, 5, 5, 1, 2}))},
        // Unset pixels are filled with the background, clear-first or not.
        {"BackgroundClearFirst",
         header({.xlen = 3, .ylen = 2, .flags = clear_first, .ncolors = 3}) + background({10, 20, 30}) + set_color(1) +
             byte_data({1, 2, 3}) + end_of_image(),
         pnm_output(3, 2, 3, false, bytes_of({10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 1, 30, 10, 2, 30, 10, 3, 30}))},
        {"BackgroundWithoutClearFirst",
         header({.xlen = 3, .ylen = 2, .flags = 0, .ncolors = 3}) + background({10, 20, 30}) + set_color(1) +
             byte_data({1, 2, 3}) + end_of_image(),
         pnm_output(3, 2, 3, false, bytes_of({10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 1, 30, 10, 2, 30, 10, 3, 30}))},
        {"NoBackgroundLeavesZero",
         header({.xlen = 3, .ylen = 2}) + background() + set_color(0) + skip_pixels(1) + byte_data({5}) +
             end_of_image(),
         pnm_output(3, 2, 1, false, bytes_of({0, 0, 0, 0, 5, 0}))},
        // Alpha: channel 255, written last in each pixel, 0 where unset even
        // under a background.
        {"ColourAlphaUnsetIsTransparent",
         header({.xlen = 2, .flags = alpha, .ncolors = 3}) + background({1, 2, 3}) + set_color(255) + byte_data({200}) +
             set_color(2) + run_data(2, 50) + end_of_image(),
         pnm_output(2, 1, 3, true, bytes_of({1, 2, 50, 200, 1, 2, 50, 0}))},
        {"GreyAlpha",
         header({.xlen = 2, .ylen = 2, .flags = no_background | alpha}) + background() + set_color(255) +
             byte_data({0, 255}) + set_color(0) + byte_data({10, 20}) + skip_lines(1) + set_color(0) +
             byte_data({30, 40}) + set_color(255) + run_data(2, 128) + end_of_image(),
         pnm_output(2, 2, 1, true, bytes_of({30, 128, 40, 128, 10, 0, 20, 255}))},
        // Colour maps: the high byte of each entry; the background is mapped
        // like any value, alpha never.
        {"GreyThroughOneMap",
         header({.xlen = 5, .flags = 0, .ncmap = 1, .cmaplen = 2}) + background({2}) +
             colour_map({0x0000, 0x40ff, 0x8000, 0xff00}) + set_color(0) + byte_data({3, 0, 1, 2}) + end_of_image(),
         pnm_output(5, 1, 1, false, bytes_of({0xff, 0x00, 0x40, 0x80, 0x80}))},
        {"GreyIndexesThreeMaps",
         header({.xlen = 2, .flags = no_background | alpha, .ncmap = 3, .cmaplen = 1}) + background() +
             colour_map({0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) + set_color(0) + byte_data({0, 1}) +
             set_color(255) + byte_data({7, 200}) + end_of_image(),
         pnm_output(2, 1, 3, true, bytes_of({0x10, 0x30, 0x50, 7, 0x20, 0x40, 0x60, 200}))},
        // Rows the data never reaches: the background value of a grey image
        // looks up each colour in its own map, as its pixels do.
        {"GreyThroughThreeMapsBackgroundOfRowsNeverReached",
         header({.xlen = 2, .ylen = 3, .flags = 0, .ncmap = 3, .cmaplen = 2}) + background({2}) +
             colour_map(
                 {0x0100, 0x1100, 0x2100, 0x3100, 0x0200, 0x1200, 0x2200, 0x3200, 0x0300, 0x1300, 0x2300, 0x3300}) +
             set_color(0) + byte_data({1, 3}) + end_of_image(),
         pnm_output(2, 3, 3, false,
                    bytes_of({0x21, 0x22, 0x23, 0x21, 0x22, 0x23, 0x21, 0x22, 0x23, 0x21, 0x22, 0x23, 0x11, 0x12, 0x13,
                              0x31, 0x32, 0x33}))},
        {"ColourThroughItsOwnMaps",
         header({.xlen = 2, .flags = 0, .ncolors = 3, .ncmap = 3, .cmaplen = 2}) + background({3, 2, 1}) +
             colour_map(
                 {0x0100, 0x1100, 0x2100, 0x3100, 0x0200, 0x1200, 0x2200, 0x3200, 0x0300, 0x1300, 0x2300, 0x3300}) +
             set_color(0) + byte_data({0}) + set_color(1) + byte_data({1, 2}) + end_of_image(),
         pnm_output(2, 1, 3, false, bytes_of({0x01, 0x12, 0x13, 0x31, 0x22, 0x13}))},
        {"MapOfOneEntry",
         header({.xlen = 2, .ncmap = 1, .cmaplen = 0}) + background() + colour_map({0xab00}) + set_color(0) +
             run_data(1, 0) + end_of_image(),
         pnm_output(2, 1, 1, false, bytes_of({0xab, 0xab}))},
        {"MapLengthSixteenWithoutAMap",
         header({.xlen = 1, .cmaplen = 16}) + background() + byte_data({0x99}) + end_of_image(),
         pnm_output(1, 1, 1, false, bytes_of({0x99}))},
        // The long form of every instruction, with operands that fit a byte; the
        // long EndOfImage's operand is read, so the next image follows right.
        {"LongFormOfEveryInstruction",
         header({.xlen = 4, .ylen = 3, .flags = 0}) + background({1}) + set_color(0) + skip_pixels(1, true) +
             byte_data({2, 3}, true) + skip_lines(2, true) + set_color(0) + run_data(2, 4, true) + end_of_image(true) +
             grey_row({9}),
         pnm_output(4, 3, 1, false, bytes_of({4, 4, 1, 1, 1, 1, 1, 1, 1, 2, 3, 1})) +
             pnm_output(1, 1, 1, false, bytes_of({9}))},
        {"SkipsThatNeedTheLongForm",
         header({.xlen = 301, .ylen = 258}) + background() + skip_pixels(300) + byte_data({7}) + skip_lines(257) +
             set_color(0) + skip_pixels(256) + run_data(45, 9) + end_of_image(),
         far_skips_pnm()},
        {"WholeRowOfTheWidestImage", header({.xlen = 32767}) + background() + run_data(32767, 3) + end_of_image(),
         pnm_output(32767, 1, 1, false, std::string(32767, '\x03'))},
        // Origins place the image; the output is its window alone.
        {"NegativeOrigin",
         header({.xpos = -5, .ypos = -3, .xlen = 2, .ylen = 2}) + background() + byte_data({1, 2}) + skip_lines(1) +
             byte_data({3, 4}) + end_of_image(),
         pnm_output(2, 2, 1, false, bytes_of({3, 4, 1, 2}))},
        {"OriginAtTheLimits",
         header({.xpos = -32768, .ypos = 32767, .xlen = 2}) + background() + skip_pixels(1) + byte_data({6}) +
             end_of_image(),
         pnm_output(2, 1, 1, false, bytes_of({0, 6}))},
        // Comment blocks of odd length end with a filler; the last string may
        // lack its NUL; a block may be empty.
        {"CommentsOfOddLength",
         header({.flags = no_background | comments}) + background() + comment_block({"ab"}) + byte_data({42}) +
             end_of_image() + header({.flags = no_background | comments}) + background() +
             comment_block({"x", "yz=\x01"}) + byte_data({43}) + end_of_image(),
         pnm_output(1, 1, 1, false, bytes_of({42})) + pnm_output(1, 1, 1, false, bytes_of({43}))},
        {"LastCommentWithoutItsNul",
         header({.flags = no_background | comments}) + background() + word(3) + "a=b" + '\0' + byte_data({5}) +
             end_of_image(),
         pnm_output(1, 1, 1, false, bytes_of({5}))},
        {"EmptyCommentBlock",
         header({.flags = no_background | comments}) + background() + word(0) + byte_data({5}) + end_of_image(),
         pnm_output(1, 1, 1, false, bytes_of({5}))},
        // Data before the first SetColor goes to channel 0.
        {"DataBeforeTheFirstSetColor",
         header({.xlen = 2, .flags = 0, .ncolors = 3}) + background({5, 6, 7}) + byte_data({1, 2}) + set_color(2) +
             run_data(2, 3) + end_of_image(),
         pnm_output(2, 1, 3, false, bytes_of({1, 6, 3, 2, 6, 3}))},
        // SkipLines keeps the channel; SetColor returns to the row's start.
        {"ChannelKeptAcrossSkipLines",
         header({.xlen = 2, .ylen = 2, .ncolors = 3}) + background() + set_color(1) + byte_data({1, 2}) +
             skip_lines(1) + byte_data({3, 4}) + end_of_image(),
         pnm_output(2, 2, 3, false, bytes_of({0, 3, 0, 0, 4, 0, 0, 1, 0, 0, 2, 0}))},
        {"SetColorReturnsToTheRowStart",
         header({.xlen = 3, .ncolors = 3}) + background() + set_color(0) + skip_pixels(2) + byte_data({1}) +
             set_color(1) + byte_data({4}) + end_of_image(),
         pnm_output(3, 1, 3, false, bytes_of({0, 4, 0, 0, 0, 0, 1, 0, 0}))},
        // SkipLines 0 stays in the row and keeps what it holds, in an image of
        // more than one channel too.
        {"SkipLinesOfZeroKeepsTheRow",
         header({.xlen = 3, .ncolors = 3}) + background() + set_color(0) + byte_data({1, 2, 3}) + skip_lines(0) +
             set_color(1) + byte_data({4}) + end_of_image(),
         pnm_output(3, 1, 3, false, bytes_of({1, 4, 0, 2, 0, 0, 3, 0, 0}))},
        {"RunDataTakesTheLowByteOfItsWord", header({.xlen = 3}) + background() + run_data(3, 0x1234) + end_of_image(),
         pnm_output(3, 1, 1, false, bytes_of({0x34, 0x34, 0x34}))},
        // Skips past the top row are allowed; only data there is a fault.
        {"SkipLinesPastTheTopThenEnd",
         header({.ylen = 2}) + background() + byte_data({1}) + skip_lines(5) + skip_lines(65535) + end_of_image(),
         pnm_output(1, 2, 1, false, bytes_of({0, 1}))},
        // Skips past the row in a row buffer, twice: the row's end is still
        // where the row ends.
        {"SkipsPastTheRowInTwoRows",
         header({.ylen = 2, .ncolors = 3}) + background() + set_color(2) + skip_pixels(40) + skip_lines(1) +
             set_color(2) + skip_pixels(40) + end_of_image(),
         pnm_output(1, 2, 3, false, std::string(6, '\0'))},
        // The opcode is the low 6 bits of its byte; 0x80 means nothing, as
        // unknown flag bits do.
        {"OpcodeBit0x80Ignored",
         header({.xlen = 3, .ylen = 2, .ncolors = 3}) + background() + op(0x82, 1) + op(0x85, 1) + "\x01\x02" +
             op(0x81, 1) + op(0xc6, 0) + word(2) + word(9) + op(0x83, 2) + op(0x82, 0) + byte_data({5}) + op(0x87, 0),
         pnm_output(3, 2, 3, false, bytes_of({5, 9, 0, 0, 9, 0, 0, 9, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0}))},
        {"UnknownFlagBitsIgnored",
         header({.flags = 0xf0 | no_background}) + background() + byte_data({5}) + end_of_image(),
         pnm_output(1, 1, 1, false, bytes_of({5}))},
        // Images of every kind back to back, each written as its own type.
        {"SeveralImagesBackToBack",
         grey_row({1, 2, 3}) + header({.xlen = 2, .flags = 0, .ncolors = 3}) + background({7, 8, 9}) + set_color(2) +
             byte_data({4}) + end_of_image() + header({.flags = no_background | alpha}) + background() +
             set_color(255) + byte_data({99}) + end_of_image() + grey_row({250}),
         pnm_output(3, 1, 1, false, bytes_of({1, 2, 3})) + pnm_output(2, 1, 3, false, bytes_of({7, 8, 4, 7, 8, 9})) +
             pnm_output(1, 1, 1, true, bytes_of({0, 99})) + pnm_output(1, 1, 1, false, bytes_of({250}))},
    };
    return files;
}

class UnrleGoodFiles : public testing::TestWithParam<good_file> {};

TEST_P(UnrleGoodFiles, ExactOutputFromAFileAndFromAPipe) {
    const good_file& c = GetParam();
    scratch_dir dir;
    const std::string in = dir.file("in.rle", c.rle);
    const std::string out = dir.path + "/out.pnm";

    run_result r = run_in_process(programs::unrle, {"-o", out, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(out) == c.pnm) << testing::PrintToString(read_file(out).substr(0, 300));

    r = run_in_process(programs::unrle, {}, c.rle);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == c.pnm) << testing::PrintToString(r.out.substr(0, 300));

    // A writer that delivers the stream a few bytes at a time: every read
    // comes back short, and only the end of the pipe ends the input.
    if (c.rle.size() < 4096) {
        r = run_in_process(programs::unrle, {}, c.rle, {.stdin_piece = 3});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == c.pnm) << testing::PrintToString(r.out.substr(0, 300));
    }
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnrleGoodFiles, testing::ValuesIn(good_files()),
                         [](const testing::TestParamInfo<good_file>& info) { return std::string(info.param.name); });

// Short data in a row buffer may be written with more bytes than its
// pixels: none of them may show where the data leaves a gap, in the same
// row (skips) or at its end, or in the rows after it in the same buffer,
// nor over pixels the row already holds when data goes back over it.
// The rows are long enough, and the file after them too, that the data
// goes the fast way; a model gives the pixels.
TEST(UnrleShortData, NoTraceBeyondItsPixels) {
    constexpr int width = 100, height = 3;
    const std::vector<int> bg = {5, 6, 7};
    std::vector<int> px(static_cast<std::size_t>(width * height * 3)); // bottom row first
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = bg[i % 3];
    auto set = [&](int y, int c, int x, int v) { px[static_cast<std::size_t>((y * width + x) * 3 + c)] = v; };
    std::string rle = header({.xlen = width, .ylen = height, .flags = 0, .ncolors = 3}) + background(bg);
    int y = 0, x = 0;
    auto run = [&](int c, int n, int v) {
        rle += run_data(n, v);
        for (int k = 0; k < n; ++k)
            set(y, c, x++, v);
    };
    auto bytes = [&](int c, std::vector<int> values) {
        rle += byte_data(values);
        for (int v : values)
            set(y, c, x++, v);
    };
    auto skip = [&](int n) { rle += skip_pixels(n), x += n; };
    auto colour = [&](int c) { rle += set_color(c), x = 0; };
    // Row 0: runs and literals short of 16 pixels, with gaps after them,
    // and one that ends the row 15 pixels after it starts (channel 2's row
    // lies after channel 1's).
    colour(0), run(0, 4, 200), skip(10), bytes(0, {1, 2}), skip(3), run(0, 15, 201), skip(30), bytes(0, {3});
    colour(1), bytes(1, {9, 8, 7}), skip(1), run(1, 2, 202), skip(width - 15 - x), run(1, 15, 204);
    colour(2), skip(50), run(2, 16, 203), bytes(2, {4, 5, 6, 7, 8});
    // Back over what the row holds: only the pixels set change.
    colour(0), run(0, 2, 220), skip(14), bytes(0, {221});
    rle += skip_lines(0), x = 0;
    run(0, 1, 222);
    rle += skip_lines(1), ++y;
    // Row 1: shorter data in the same buffers, then whole rows to make the
    // file long enough after row 0.
    colour(0), run(0, 3, 210);
    colour(1), skip(20), bytes(1, {11, 12});
    rle += skip_lines(1), ++y;
    for (int c = 0; c < 3; ++c) {
        colour(c);
        std::vector<int> row;
        for (int k = 0; k < width; ++k)
            row.push_back((k * 7 + c) & 0xff);
        bytes(c, row);
    }
    rle += end_of_image();
    std::string samples;
    for (int row = height - 1; row >= 0; --row)
        for (int i = 0; i < width * 3; ++i)
            samples += static_cast<char>(px[static_cast<std::size_t>(row * width * 3 + i)]);
    const run_result r = run_in_process(programs::unrle, {}, rle);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == pnm_output(width, height, 3, false, samples)) << testing::PrintToString(r.out);
}

// ---------------------------------------------------------------------------
// Cursors moved past 2^31 and 2^32 by skips of 65535: then EndOfImage ends
// the image as the data left it, SetColor takes x back to the row's start,
// and data out there is the fault, never a write anywhere. Images 8 pixels
// wide and 2 rows high, the bottom row's first two pixels 1 and 2.

struct cursor_case {
    const char* name;
    bool lines;  // SkipLines, else SkipPixels
    int skips;   // 32769 pass 2^31, 65538 pass 2^32
    bool colour; // colour with alpha, decoded through row buffers; else grey, decoded in place
    enum { end, set_color_then_data, data } then;
};

std::ostream& operator<<(std::ostream& os, const cursor_case& c) {
    return os << c.name;
}

std::vector<cursor_case> cursor_cases() {
    std::vector<cursor_case> cases;
    for (bool lines : {false, true})
        for (int skips : {32769, 65538})
            for (bool colour : {false, true})
                for (auto then : {cursor_case::end, cursor_case::set_color_then_data, cursor_case::data})
                    if (!(lines && then == cursor_case::set_color_then_data))
                        cases.push_back({"", lines, skips, colour, then});
    return cases;
}

std::string cursor_case_name(const testing::TestParamInfo<cursor_case>& info) {
    const cursor_case& c = info.param;
    std::string name = c.lines ? "SkipLines" : "SkipPixels";
    name += c.skips == 32769 ? "Past2To31" : "Past2To32";
    name += c.colour ? "Colour" : "Grey";
    name += c.then == cursor_case::end ? "ThenEnd" : c.then == cursor_case::data ? "ThenData" : "ThenSetColorAndData";
    return name;
}

class UnrleFarCursors : public testing::TestWithParam<cursor_case> {};

TEST_P(UnrleFarCursors, EndAsTheDataLeftItOrFaultWithoutAWrite) {
    const cursor_case& c = GetParam();
    std::string rle =
        header({.xlen = 8, .ylen = 2, .flags = no_background | (c.colour ? alpha : 0), .ncolors = c.colour ? 3 : 1}) +
        background() + set_color(0) + byte_data({1, 2});
    const std::string far = c.lines ? skip_lines(65535) : skip_pixels(65535);
    rle.reserve(rle.size() + far.size() * static_cast<std::size_t>(c.skips) + 16);
    for (int k = 0; k < c.skips; ++k)
        rle += far;
    // One more short skip, as a file written by hand might end its skips.
    rle += c.lines ? skip_lines(1) : skip_pixels(1);
    const unsigned long long at = rle.size();
    const long long moved = 65535ll * c.skips + 1;
    std::vector<int> bottom = {1, 2, 0, 0, 0, 0, 0, 0};
    std::string message;
    switch (c.then) {
    case cursor_case::end:
        break;
    case cursor_case::set_color_then_data:
        rle += set_color(0) + skip_pixels(1) + run_data(2, 7);
        bottom = {1, 7, 7, 0, 0, 0, 0, 0};
        break;
    case cursor_case::data:
        rle += byte_data({3});
        message = c.lines ? "ByteData at byte " + std::to_string(at) + " lies above the top row (row " +
                                std::to_string(moved + 1) + " of 2)"
                          : "ByteData of 1 pixel at byte " + std::to_string(at) +
                                " reaches past the end of the row (x " + std::to_string(2 + moved + 1) + " of 8)";
        break;
    }
    rle += end_of_image();
    std::string samples;
    const int depth = c.colour ? 4 : 1;
    samples.append(static_cast<std::size_t>(8 * depth), '\0');
    for (int v : bottom) {
        samples += static_cast<char>(v);
        samples.append(static_cast<std::size_t>(depth - 1), '\0');
    }

    scratch_dir dir;
    const std::string in = dir.file("in.rle", rle);
    for (bool named : {true, false}) {
        SCOPED_TRACE(named ? "named file" : "standard input");
        const run_result r = run_in_process(
            programs::unrle, named ? std::vector<std::string>{in} : std::vector<std::string>{}, named ? "" : rle);
        if (message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.out == pnm_output(8, 2, c.colour ? 3 : 1, c.colour, samples))
                << testing::PrintToString(r.out);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "unrle: " + (named ? in : "standard input") + ": " + message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, UnrleFarCursors, testing::ValuesIn(cursor_cases()), cursor_case_name);

// ---------------------------------------------------------------------------
// Instructions that straddle the end of what one read brought in: a named
// file just over the reader's buffer (256 KiB), with the buffer's edge at
// every even place of its instructions, and the same bytes through a pipe
// delivered whole and in odd pieces. The one row of a colour image is
// written again and again, each time with instructions of 2, 4, 6 and 8
// bytes, so that what is left at the end shows any instruction misread.

TEST(UnrleBufferEdges, InstructionsAcrossARefillByNameAndThroughAPipe) {
    constexpr std::size_t buffer = std::size_t{1} << 18;
    for (int shift = 0; shift < 24; shift += 2) {
        SCOPED_TRACE("the data starts " + std::to_string(shift) + " bytes later");
        // A comment block of `shift` bytes (its length word included)
        // moves every instruction after it.
        std::string rle =
            header({.xlen = 6, .flags = no_background | (shift ? comments : 0), .ncolors = 3}) + background();
        if (shift)
            rle += word(shift - 2) + std::string(static_cast<std::size_t>(shift - 2), 'c');
        std::array<std::array<int, 6>, 3> last{};
        for (int unit = 0; rle.size() < buffer + 64; ++unit) {
            const int c = unit % 3;
            const std::vector<int> literal = {(unit + 1) & 0xff, (unit + 2) & 0xff, (unit + 3) & 0xff};
            rle += set_color(c) + run_data(3, unit * 7 & 0xff, true) + skip_pixels(0, true) + byte_data(literal, true) +
                   skip_lines(0, true);
            last[c] = {unit * 7 & 0xff, unit * 7 & 0xff, unit * 7 & 0xff, literal[0], literal[1], literal[2]};
        }
        rle += end_of_image();
        std::string samples;
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c)
                samples += static_cast<char>(last[c][x]);
        const std::string want = pnm_output(6, 1, 3, false, samples);

        scratch_dir dir;
        const std::string in = dir.file("in.rle", rle);
        run_result r = run_in_process(programs::unrle, {in});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == want) << testing::PrintToString(r.out);
        for (std::size_t piece : {std::size_t{0}, std::size_t{4093}}) {
            if (shift >= 6)
                break; // a pipe's reads end where they end, whatever the shift
            SCOPED_TRACE(piece ? "through a pipe in pieces" : "through a pipe");
            r = run_in_process(programs::unrle, {}, rle, {.stdin_piece = piece});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.out == want) << testing::PrintToString(r.out);
        }
    }
}

} // namespace
