// Hostile and damaged input through both programs: every fault ends with
// one exact message and status 1, never a crash or a hang, and every image
// before the fault is complete in the output. One table of damaged files
// and one sweep of kept hostile files, each keyed by program.
#include "support/bad_inputs.h"
#include "support/fail_calls.h"
#include "support/in_process.h"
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
// The damaged files of both programs, each read from a named file into a
// named output, and from standard input to standard output, with its exact
// message.

struct bad_file {
    const program* p;
    const char* name;
    const std::string* bytes;
    const std::string* message; // after "<program>: <file>: "
    std::size_t images;         // rleconv: complete images before the fault
    const std::string* kept;    // unrle: the whole output, the complete images before the fault
};

std::ostream& operator<<(std::ostream& os, const bad_file& c) {
    return os << c.p->name << " " << c.name;
}

std::vector<bad_file> bad_files() {
    std::vector<bad_file> cases;
    for (const bad_input& c : bad_pnm_inputs())
        cases.push_back({&programs::rleconv, c.name, &c.bytes, &c.message, c.images, nullptr});
    for (const bad_rle_input& c : bad_rle_inputs())
        cases.push_back({&programs::unrle, c.name, &c.rle, &c.message, 0, &c.kept});
    return cases;
}

class BadFiles : public testing::TestWithParam<bad_file> {};

TEST_P(BadFiles, ExactMessageStatus1AndEarlierImagesComplete) {
    const bad_file& c = GetParam();
    const std::string name = c.p->name;
    auto expect_kept = [&](const std::string& output) {
        if (c.kept) {
            EXPECT_TRUE(output == *c.kept) << testing::PrintToString(output);
        } else {
            expect_complete_images(output, c.images);
        }
    };
    scratch_dir dir;
    const std::string in = dir.file("in", *c.bytes);
    const std::string out = dir.path + "/out";

    // Named input, named output.
    run_result r = run_in_process(*c.p, {"-o", out, in});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, name + ": " + in + ": " + *c.message + "\n");
    EXPECT_EQ(r.out, "");
    expect_kept(read_file(out));

    // Standard input to standard output (rleconv with an alpha channel).
    r = run_in_process(*c.p, c.kept ? std::vector<std::string>{} : std::vector<std::string>{"-a"}, *c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, name + ": standard input: " + *c.message + "\n");
    expect_kept(r.out);
}

INSTANTIATE_TEST_SUITE_P(Hostile, BadFiles, testing::ValuesIn(bad_files()),
                         [](const testing::TestParamInfo<bad_file>& info) {
                             return std::string(info.param.p->name) + "_" + info.param.name;
                         });

// File names are shown as typed where they are printable, in any language,
// and with control characters and broken UTF-8 escaped as input bytes are,
// so that every message is one line and none drives the terminal: as the
// input, as the output, and as the program's own name.
TEST(HostileInput, FileNamesAreShownSafely) {
    struct name_case {
        std::string name, shown;
    };
    const std::vector<name_case> cases = {
        {"odd name, with spaces.pgm", "odd name, with spaces.pgm"},
        {"-dash.pgm", "-dash.pgm"},
        {"back\\slash.pgm", "back\\slash.pgm"},
        {"n\xc3\xa4me-\xe2\x9c\x93-\xf0\x9f\x96\xbc.pgm", "n\xc3\xa4me-\xe2\x9c\x93-\xf0\x9f\x96\xbc.pgm"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.pgm", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.pgm"},
        {"no\nsuch.pgm", "no\\x0asuch.pgm"},
        {"tab\there.pgm", "tab\\x09here.pgm"},
        {"\x1b[2J\x1b]0;owned\x07.pgm", "\\x1b[2J\\x1b]0;owned\\x07.pgm"},
        {"del\x7f.pgm", "del\\x7f.pgm"},
        // C1 controls and the line separator are valid UTF-8, yet act on a
        // terminal or end a line.
        {"csi\xc2\x9b"
         "2J.pgm",
         "csi\\xc2\\x9b2J.pgm"},
        {"line\xe2\x80\xa8"
         "break.pgm",
         "line\\xe2\\x80\\xa8break.pgm"},
        // Broken UTF-8: a stray continuation byte, a sequence cut short, an
        // overlong '/', a surrogate, a value past U+10FFFF, Latin-1.
        {"\x80lone.pgm", "\\x80lone.pgm"},
        {"cut\xe2\x9c.pgm", "cut\\xe2\\x9c.pgm"},
        {"over\xc0\xaflong.pgm", "over\\xc0\\xaflong.pgm"},
        {"sur\xed\xa0\x80.pgm", "sur\\xed\\xa0\\x80.pgm"},
        {"big\xf4\x90\x80\x80.pgm", "big\\xf4\\x90\\x80\\x80.pgm"},
        {"latin\xe9.pgm", "latin\\xe9.pgm"},
    };
    scratch_dir dir;
    fs::create_directory(dir.path + "/sub");
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.shown);
        dir.file(c.name, "P2 1 2 255\n9\n");
        const std::string given = dir.path + "/./sub/../" + c.name;
        const std::string shown = dir.path + "/./sub/../" + c.shown;
        run_result r = run_in_process(programs::rleconv, {given});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + shown + ": premature end of file in row 2 of 2\n");
        // As the output, and as the program's name (a link, say).
        r = run_in_process(programs::unrle, {"-o", dir.path + "/none/" + c.name}, "", {.argv0 = "/usr/bin/" + c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.shown + ": " + dir.path + "/none/" + c.shown +
                             ": cannot open for writing: No such file or directory\n");
        // As a word of the command line that does not scan.
        r = run_in_process(programs::rleconv, {"--", "a", c.name});
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(r.err.starts_with("rleconv: unexpected argument " + c.shown + "\nusage: rleconv ")) << r.err;
    }
}

