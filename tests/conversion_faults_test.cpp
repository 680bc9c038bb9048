// Faults met in the middle of a conversion, from the outside: an image too
// large for the format, an output that cannot be written, a raster that ends
// early. Each ends with a message and a non-zero status, and every image
// before the failing one is complete in the output, with nothing of the
// failing one after it.
#include "support/in_process.h"
#include "support/rle_decoder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// A raw PGM of the given size, samples cycling through 0..250 so that rows
// need both ByteData and RunData.
std::string raw_pgm(int width, int height) {
    std::string s = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    s.reserve(s.size() + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (long i = 0; i < static_cast<long>(width) * height; ++i)
        s += static_cast<char>(i % 7 < 4 ? 9 : i * 13 % 251);
    return s;
}

std::string small_ppm() {
    return "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n1 2 3  4 5 6  7 8 9\n";
}
std::string small_pgm() {
    return "P2 4 2 15\n0 1 2 3\n15 15 15 15\n";
}

// The last line on standard error is the program's message (report lines
// under -v may come before it).
bool is_message(const std::string& err) {
    if (err.empty() || err.back() != '\n')
        return false;
    std::size_t start = err.rfind('\n', err.size() - 2);
    start = start == std::string::npos ? 0 : start + 1;
    return err.compare(start, 9, "rleconv: ") == 0;
}

// Converting `good` alone and then `good` followed by `bad`, with the same
// command line: the second run fails after writing exactly what the first
// wrote.
void expect_stops_after(const std::string& good, const std::string& bad, const std::vector<std::string>& args,
                        const std::string& what) {
    run_result alone = run_in_process(programs::rleconv, args, good);
    ASSERT_EQ(alone.status, 0) << alone.err;
    rle_decoded first = rle_decode(alone.out);
    ASSERT_TRUE(first.ok()) << first.error;

    run_result r = run_in_process(programs::rleconv, args, good + bad);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(is_message(r.err)) << r.err;
    EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == alone.out) << "output of " << r.out.size() << " bytes, expected the " << alone.out.size()
                                    << " of the earlier images";
    rle_decoded d = rle_decode(r.out);
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images.size(), first.images.size());
}

// Wider or taller than 32767: rejected before a byte of that image goes out,
// though the raster is all there. 65536 and 70000 would wrap in 16 bits.
TEST(ConversionFaults, ImageLargerThanTheFormatRejectedBeforeItsFirstByte) {
    struct big {
        int width, height;
    };
    for (big b : {big{32768, 1}, big{1, 32768}, big{40000, 2}, big{70000, 1}, big{1, 65536}}) {
        SCOPED_TRACE(std::to_string(b.width) + "x" + std::to_string(b.height));
        const std::string image = raw_pgm(b.width, b.height);
        expect_stops_after(small_ppm(), image, {"-a"}, "32767");
        expect_stops_after(small_ppm() + small_pgm(), image, {}, "32767");
        // As the first image: nothing at all is written.
        expect_stops_after("", image, {}, "32767");
    }
    // Plain and bitmap forms too, with no raster at all: the size alone is enough.
    expect_stops_after(small_pgm(), "P1\n32768 1\n", {}, "32767");
    expect_stops_after(small_pgm(), "P3\n2 40000\n65535\n", {}, "32767");
}

