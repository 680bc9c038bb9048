// Hostile and damaged input through the built converter: every fault ends
// with one exact message and status 1, never a crash or a hang, and every
// image before the fault is complete in the output.
#include "support/bad_inputs.h"
#include "support/pam_header.h"
#include "support/rle_decoder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>


using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// The output must decode cleanly and hold exactly `images` complete images.
void expect_complete_images(const std::string& out, std::size_t images) {
    rle_decoded d = rle_decode(out);
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images.size(), images);
}

// ---------------------------------------------------------------------------
// The table of bad inputs (shared with the reader-level test), each read
// from a named file and from standard input, with its exact message.

const std::string good_pgm = "P2 2 1 255\n0 200\n";

class BadInputTable : public testing::TestWithParam<bad_input> {};

TEST_P(BadInputTable, ExactMessageStatus1AndEarlierImagesComplete) {
    const bad_input& c = GetParam();
    scratch_dir dir;
    const std::string in = dir.file("in.pnm", c.bytes);
    const std::string out = dir.path + "/out.rle";

    // Named input, named output.
    run_result r = run_rleconv({"-o", out, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + in + ": " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    expect_complete_images(read_file(out), c.images);

    // Standard input to standard output, with an alpha channel.
    r = run_rleconv({"-a"}, c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard input: " + c.message + "\n");
    expect_complete_images(r.out, c.images);
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadInputTable, testing::ValuesIn(bad_inputs), bad_input_name);

TEST(HostileInput, UnreadableInputIsNamedAndNothingIsWritten) {
    scratch_dir dir;
    const std::string out = dir.path + "/out.rle";
    struct unreadable {
        std::string path;
        std::string reason;
    };
    for (const unreadable& u : {unreadable{dir.path + "/no-such-file.ppm", "No such file or directory"},
                                unreadable{dir.path, "Is a directory"},
                                unreadable{dir.path + "/no-such-dir/in.ppm", "No such file or directory"}}) {
        SCOPED_TRACE(u.path);
        run_result r = run_rleconv({"-o", out, u.path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + u.path + ": cannot open: " + u.reason + "\n");
        // The input is opened first, so the output was never created.
        EXPECT_FALSE(file_exists(out));
    }
}

// A read that fails (standard input is a directory) is reported as such, not
// taken for the end of the input.
TEST(HostileInput, ReadErrorIsReported) {
    scratch_dir dir;
    run_options options;
    options.stdin_path = dir.path;
    const run_result r = run_rleconv_with(options, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard input: read error: Is a directory\n");
}

// File names are printed as given, whatever they hold; only bytes read from
// the input are escaped.
TEST(HostileInput, FileNamesArePrintedAsGiven) {
    scratch_dir dir;
    fs::create_directory(dir.path + "/sub");
    for (const std::string& name : {"odd name, with spaces.pgm"s, "n\xc3\xa4me-\xe2\x9c\x93.pgm"s, "-dash.pgm"s,
                                   "tab\there.pgm"s}) {
        const std::string path = dir.file(name, "P2 1 2 255\n9\n");
        const std::string given = dir.path + "/./sub/../" + name;
        SCOPED_TRACE(given);
        run_result r = run_rleconv({given});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + given + ": premature end of file in row 2 of 2\n");
    }
}

// ---------------------------------------------------------------------------
// No data loss across images: when image k fails, the output holds exactly
// what converting images 1 to k-1 alone gives, byte for byte.

TEST(NoDataLoss, ImagesBeforeAFaultAreExactlyTheirOwnConversion) {
    const std::vector<std::string> good = {
        "P6 3 2 255\n" + std::string("\x00\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\xff\x01", 18),
        "P1 5 2\n10101\n01010\n",
        "P5 2 2 65535\n\x00\x00\xff\xff\x80\x00\x00\x01"s,
        "P3 1 1 15 15 0 7\n",
        "P4 9 1\n\xaa\x80"s,
        "P2 3 1 255\n0 1 255\n",
        pam_header(2, 2, 4, 255, "RGB_ALPHA") + "\x01\x02\x03\x00\x04\x05\x06\x80\x00\x00\x00\xff\x07\x08\x09\x10"s,
        pam_header(2, 1, 2, 65535, "") + "\xff\xff\x00\x00\x12\x34\xff\xff"s,
    };
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"short raw raster", "P6 2 2 255\n\x01\x02\x03"s},
        {"short plain raster", "P2 4 4 255\n1 2 3 4 5"},
        {"bad header", "P5 x"},
        {"sample above maxval", "P5 1 1 200\n\xc9"s},
        {"too wide for RLE", "P4 40000 1\n"},
        {"garbage", "<html>"},
        {"short PAM raster", pam_header(2, 2, 2, 255, "") + "\x01\x02\x03"s},
        {"bad PAM header", "P7\nWIDTH 2\nWIDTH 2\n"},
    };
    for (std::size_t k = 0; k <= good.size(); ++k) {
        std::string prefix;
        for (std::size_t i = 0; i < k; ++i)
            prefix += good[i];
        for (const char* alpha : {"-v", "-a"}) {
            run_result clean = run_rleconv({alpha}, prefix);
            ASSERT_EQ(clean.status, 0) << clean.err;
            expect_complete_images(clean.out, k);
            for (const auto& [what, bytes] : faults) {
                SCOPED_TRACE(std::to_string(k) + " good images, then " + what + ", " + alpha);
                run_result r = run_rleconv({alpha}, prefix + bytes);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, clean.out);
                // The report of the good images, then at most the failing
                // image's report lines, then one error line.
                ASSERT_TRUE(r.err.starts_with(clean.err)) << r.err;
                std::string tail = r.err.substr(clean.err.size());
                std::size_t error_at = tail.find("rleconv: standard ");
                ASSERT_NE(error_at, std::string::npos) << tail;
                EXPECT_EQ(tail.find("Done"), std::string::npos) << tail;
                EXPECT_EQ(tail.find('\n', error_at), tail.size() - 1) << tail;
            }
        }
    }
}

// The same into a named file, which is flushed when the program ends early.
TEST(NoDataLoss, NamedOutputFileHoldsTheCompleteImages) {
    scratch_dir dir;
    const std::string out = dir.path + "/out.rle";
    std::string two = good_pgm;
    two += "P6 1 1 255\n\x01\x02\x03"s;
    run_result r = run_rleconv({"-o", out}, two + "P3 2 1 255 1 2 3 4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard input: image 3: premature end of file in row 1 of 1\n");
    run_result clean = run_rleconv({"-o", out}, two);
    ASSERT_EQ(clean.status, 0);
    rle_decoded d = rle_decode(read_file(out));
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images.size(), 2u);
}

