// Outputs that fail: a missing directory, a full device, a pipe whose reader
// goes away. The converter reports the output by name and ends with a
// non-zero status; it never hangs and never claims success.
#include "support/rle_decoder.h"
#include "support/run.h"
#include "support/run_closed_pipe.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

using namespace std::string_literals;

namespace {

const std::string one_image = "P5 3 1 255\n\x01\x02\x03"s;

// Enough images that the output is still being written when the reader
// leaves: 300 images of 200 x 200 noise-like grey, about 12 MB of RLE.
std::string many_images() {
    std::string image = "P5 200 200 255\n";
    unsigned v = 1;
    for (int i = 0; i < 200 * 200; ++i) {
        v = v * 1103515245 + 12345;
        image += static_cast<char>(v >> 16);
    }
    std::string stream;
    for (int k = 0; k < 300; ++k)
        stream += image;
    return stream;
}

TEST(BadOutput, MissingDirectoryIsNamedAfterTheInputIsOpened) {
    scratch_dir dir;
    const std::string out = dir.path + "/no-such-dir/out.rle";
    run_result r = run_rleconv({"-o", out}, one_image);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + out + ": cannot open for writing: No such file or directory\n");
    EXPECT_EQ(r.out, "");

    // A bad input named too is reported first: the input is opened first.
    r = run_rleconv({"-o", out, dir.path + "/missing.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + dir.path + "/missing.pgm: cannot open: No such file or directory\n");
}

TEST(BadOutput, FullDeviceIsAWriteError) {
    const std::string full = "write error: No space left on device\n";
    run_result r = run_rleconv({"-o", "/dev/full"}, one_image);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: /dev/full: " + full);

    r = run_rleconv_stdout_to("/dev/full", {"-v"}, one_image + one_image);
    EXPECT_EQ(r.status, 1);
    // The failure shows when the first image is flushed, right after its
    // closing line; the second image is never started.
    EXPECT_EQ(r.err, "Image type: raw pgm format\nFull image: 3x1\nMaxval:     255\n"
                     "Done -- write eof to RLE data.\nrleconv: standard output: " + full);

    // A large image fills the buffer and fails in the middle of its rows.
    r = run_rleconv_stdout_to("/dev/full", {}, many_images());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard output: " + full);

    // Nothing to write: nothing fails.
    r = run_rleconv_stdout_to("/dev/full", {"-h"}, one_image);
    EXPECT_EQ(r.status, 0);
}

TEST(BadOutput, ReaderClosesThePipeEarly) {
    const std::string input = many_images();
    scratch_dir dir;
    const std::string in = dir.path + "/in.pgm";
    write_file(in, input);
    for (std::size_t keep : {std::size_t{0}, std::size_t{100}, std::size_t{200000}}) {
        SCOPED_TRACE("reader keeps " + std::to_string(keep) + " bytes");

        // Default SIGPIPE: the converter dies of it.
        closed_pipe_result p = run_rleconv_into_closed_pipe({in}, keep, false);
        EXPECT_FALSE(p.hung);
        EXPECT_EQ(p.run.status, 128 + SIGPIPE);
        EXPECT_EQ(p.run.err, "");

        // SIGPIPE ignored: the write fails with EPIPE, which is reported.
        p = run_rleconv_into_closed_pipe({in}, keep, true);
        EXPECT_FALSE(p.hung);
        EXPECT_EQ(p.run.status, 1);
        EXPECT_EQ(p.run.err, "rleconv: standard output: write error: Broken pipe\n");
        // What the reader took is the start of a well-formed stream.
        EXPECT_EQ(p.received.size(), keep);
        if (keep > 0) {
            EXPECT_EQ(p.received.substr(0, 2), "\x52\xcc");
        }
    }
}

} // namespace
