// unrle from the outside: its command line, the header report of -v and -h,
// an empty input, inputs that cannot be read, and headers that promise more
// than memory holds.
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using namespace rle_file;

namespace {

const std::string usage_and_help = "usage: unrle [-v] [-h] [-o outfile] [rlefile]\n"
                                   "\tConvert RLE images to PNM or PAM.\n"
                                   "\t-h\tPrint the header of the first RLE image and exit.\n"
                                   "\t-v\tVerbose mode.\n";

const std::string full_help = "usage: unrle [-v] [-h] [-o outfile] [rlefile]\n"
                              "\tConvert RLE images to PNM or PAM.\n"
                              "\t-h\tPrint the header of the first RLE image and exit.\n"
                              "\t-v\tVerbose mode: describe each image on standard error.\n"
                              "\t-o outfile\tWrite the PNM or PAM to outfile instead of standard output.\n"
                              "\trlefile\tRead the RLE from rlefile instead of standard input.\n"
                              "\t--help\tPrint this help and exit.\n"
                              "\t--version\tPrint the program's name and version and exit.\n"
                              "\tA lone '-' names standard input or standard output.\n";

const std::string one = header({.xlen = 2}) + background() + byte_data({1, 2}) + end_of_image();
const std::string one_pnm = pnm_output(2, 1, 1, false, bytes_of({1, 2}));

run_result run_unrle_with(run_options options, const std::vector<std::string>& args, const std::string& input = "") {
    return run_rleconv_with(options.for_unrle(), args, input);
}

// A scratch directory with an input file, and the path of an output that
// must not exist unless the run creates it.
struct files {
    scratch_dir dir;
    std::string in = dir.file("in.rle", one);
    std::string out = dir.path + "/out.pnm";
};

TEST(UnrleCommandLine, HelpAndVersionAnswerAndOpenNothing) {
    const std::string project_version = RLECONV_VERSION;
    const std::string version = "unrle" + project_version.substr(project_version.find(' ')) + "\n";
    EXPECT_EQ(version, "unrle 1.0.0\n");
    files f;
    struct answer_case {
        std::vector<std::string> args;
        std::string out;
    };
    const answer_case cases[] = {
        {{"--help"}, full_help},
        {{"--version"}, version},
        {{"-v", "--help", "-o", f.out, f.in}, full_help},
        {{"-o", f.out, f.dir.path + "/missing.rle", "--version"}, version},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_unrle(c.args, one);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(f.out));
    }
}

TEST(UnrleCommandLine, BadWordsExitWith255WithTheUsageAndOpenNothing) {
    files f;
    struct bad_case {
        std::vector<std::string> args;
        std::string problem;
    };
    const bad_case cases[] = {
        {{"-a", "-o", f.out, f.in}, "unknown option -a"}, // rleconv's, not unrle's
        {{"-vx", "-o", f.out}, "-vx: unknown option letter 'x'"},
        {{"-o", f.out, "--verbose"}, "unknown option --verbose"},
        {{f.in, "-o"}, "option -o needs outfile"},
        {{"-o", f.out, f.in, f.in}, "unexpected argument " + f.in},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        run_result r = run_unrle(c.args, one);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "unrle: " + c.problem + "\n" + usage_and_help);
        EXPECT_FALSE(file_exists(f.out));
    }
}

TEST(UnrleCommandLine, EmptyInputIsSuccessWithEmptyOutput) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-v"}, {"-h"}, {"-v", "-o", "OUT"}, {"-h", "-o", "OUT", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        files f;
        std::vector<std::string> filled = args;
        for (std::string& a : filled)
            if (a == "OUT")
                a = f.out;
        run_result r = run_unrle(filled, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        if (filled != args) {
            EXPECT_TRUE(file_exists(f.out));
            EXPECT_EQ(read_file(f.out), "");
        }
    }
}

// ---------------------------------------------------------------------------
// The report: every field of the header, comments shown safely.

// Colour with alpha at a negative origin, a background with clear-first,
// and two comments, the second with a control byte, a tab, quotes and a
// backslash.
const std::string reported = header({.xpos = -3, .ypos = 7, .xlen = 2, .flags = clear_first | alpha | comments,
                                     .ncolors = 3}) +
                             background({1, 2, 3}) + comment_block({"HISTORY=rleconv -a", "note=\x01tab\there \"q\" \\"}) +
                             set_color(255) + byte_data({16, 32}) + end_of_image();
const std::string reported_lines = "Image:      1\n"
                                   "Size:       2x1\n"
                                   "Origin:     -3,7\n"
                                   "Channels:   3 colour and alpha\n"
                                   "Colour map: none\n"
                                   "Background: 1 2 3, clear first\n"
                                   "Flags:      0x0d (clear first, alpha, comments)\n"
                                   "Comment:    \"HISTORY=rleconv -a\"\n"
                                   "Comment:    \"note=\\x01tab\\x09here \\x22q\\x22 \\x5c\"\n"
                                   "Output:     pam, RGB_ALPHA\n";
