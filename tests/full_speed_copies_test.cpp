// Where large reads and writes put their bytes: on some processors the
// kernel copies at a quarter of its speed when the destination lies 1 to 31
// bytes past the source modulo 64, so both programs keep every byte of
// their input and output buffers at the place, modulo 64, where it lies in
// the file or pipe, and unrle its raster at a place the kernel copies from
// at full speed. The calls are checked by the test library
// (tests/fail_calls) in a child, whatever offset the stream starts at and
// whatever offsets short reads leave.
#include "support/fail_calls.h"
#include "support/in_process.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string noise_ppm(int w, int h) {
    std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    unsigned v = 1;
    for (int i = 0; i < 3 * w * h; ++i) {
        v = v * 1103515245 + 12345;
        s += static_cast<char>(i % 7 < 3 ? 40 : v >> 16);
    }
    return s;
}

struct place_case {
    const char* name;
    const program* p;
    bool stdin_pipe;    // else a file opened at an odd offset
    std::size_t piece;  // a pipe fed this many bytes at a time (0: whole)
    bool stdout_pipe;   // else a named file
    bool stdout_append; // standard output a file appended to
};

std::ostream& operator<<(std::ostream& os, const place_case& c) {
    return os << c.name;
}

class FullSpeedCopies : public testing::TestWithParam<place_case> {};

TEST_P(FullSpeedCopies, EveryLargeReadAndWriteKeepsItsPlace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a preloaded library does not mix with the sanitizer's runtime";
#endif
    const place_case& c = GetParam();
    const std::string image = noise_ppm(1500, 400);
    const std::string input = c.p == &programs::unrle ? run_in_process(programs::rleconv, {}, image).out : image;
    scratch_dir dir;
    const std::string counts = dir.path + "/places", out = dir.path + "/out";
    child_options options = with_places_checked({}, counts);
    std::vector<std::string> args;
    int in_fd = -1;
    if (!c.stdin_pipe) {
        // Seven bytes before the stream: it starts at an odd offset.
        in_fd = open(dir.file("in", "junk..." + input).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(in_fd, 0);
        ASSERT_EQ(lseek(in_fd, 7, SEEK_SET), 7);
        options.stdin_fd = in_fd;
    }
    if (c.stdout_append) {
        write_file(out, "three");
        options.stdout_path = out;
        options.stdout_append = true;
    } else if (!c.stdout_pipe) {
        args = {"-o", out};
    }
    run_result r;
    if (c.stdin_pipe && c.piece > 0) {
        // Short reads of odd lengths, each at the place the last one left.
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        options.stdin_fd = feed[0];
        running_child child(*c.p, args, "", options);
        close(feed[0]);
        for (std::size_t at = 0; at < input.size(); at += c.piece)
            ASSERT_GT(write(feed[1], input.data() + at, std::min(c.piece, input.size() - at)), 0);
        close(feed[1]);
        r = child.finish();
    } else {
        r = run_child(*c.p, args, c.stdin_pipe ? input : "", options);
    }
    if (in_fd >= 0)
        close(in_fd);
    ASSERT_EQ(r.status, 0) << r.err;
    const place_counts places = places_of(counts);
    EXPECT_GT(places.checked, 4u);
    EXPECT_EQ(places.missed, 0u) << "of " << places.checked;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FullSpeedCopies,
    testing::Values(place_case{"RleconvFileAtAnOddOffsetToAFile", &programs::rleconv, false, 0, false, false},
                    place_case{"RleconvPipeToAPipe", &programs::rleconv, true, 0, true, false},
                    place_case{"RleconvPipeInOddPiecesToAnAppendedFile", &programs::rleconv, true, 4099, false, true},
                    place_case{"UnrleFileAtAnOddOffsetToAFile", &programs::unrle, false, 0, false, false},
                    place_case{"UnrlePipeInOddPiecesToAPipe", &programs::unrle, true, 5003, true, false},
                    place_case{"UnrleFileToAnAppendedFile", &programs::unrle, false, 0, false, true}),
    [](const testing::TestParamInfo<place_case>& info) { return std::string(info.param.name); });

} // namespace
