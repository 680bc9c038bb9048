// unrle's header report under -v and -h, and headers that promise more than
// memory holds. Its command line is held with rleconv's in cli_test.cpp.
#include "support/in_process.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using namespace rle_file;

namespace {

// Two images and what unrle tells and writes of them.
struct reported_images {
    // Colour with alpha at a negative origin, a background with
    // clear-first, and two comments, the second with a control byte, a
    // tab, quotes and a backslash.
    std::string first =
        header({.xpos = -3, .ypos = 7, .xlen = 2, .flags = clear_first | alpha | comments, .ncolors = 3}) +
        background({1, 2, 3}) + comment_block({"HISTORY=rleconv -a", "note=\x01tab\there \"q\" \\"}) + set_color(255) +
        byte_data({16, 32}) + end_of_image();
    std::string first_lines = "Image:      1\n"
                              "Size:       2x1\n"
                              "Origin:     -3,7\n"
                              "Channels:   3 colour and alpha\n"
                              "Colour map: none\n"
                              "Background: 1 2 3, clear first\n"
                              "Flags:      0x0d (clear first, alpha, comments)\n"
                              "Comment:    \"HISTORY=rleconv -a\"\n"
                              "Comment:    \"note=\\x01tab\\x09here \\x22q\\x22 \\x5c\"\n"
                              "Output:     pam, RGB_ALPHA\n";
    std::string first_pnm = pnm_output(2, 1, 3, true, bytes_of({1, 2, 3, 16, 1, 2, 3, 32}));
    // Grey through three maps, no background, a flag bit of no meaning; a
    // comment of exactly the length shown whole, and a last one without its
    // NUL, which ends with the block (of even length: the next instruction
    // follows at once).
    std::string second = header({.flags = 0x10 | no_background | comments, .ncmap = 3, .cmaplen = 1}) + background() +
                         colour_map({0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) + word(1004) +
                         std::string(1000, 'c') + '\0' + "end" + end_of_image();
    std::string second_lines = "Image:      2\n"
                               "Size:       1x1\n"
                               "Origin:     0,0\n"
                               "Channels:   1 colour\n"
                               "Colour map: 3 channels of 2 entries\n"
                               "Background: none\n"
                               "Flags:      0x1a (no background, comments, unknown bits)\n"
                               "Comment:    \"" +
                               std::string(1000, 'c') +
                               "\"\n"
                               "Comment:    \"end\"\n"
                               "Output:     raw ppm\n";
};

const reported_images& images() {
    static const reported_images made;
    return made;
}

TEST(UnrleReport, VerboseDescribesEachImageAndStillWritesIt) {
    const reported_images& i = images();
    run_result r = run_in_process(programs::unrle, {"-v"}, i.first + i.second);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, i.first_lines + i.second_lines);
    EXPECT_TRUE(r.out == i.first_pnm + pnm_output(1, 1, 3, false, "\x10\x30\x50")) << testing::PrintToString(r.out);

    // A fault in the data comes after the report of its image.
    r = run_in_process(programs::unrle, {"-v"}, i.first + i.second.substr(0, i.second.size() - 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, i.first_lines + i.second_lines +
                         "unrle: standard input: image 2: premature end of file at byte 1102, before EndOfImage\n");
    EXPECT_TRUE(r.out == i.first_pnm);
}

// -h reports the first image and stops: what follows its header is never
// read, and a named output is created empty.
TEST(UnrleReport, HeaderOnlyReportsTheFirstImageAndWritesNoImage) {
    const reported_images& i = images();
    const std::string first_header = i.first.substr(0, i.first.size() - 8);
    for (const std::string& input : {i.first + i.second, i.first + "not an image", first_header + "\x3f\x00"s}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"-hv"}, {"-h", "-o", "OUT"}}) {
            SCOPED_TRACE(testing::PrintToString(args) + " " +
                         testing::PrintToString(input.substr(first_header.size())));
            scratch_dir dir;
            const std::string out = dir.path + "/out.pnm";
            std::vector<std::string> filled = args;
            if (filled.back() == "OUT")
                filled.back() = out;
            run_result r = run_in_process(programs::unrle, filled, input);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, i.first_lines);
            EXPECT_EQ(r.out, "");
            if (filled != args) {
                EXPECT_TRUE(file_exists(out));
                EXPECT_EQ(read_file(out), "");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Memory.

// A header that promises a large image with no data decodes to what it
// promises: every pixel the background.
TEST(UnrleMemory, LargeImageWithoutDataIsTheBackground) {
    const std::string rle =
        header({.xlen = 3000, .ylen = 2000, .flags = 0, .ncolors = 3}) + background({1, 2, 3}) + end_of_image();
    std::string samples;
    samples.reserve(std::size_t{3000} * 2000 * 3);
    for (int i = 0; i < 3000 * 2000; ++i)
        samples += "\x01\x02\x03";
    run_result r = run_in_process(programs::unrle, {}, rle);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == pnm_output(3000, 2000, 3, false, samples));
}

// Without the memory, the image is named with its size; the images before
// it are complete. The address space is limited in a child; under
// AddressSanitizer, which reserves far more than any such limit, this
// cannot run.
TEST(UnrleMemory, OutOfMemoryNamesTheImageAndItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    child_options options;
    options.memory_limit = 256ll << 20;
    const std::string huge_colour =
        header({.xlen = 32767, .ylen = 32767, .flags = no_background | alpha, .ncolors = 3}) + background() +
        end_of_image();
    run_result r = run_child(programs::unrle, {}, huge_colour, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unrle: standard input: out of memory for a 32767x32767 image with 4 channels\n");
    EXPECT_EQ(r.out, "");

    const std::string one = header({.xlen = 2}) + background() + byte_data({1, 2}) + end_of_image();
    const std::string huge_grey = header({.xlen = 32767, .ylen = 20000}) + background() + end_of_image();
    r = run_child(programs::unrle, {}, one + huge_grey, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unrle: standard input: image 2: out of memory for a 32767x20000 image with 1 channel\n");
    EXPECT_TRUE(r.out == pnm_output(2, 1, 1, false, bytes_of({1, 2})));
}

} // namespace