TEST(ConversionFaults, LargestImageTheFormatHoldsIsConverted) {
    for (auto [w, h] : {std::pair{32767, 1}, std::pair{1, 32767}, std::pair{32767, 2}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::string image = raw_pgm(w, h);
        run_result r = run_in_process(programs::rleconv, {"-a"}, image);
        ASSERT_EQ(r.status, 0) << r.err;
        rle_decoded d = rle_decode(r.out);
        ASSERT_TRUE(d.ok()) << d.error;
        ASSERT_EQ(d.images.size(), 1u);
        EXPECT_EQ(d.images[0].width, w);
        EXPECT_EQ(d.images[0].height, h);
        // Spot checks of the pixels: first and last of the file.
        const std::size_t header = image.size() - static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        EXPECT_EQ(d.images[0].at(0, 0, h - 1), static_cast<std::uint8_t>(image[header]));
        EXPECT_EQ(d.images[0].at(0, w - 1, 0), static_cast<std::uint8_t>(image.back()));
    }
}

// A raster that ends early, or a damaged one, in the second image.
TEST(ConversionFaults, ShortOrDamagedSecondImageLeavesTheFirstComplete) {
    const std::string pgm = raw_pgm(300, 4);
    struct bad {
        const char* what;
        std::string image;
    };
    const bad cases[] = {
        {"raw PGM ends inside a row", pgm.substr(0, pgm.size() - 150)},
        {"raw PGM ends after its header", pgm.substr(0, pgm.size() - 1200)},
        {"raw PGM ends one byte short", pgm.substr(0, pgm.size() - 1)},
        {"plain PPM ends early", "P3 2 2 255\n1 2 3 4 5 6\n7 8"},
        {"plain PGM with a sample above maxval", "P2 2 2 15\n1 2\n3 16\n"},
        {"raw PBM ends early", std::string("P4 9 3\n\xff\x80\x00", 10)},
        {"raw 16-bit PPM ends inside a sample", std::string("P6 1 1 65535\n\x01\x02\x03\x04\x05", 18)},
        {"header ends early", "P5 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_stops_after(small_ppm(), c.image, {}, "");
        expect_stops_after(small_pgm() + small_ppm(), c.image, {"-a", "-v"}, "");
    }
}

TEST(ConversionFaults, MessageNamesTheInputFile) {
    const scratch_dir scratch;
    const std::string& dir = scratch.path;
    const std::string in = dir + "/two.pnm";
    write_file(in, small_ppm() + "P5 4 4 255\nab");
    run_result r = run_in_process(programs::rleconv, {in});
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(is_message(r.err)) << r.err;
    EXPECT_NE(r.err.find(in), std::string::npos) << r.err;
    rle_decoded d = rle_decode(r.out);
    EXPECT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images.size(), 1u);
}

// An image whose pixels cannot all be held: read from a stream, the message
// names the input and the image's size. From a regular file too short for
// the raster the header promises, the short file is the fault, found before
// any memory is asked for. Address space is limited in the child; under
// AddressSanitizer, which reserves far more than any such limit, this cannot
// run.
TEST(ConversionFaults, OutOfMemoryNamesTheInputAndTheImage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    struct oom_case {
        std::vector<std::string> args;
        std::string before, image;
        std::string message;    // read from standard input
        std::string short_file; // read from a regular file
    };
    const oom_case cases[] = {
        {{"-a"},
         "",
         "P6 30000 30000 255\n",
         "out of memory for a 30000x30000 image with 4 channels",
         "premature end of file in row 1 of 30000"},
        {{},
         small_pgm(),
         "P5 20000 20000 255\n",
         "image 2: out of memory for a 20000x20000 image with 1 channel",
         "image 2: premature end of file in row 1 of 20000"},
        {{},
         "",
         "P3 20000 20000 255\n1 2 3\n",
         "out of memory for a 20000x20000 image with 3 channels",
         "premature end of file in row 1 of 20000"},
    };
    for (const oom_case& c : cases) {
        SCOPED_TRACE(c.message);
        const scratch_dir scratch;
        const std::string in = scratch.file("big.pnm", c.before + c.image);
        child_options options;
        options.memory_limit = 256ll << 20;
        std::vector<std::string> args = c.args;
        run_result r = run_child(programs::rleconv, args, c.before + c.image, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: standard input: " + c.message + "\n");
        rle_decoded d = rle_decode(r.out);
        EXPECT_TRUE(d.ok()) << d.error;
        EXPECT_EQ(d.images.size(), c.before.empty() ? 0u : 1u);

        args.push_back(in);
        r = run_child(programs::rleconv, args, "", options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + in + ": " + c.short_file + "\n");
        d = rle_decode(r.out);
        EXPECT_TRUE(d.ok()) << d.error;
        EXPECT_EQ(d.images.size(), c.before.empty() ? 0u : 1u);

        // The same file as standard input is a regular file too.
        options.stdin_path = in;
        r = run_child(programs::rleconv, c.args, "", options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: standard input: " + c.short_file + "\n");
    }
}

// Writes that fail: small outputs fail when the image is flushed, large ones
// while it is written; either way the run must not claim success.
TEST(ConversionFaults, WriteFailureToDevFull) {
    if (!file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string inputs[] = {small_pgm(), small_ppm() + small_pgm(), raw_pgm(1000, 200)};
    for (const auto& input : inputs) {
        SCOPED_TRACE(std::to_string(input.size()) + " input bytes");
        run_result r = run_in_process(programs::rleconv, {"-o", "/dev/full"}, input);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(is_message(r.err)) << r.err;
        EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");

        r = run_in_process(programs::rleconv, {"-a"}, input, {.stdout_path = "/dev/full"});
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(is_message(r.err)) << r.err;
        EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
    }
}

} // namespace