// ---------------------------------------------------------------------------
// Inputs kept from fuzzing and hand-made hostile files: each converts or
// fails cleanly. The report (-v) tells how many images were read; the output
// must hold exactly the converted ones, each of the reported size.

std::vector<std::string> hostile_files() {
    std::vector<std::string> files;
    for (const char* dir : {"/hostile", "/../../fuzz/corpus/pnm_reader"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(std::string(TEST_DATA_DIR) + dir, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(HostileFiles, EachConvertsOrFailsCleanly) {
    const std::vector<std::string> files = hostile_files();
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        for (const char* alpha : {"-v", "-va"}) {
            SCOPED_TRACE(file + " " + alpha);
            run_result r = run_rleconv({alpha, file});
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < r.err.size();) {
                std::size_t end = r.err.find('\n', at);
                ASSERT_NE(end, std::string::npos) << "unterminated line";
                lines.push_back(r.err.substr(at, end - at));
                at = end + 1;
            }
            std::vector<std::pair<int, int>> sizes; // reported, then converted
            std::size_t done = 0;
            for (const std::string& line : lines) {
                int w = 0, h = 0;
                if (std::sscanf(line.c_str(), "Full image: %dx%d", &w, &h) == 2)
                    sizes.emplace_back(w, h);
                done += line == "Done -- write eof to RLE data.";
            }
            if (r.status == 1) {
                ASSERT_FALSE(lines.empty());
                const std::string& last = lines.back();
                EXPECT_TRUE(last.starts_with("rleconv: " + file + ": ") || last.starts_with("rleconv: standard output: "))
                    << last;
                EXPECT_TRUE(printable_ascii(last.substr(9 + file.size()))) << last;
            } else {
                EXPECT_EQ(done, sizes.size());
            }
            rle_decoded d = rle_decode(r.out);
            ASSERT_TRUE(d.ok()) << d.error;
            ASSERT_EQ(d.images.size(), done);
            for (std::size_t i = 0; i < done; ++i) {
                EXPECT_EQ(d.images[i].width, sizes[i].first);
                EXPECT_EQ(d.images[i].height, sizes[i].second);
            }
        }
    }
}

} // namespace