// A plain file too short for its header when its raster is checked, that
// grows while it is read: when every row arrives, the image converts as the
// whole file does; when the file still ends early, the row named is the one
// it ends in.
TEST(HostileInput, PlainFileThatGrowsWhileItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library does not mix with the sanitizer's runtime";
#endif
    struct growth_case {
        const char* name;
        std::string more; // what the writer adds
        std::string message;
    };
    const std::vector<growth_case> cases = {
        {"EveryRowArrives", "5 6 7 8\n9 10 11 12\n", ""},
        {"StillShort", "5 6 7 8\n9", "premature end of file in row 3 of 3"},
    };
    for (const growth_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string start = "P2 4 3 255\n1 2 3 4\n";
        const std::string in = dir.file("in.pgm", start), out = dir.path + "/out.rle";
        const run_result r =
            run_child(programs::rleconv, {"-o", out, in}, "", with_growing_file({}, in, dir.file("more", c.more)));
        EXPECT_EQ(read_file(in), start + c.more) << "the file did not grow";
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string grown = read_file(out);
            ASSERT_EQ(run_in_process(programs::rleconv, {"-o", out, in}).status, 0);
            EXPECT_EQ(grown, read_file(out));
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "rleconv: " + in + ": " + c.message + "\n");
        }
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
            run_result clean = run_in_process(programs::rleconv, {alpha}, prefix);
            ASSERT_EQ(clean.status, 0) << clean.err;
            expect_complete_images(clean.out, k);
            for (const auto& [what, bytes] : faults) {
                SCOPED_TRACE(std::to_string(k) + " good images, then " + what + ", " + alpha);
                run_result r = run_in_process(programs::rleconv, {alpha}, prefix + bytes);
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

// The same into a named file.
TEST(NoDataLoss, NamedOutputFileHoldsTheCompleteImages) {
    scratch_dir dir;
    const std::string out = dir.path + "/out.rle";
    const std::string two = "P2 2 1 255\n0 200\n"s + "P6 1 1 255\n\x01\x02\x03"s;
    run_result r = run_in_process(programs::rleconv, {"-o", out}, two + "P3 2 1 255 1 2 3 4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard input: image 3: premature end of file in row 1 of 1\n");
    expect_complete_images(read_file(out), 2);
}

// ---------------------------------------------------------------------------
// Inputs kept from fuzzing, the fuzzers' seeds and hand-made hostile files:
// each converts, or fails with one printable line after the report of the
// images read. For rleconv the report (-v, with and without -a) tells how
// many images were read, and the output must hold exactly the converted
// ones, each of the reported size.

struct hostile_program {
    const program* p;
    std::vector<std::string> dirs; // under tests/data
    std::vector<std::vector<std::string>> option_sets;
};

std::ostream& operator<<(std::ostream& os, const hostile_program& h) {
    return os << h.p->name;
}

bool printable_ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// rleconv's output against its report: the images converted, each of the
// size the report gave it.
void expect_reported_images(const run_result& r, const std::vector<std::string>& lines) {
    std::vector<std::pair<int, int>> sizes;
    std::size_t done = 0;
    for (const std::string& line : lines) {
        int w = 0, h = 0;
        if (std::sscanf(line.c_str(), "Full image: %dx%d", &w, &h) == 2)
            sizes.emplace_back(w, h);
        done += line == "Done -- write eof to RLE data.";
    }
    if (r.status == 0) {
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

class HostileFiles : public testing::TestWithParam<hostile_program> {};

TEST_P(HostileFiles, EachConvertsOrFailsCleanly) {
    const hostile_program& h = GetParam();
    std::vector<std::string> files;
    for (const std::string& dir : h.dirs) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(std::string(TEST_DATA_DIR) + "/" + dir, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    const std::string name = h.p->name;
    for (const std::string& file : files) {
        for (const std::vector<std::string>& options : h.option_sets) {
            SCOPED_TRACE(file + " " + options.front());
            std::vector<std::string> args = options;
            args.push_back(file);
            const run_result r = run_in_process(*h.p, args);
            ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
            ASSERT_TRUE(r.err.empty() || r.err.back() == '\n') << "unterminated line: " << r.err;
            const std::vector<std::string> lines = lines_of(r.err);
            if (r.status == 1) {
                ASSERT_FALSE(lines.empty());
                const std::string& last = lines.back();
                EXPECT_TRUE(last.starts_with(name + ": " + file + ": ") ||
                            last.starts_with(name + ": standard output: "))
                    << last;
                EXPECT_TRUE(printable_ascii(last.substr(last.find(": ", name.size() + 2) + 2))) << last;
            } else {
                EXPECT_EQ(r.err.find(name + ": "), std::string::npos) << r.err;
            }
            if (h.p == &programs::rleconv)
                expect_reported_images(r, lines);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kept, HostileFiles,
    testing::Values(hostile_program{&programs::rleconv, {"hostile", "../../fuzz/corpus/pnm_reader"}, {{"-v"}, {"-va"}}},
                    hostile_program{
                        &programs::unrle,
                        {"hostile-rle", "../../fuzz/corpus/rle_reader", "../../fuzz/regressions/rle_reader"},
                        {{"-v"}}}),
    [](const testing::TestParamInfo<hostile_program>& info) { return std::string(info.param.p->name); });

} // namespace