const std::string reported_pnm = pnm_output(2, 1, 3, true, bytes_of({1, 2, 3, 16, 1, 2, 3, 32}));

// Grey through three maps, no background, a flag bit of no meaning.
const std::string mapped = header({.flags = 0x10 | no_background, .ncmap = 3, .cmaplen = 1}) + background() +
                           colour_map({0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000}) + end_of_image();
const std::string mapped_lines = "Image:      2\n"
                                 "Size:       1x1\n"
                                 "Origin:     0,0\n"
                                 "Channels:   1 colour\n"
                                 "Colour map: 3 channels of 2 entries\n"
                                 "Background: none\n"
                                 "Flags:      0x12 (no background, unknown bits)\n"
                                 "Output:     raw ppm\n";

TEST(UnrleReport, VerboseDescribesEachImageAndStillWritesIt) {
    run_result r = run_unrle({"-v"}, reported + mapped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, reported_lines + mapped_lines);
    EXPECT_TRUE(r.out == reported_pnm + pnm_output(1, 1, 3, false, "\x10\x30\x50"))
        << testing::PrintToString(r.out);

    // A fault in the data comes after the report of its image.
    r = run_unrle({"-v"}, reported + mapped.substr(0, mapped.size() - 2));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, reported_lines + mapped_lines +
                         "unrle: standard input: image 2: premature end of file at byte 96, before EndOfImage\n");
    EXPECT_TRUE(r.out == reported_pnm);
}

// -h reports the first image and stops: what follows its header is never
// read, and a named output is created empty.
TEST(UnrleReport, HeaderOnlyReportsTheFirstImageAndWritesNoImage) {
    const std::string first_header = reported.substr(0, reported.size() - 8);
    for (const std::string& input : {reported + mapped, reported + "not an image", first_header + "\x3f\x00"s}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-h"}, {"-hv"}, {"-h", "-o", "OUT"}}) {
            SCOPED_TRACE(testing::PrintToString(args) + " " + testing::PrintToString(input.substr(first_header.size())));
            files f;
            std::vector<std::string> filled = args;
            if (filled.back() == "OUT")
                filled.back() = f.out;
            run_result r = run_unrle(filled, input);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, reported_lines);
            EXPECT_EQ(r.out, "");
            if (filled != args) {
                EXPECT_TRUE(file_exists(f.out));
                EXPECT_EQ(read_file(f.out), "");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Inputs that cannot be read, and memory.

TEST(UnrleInput, UnreadableInputsAreNamedAndNoOutputIsCreated) {
    files f;
    for (const auto& [path, reason] : {std::pair{f.dir.path + "/missing.rle", "No such file or directory"s},
                                       std::pair{f.dir.path, "Is a directory"s}}) {
        SCOPED_TRACE(path);
        run_result r = run_unrle({"-o", f.out, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "unrle: " + path + ": cannot open: " + reason + "\n");
        EXPECT_FALSE(file_exists(f.out));
    }
    // A read that fails is not the end of the input.
    run_options options;
    options.stdin_path = f.dir.path;
    run_result r = run_unrle_with(options, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unrle: standard input: read error: Is a directory\n");
}

// A header that promises a large image with no data decodes to what it
// promises: every pixel the background.
TEST(UnrleMemory, LargeImageWithoutDataIsTheBackground) {
    const std::string rle =
        header({.xlen = 3000, .ylen = 2000, .flags = 0, .ncolors = 3}) + background({1, 2, 3}) + end_of_image();
    std::string samples;
    samples.reserve(3000 * 2000 * 3);
    for (int i = 0; i < 3000 * 2000; ++i)
        samples += "\x01\x02\x03";
    run_result r = run_unrle({}, rle);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == pnm_output(3000, 2000, 3, false, samples));
}

// Without the memory, the image is named with its size; the images before
// it are complete. An address-space limit cannot work under
// AddressSanitizer, which reserves far more.
TEST(UnrleMemory, OutOfMemoryNamesTheImageAndItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    run_options options;
    options.memory_limit = 256ll << 20;
    const std::string huge_colour =
        header({.xlen = 32767, .ylen = 32767, .flags = no_background | alpha, .ncolors = 3}) + background() +
        end_of_image();
    run_result r = run_unrle_with(options, {}, huge_colour);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unrle: standard input: out of memory for a 32767x32767 image with 4 channels\n");
    EXPECT_EQ(r.out, "");

    const std::string huge_grey = header({.xlen = 32767, .ylen = 20000}) + background() + end_of_image();
    r = run_unrle_with(options, {}, one + huge_grey);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "unrle: standard input: image 2: out of memory for a 32767x20000 image with 1 channel\n");
    EXPECT_TRUE(r.out == one_pnm);
}

} // namespace
