// Memory: what a huge header costs before its raster is read, and memory
// that runs out at any allocation of a run.
#include "memory.h"
#include "rle.h"
#include "rleconv/rle.h"
#include "support/fail_calls.h"
#include "support/in_process.h"
#include "support/pam_header.h"
#include "support/prng.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

bool resident(const void* p) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
    unsigned char vec = 0;
    return mincore(start, page, &vec) == 0 && (vec & 1);
}

// A header may promise far more pixels than its file holds. All scanline
// sets of an image are allocated before its first row is read, so that
// allocation must leave the pixel memory untouched: pages are only faulted in
// as rows are filled. Whether a page has been touched is asked of the kernel
// (mincore), so this is a yes-or-no property of the allocation, not a
// measurement.
TEST(HugeHeader, AllocatingTheScanlinesTouchesNoPixelPage) {
    rle_hdr hdr = *rle_hdr_init(nullptr);
    hdr.x_max = hdr.y_max = RLE_MAX_LENGTH - 1;
    hdr.channel_count = 3;
    hdr.alpha = 1;
    std::vector<rle_pixel**> sets(RLE_MAX_LENGTH);
    for (auto& set : sets)
        ASSERT_EQ(rle_row_alloc(&hdr, &set), 0);

    std::size_t touched = 0;
    for (rle_pixel** set : sets)
        for (int c = RLE_ALPHA; c < 3; ++c)
            touched += resident(set[c]) + resident(set[c] + RLE_MAX_LENGTH - 1);
    EXPECT_EQ(touched, 0u);

    // The check can see a touch: fill one row.
    for (int c = RLE_ALPHA; c < 3; ++c)
        for (int x = 0; x < RLE_MAX_LENGTH; ++x)
            sets[100][c][x] = static_cast<rle_pixel>(x);
    EXPECT_TRUE(resident(sets[100][0]));

    for (rle_pixel** set : sets)
        rle_row_free(&hdr, set);
}

// unrle's raster is fresh memory, and a stored background is laid in each
// row only as the data reaches it: 16 bytes that promise 32767 x 32767
// pixels and then fail at their first instruction touch no page of it, on
// the path that decodes in place (grey) as on the one through row buffers.
TEST(HugeHeader, UnrleFailingAtItsFirstInstructionFillsNoRaster) {
    using namespace rle_file;
    struct raster_case {
        const char* name;
        int colours;
        std::vector<int> background;
        int at; // the first instruction's byte
    };
    const std::vector<raster_case> cases = {{"Grey", 1, {9}, 16}, {"Colour", 3, {9, 8, 7}, 18}};
    for (const raster_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rle =
            header({.xlen = RLE_MAX_LENGTH, .ylen = RLE_MAX_LENGTH, .flags = 0, .ncolors = c.colours}) +
            background(c.background) + op(4, 0);
        rlc_rle_reader* r = rlc_rle_reader_new();
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(rlc_rle_reader_set_memory(r, rle.data(), rle.size(), "hostile.rle"), RLC_OK);
        rlc_rle_image image;
        ASSERT_EQ(rlc_rle_reader_next(r, &image), RLC_OK);
        const std::size_t bytes = std::size_t{RLE_MAX_LENGTH} * RLE_MAX_LENGTH * static_cast<std::size_t>(c.colours);
        std::size_t mapped = 0;
        auto* raster = static_cast<unsigned char*>(big_alloc(bytes, true, mapped));
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(rlc_rle_reader_read_image(r, raster, 0, RLC_PIXELS_NATIVE, RLC_READ_ZEROED), RLC_ERR_FORMAT);
        EXPECT_EQ(rlc_rle_reader_message(r),
                  "hostile.rle: unknown opcode 4 (byte 0x04) at byte " + std::to_string(c.at));
        std::size_t touched = 0;
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((bytes + page - 1) / page);
        ASSERT_EQ(mincore(raster, bytes, pages.data()), 0);
        for (unsigned char p : pages)
            touched += p & 1;
        EXPECT_EQ(touched, 0u) << "pages of the raster touched";
        big_free(raster, mapped);
        rlc_rle_reader_free(r);
    }
}

// ---------------------------------------------------------------------------
// Memory that runs out anywhere: the program under test runs with its n-th
// allocation made to fail (tests/fail_calls), for every n the run makes,
// once with that one allocation failing and once with every allocation from
// it on failing. Each run ends with status 0 and the full output (the
// failure hit something the program can do without: a buffer, say), or with
// status 1, one message, and a named output cut back to exactly the images
// completed before the failing one. Never a crash, never an exception that
// reaches the runtime ("terminate called", status 134).

// A stream of images, converted from a named file ("{in}") or standard
// input; the output is a named file ("{out}") or standard output.
struct memory_case {
    const char* name;
    const program* p;
    std::vector<std::string> args;
    std::vector<std::string> (*images)(); // built when the case runs
    bool from_stdin = false;
};

std::ostream& operator<<(std::ostream& os, const memory_case& c) {
    return os << c.name;
}

// Samples that give both runs and literals, different for every seed.
std::string samples(std::size_t n, std::uint64_t seed, unsigned top = 255) {
    prng r{seed};
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(i % 5 < 2 ? top / 3 : r.below(top + 1));
    return s;
}

std::string raw_ppm(int w, int h, std::uint64_t seed) {
    return "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n" + samples(3u * w * h, seed);
}

std::string plain_ppm(int w, int h, std::uint64_t seed) {
    std::string s = "P3\n" + std::to_string(w) + " " + std::to_string(h) + "\n1000\n";
    prng r{seed};
    for (int i = 0; i < 3 * w * h; ++i)
        s += std::to_string(i % 4 == 0 ? 7 : r.below(1001)) + (i % 12 == 11 ? "\n" : " ");
    return s;
}

std::string plain_pbm(int w, int h, std::uint64_t seed) {
    std::string s = "P1 " + std::to_string(w) + " " + std::to_string(h) + "\n";
    prng r{seed};
    for (int i = 0; i < w * h; ++i)
        s += r.below(3) ? '0' : '1';
    return s + "\n";
}

std::string raw_pbm(int w, int h, std::uint64_t seed) {
    return "P4 " + std::to_string(w) + " " + std::to_string(h) + "\n" + samples(((w + 7) / 8) * h, seed);
}

std::string pgm16(int w, int h, std::uint64_t seed) {
    return "P5 " + std::to_string(w) + " " + std::to_string(h) + " 65535\n" + samples(2u * w * h, seed);
}

std::string pam(int w, int h, int depth, int maxval, const std::string& type, std::uint64_t seed) {
    const int bytes = maxval > 255 ? 2 : 1;
    return pam_header(w, h, depth, maxval, type) +
           samples(static_cast<std::size_t>(bytes) * depth * w * h, seed, maxval > 255 ? 255 : maxval);
}

// An RLE image of w x h: each channel of each row half literal, half one
// run; colour channels 1 or 3, alpha or not, a comment, and with `mapped` a
// colour map of three channels (grey indexing colour).
std::string rle_image(int w, int h, int colours, bool with_alpha, bool mapped, std::uint64_t seed) {
    using namespace rle_file;
    fields f{.xlen = w, .ylen = h, .flags = no_background | comments | (with_alpha ? alpha : 0), .ncolors = colours};
    if (mapped) {
        f.ncmap = 3;
        f.cmaplen = 8;
    }
    std::string s = header(f) + background();
    if (mapped)
        for (int e = 0; e < 3 * 256; ++e)
            s += word((e * 77 % 256) << 8);
    s += comment_block({"made=by hand"});
    prng r{seed};
    const int half = w / 2;
    for (int y = 0; y < h; ++y) {
        if (y > 0)
            s += skip_lines(1);
        for (int c = with_alpha ? -1 : 0; c < colours; ++c) {
            s += set_color(c & 0xff);
            std::vector<int> literal;
            for (int x = 0; x < half; ++x)
                literal.push_back(static_cast<int>(r.below(256)));
            for (std::size_t at = 0; at < literal.size(); at += 256)
                s += byte_data({literal.begin() + static_cast<long>(at),
                                literal.begin() + static_cast<long>(std::min(literal.size(), at + 256))});
            if (w > half)
                s += run_data(w - half, static_cast<int>(r.below(256)));
        }
    }
    return s + end_of_image();
}

// Each later image is wider than those before, so that the encoder's
// scratch memory grows in the middle of the stream too.
const std::vector<memory_case>& memory_cases() {
    static const std::vector<memory_case> cases = {
        {"NamedFilesPlainAndBitmapLater",
         &programs::rleconv,
         {"-o", "{out}", "{in}"},
         [] {
             return std::vector<std::string>{raw_ppm(19, 3, 1), plain_ppm(40, 2, 2), raw_pbm(70, 3, 3),
                                             plain_pbm(90, 2, 4)};
         }},
        {"Wide16BitPamWithAlphaVerbose",
         &programs::rleconv,
         {"-v", "-a", "-o", "{out}"},
         [] {
             return std::vector<std::string>{pgm16(9, 2, 5), pam(60, 3, 4, 65535, "RGB_ALPHA", 6),
                                             pam(80, 2, 2, 255, "GRAYSCALE_ALPHA", 7),
                                             pam(100, 2, 1, 1, "BLACKANDWHITE", 8)};
         },
         true},
        {"FakeAlphaToStandardOutput",
         &programs::rleconv,
         {"-a"},
         [] {
             return std::vector<std::string>{plain_pbm(12, 2, 9), raw_ppm(50, 4, 10), pgm16(120, 2, 11)};
         },
         true},
        // Over 8 MiB of planes in few rows: the pixels are mapped apart
        // from the heap.
        {"LargeImageInMappedBlocks",
         &programs::rleconv,
         {"-a", "-o", "{out}", "{in}"},
         [] {
             return std::vector<std::string>{raw_pbm(30, 2, 12), raw_ppm(32767, 65, 13), raw_ppm(40, 2, 14)};
         }},
        // unrle: a colour map, alpha, and an image over 8 MiB, mapped apart.
        {"UnrleNamedFilesVerbose",
         &programs::unrle,
         {"-v", "-o", "{out}", "{in}"},
         [] {
             return std::vector<std::string>{rle_image(20, 3, 1, false, false, 15),
                                             rle_image(300, 2, 1, true, true, 16),
                                             rle_image(70, 4, 3, true, false, 17)};
         }},
        {"UnrleLargeImageToStandardOutput",
         &programs::unrle,
         {},
         [] {
             return std::vector<std::string>{rle_image(9, 2, 3, false, false, 18),
                                             rle_image(32767, 65, 3, true, false, 19),
                                             rle_image(5, 1, 1, false, false, 20)};
         },
         true},
    };
    return cases;
}

// The image a message names ("...: image 3: ..."), or 1 when it names none.
std::size_t image_named(const std::string& message) {
    const std::size_t at = message.find(": image ");
    return at == std::string::npos ? 1 : std::stoul(message.substr(at + 8));
}

// A case's stream run through the program under test, in a scratch
// directory, always with the same command line (the history comment holds
// it). The constructor converts every prefix of the stream first, to know
// what a run that fails must leave.
class stream_runs {
  public:
    explicit stream_runs(const memory_case& c) : case_(c) {
        for (const std::string& a : c.args) {
            named_out_ = named_out_ || a == "{out}";
            args_.push_back(a == "{in}" ? in_ : a == "{out}" ? out_ : a);
        }
        const std::vector<std::string> images = c.images();
        for (std::size_t k = 0; k <= images.size(); ++k) {
            run_result r;
            outs_.push_back(run(std::nullopt, r));
            errs_.push_back(r.err);
            ok_ = ok_ && r.status == 0;
            if (k < images.size())
                stream_ += images[k];
        }
    }

    const std::string& scratch() const { return dir_.path; }
    const std::string& in() const { return in_; }
    const std::string& out() const { return out_; }
    bool names_out() const { return named_out_; }
    // Every prefix of the stream converted without a fault.
    bool prefixes_converted() const { return ok_; }

    // Runs the stream (in the constructor, the images added so far) as a
    // child with `options`, or without them in-process; returns what the
    // run wrote: its named output or its standard output.
    std::string run(const std::optional<child_options>& options, run_result& r) {
        std::remove(out_.c_str());
        if (written_ != stream_.size()) {
            write_file(in_, stream_);
            written_ = stream_.size();
        }
        const std::string input = case_.from_stdin ? stream_ : "";
        r = options ? run_child(*case_.p, args_, input, *options) : run_in_process(*case_.p, args_, input);
        return named_out_ ? read_file(out_) : r.out;
    }

    // A run of the whole stream either succeeded as the run without faults
    // did, or failed with status 1 and one message after the report lines
    // of the images it read, and left exactly the images before the one
    // the message names. `message` receives the message.
    testing::AssertionResult ended_cleanly(const run_result& r, const std::string& got, std::string& message) const {
        message.clear();
        if (r.status == 0) {
            if (r.err != errs_.back())
                return testing::AssertionFailure() << "succeeded with another report:\n" << r.err;
            if (got != outs_.back())
                return testing::AssertionFailure() << "succeeded with another output";
            return testing::AssertionSuccess();
        }
        if (r.status != 1 || r.hung)
            return testing::AssertionFailure() << "status " << r.status << "\n" << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        message = lines.empty() ? "" : lines.back();
        if (!message.starts_with(std::string(case_.p->name) + ": ") || !r.err.ends_with(message + "\n"))
            return testing::AssertionFailure() << "no message at the end:\n" << r.err;
        const std::string report = r.err.substr(0, r.err.size() - message.size() - 1);
        const std::size_t done = image_named(message) - 1;
        if (done >= outs_.size())
            return testing::AssertionFailure() << "no such image: " << message;
        if (!errs_.back().starts_with(report) || !report.starts_with(errs_[done]))
            return testing::AssertionFailure() << "not the report of " << done << " images, then one message:\n"
                                               << r.err;
        if (got != outs_[done])
            return testing::AssertionFailure() << message << "\nleft " << got.size() << " bytes, not the "
                                               << outs_[done].size() << " of the " << done << " images before";
        return testing::AssertionSuccess();
    }

  private:
    const memory_case& case_;
    scratch_dir dir_;
    std::string in_ = dir_.path + "/in.pnm", out_ = dir_.path + "/out.rle";
    std::vector<std::string> args_;
    bool named_out_ = false, ok_ = true;
    std::string stream_;
    std::size_t written_ = SIZE_MAX; // the bytes of stream_ in the input file
    std::vector<std::string> outs_, errs_;
};

class MemoryRunsOut : public testing::TestWithParam<memory_case> {};

TEST_P(MemoryRunsOut, AtEveryAllocation) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const memory_case& c = GetParam();
    stream_runs runs(c);
    ASSERT_TRUE(runs.prefixes_converted());
    const std::string count = runs.scratch() + "/count";
    run_result r;
    std::string message;
    const std::string got = runs.run(with_failing_allocation({}, 0, false, count), r);
    ASSERT_TRUE(runs.ended_cleanly(r, got, message));
    ASSERT_EQ(r.status, 0);
    const unsigned long allocations = allocation_count(count);
    ASSERT_GT(allocations, 10u) << "the allocations are not counted";

    std::set<std::string> messages;
    for (bool from_on : {false, true}) {
        for (unsigned long n = 1; n <= allocations; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations) +
                         (from_on ? " and all after it" : "") + " fails");
            const std::string got = runs.run(with_failing_allocation({}, n, from_on), r);
            ASSERT_TRUE(runs.ended_cleanly(r, got, message));
            if (!message.empty())
                messages.insert(message);
        }
    }
    // Every place that takes memory was made to fail.
    // The input's buffer is taken before the first image: the input is named.
    std::vector<std::string> sites = {"out of memory for the command line", "image with", "image 2: ", "image 3: ",
                                      (c.from_stdin ? "standard input" : runs.in()) +
                                          ": out of memory for the input's buffer"};
    if (c.p == &programs::unrle) {
        for (const char* site :
             {"out of memory for the header of the image", "out of memory for the rows of the image"})
            sites.push_back(site);
    } else {
        for (const char* site : {"out of memory for the input's record", "out of memory for the history comment",
                                 "out of memory for the RLE header", "out of memory for the row encoder's scratch"})
            sites.push_back(site);
    }
    const std::vector<std::string> images = c.images();
    // A row buffer is taken for plain images, and for wide ones of several
    // samples; other raw rows are converted where they lie in the input.
    const auto takes_a_row = [](const std::string& i) {
        return i.starts_with("P1") || i.starts_with("P2") || i.starts_with("P3") ||
               (i.starts_with("P7") && i.find("MAXVAL 65535") != std::string::npos &&
                i.find("DEPTH 1\n") == std::string::npos);
    };
    if (c.p == &programs::rleconv && std::any_of(images.begin(), images.end(), takes_a_row))
        sites.push_back("out of memory for a row of");
    if (std::any_of(images.begin(), images.end(), [](const std::string& i) { return i.starts_with("P7"); }))
        sites.push_back("out of memory for the PAM header");
    if (!c.from_stdin)
        sites.push_back(runs.in() + ": cannot open: Cannot allocate memory");
    if (runs.names_out()) {
        sites.push_back("out of memory for the output's record");
        sites.push_back(runs.out() + ": cannot open for writing: Cannot allocate memory");
    }
    std::string all;
    for (const std::string& m : messages)
        all += m + "\n";
    for (const std::string& site : sites)
        EXPECT_NE(all.find(site), std::string::npos) << site << " never failed; messages seen:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Streams, MemoryRunsOut, testing::ValuesIn(memory_cases()),
                         [](const testing::TestParamInfo<memory_case>& info) { return std::string(info.param.name); });

// Under -h an existing output is only opened: memory that runs out at any
// allocation of the run, before the output is opened or after, leaves it as
// it was.
TEST(MemoryRunsOutUnderHeaderOnly, AnExistingOutputIsLeftAsItWas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by a preloaded one";
#endif
    const std::string image = raw_ppm(5, 2, 21);
    for (const program* p : {&programs::rleconv, &programs::unrle}) {
        SCOPED_TRACE(p->name);
        scratch_dir dir;
        const std::string out = dir.path + "/keep";
        child_options options;
        options.stdin_path =
            dir.file("in", p == &programs::unrle ? run_in_process(programs::rleconv, {}, image).out : image + image);
        const std::string count = dir.path + "/count";
        write_file(out, "precious");
        ASSERT_EQ(run_child(*p, {"-h", "-o", out}, "", with_failing_allocation(options, 0, false, count)).status, 0);
        const unsigned long allocations = allocation_count(count);
        ASSERT_GT(allocations, 5u) << "the allocations are not counted";
        for (bool from_on : {false, true}) {
            for (unsigned long n = 1; n <= allocations; ++n) {
                SCOPED_TRACE("allocation " + std::to_string(n) + (from_on ? " and all after it" : "") + " fails");
                write_file(out, "precious");
                const run_result r = run_child(*p, {"-h", "-o", out}, "", with_failing_allocation(options, n, from_on));
                EXPECT_TRUE(r.status == 0 || (r.status == 1 && lines_of(r.err).back().starts_with(p->name)))
                    << r.status << " " << r.err;
                EXPECT_EQ(read_file(out), "precious");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The same under real address-space limits (RLIMIT_AS), raised step by step
// from the least at which the program starts to the least at which it
// converts the stream: memory runs out wherever it runs out, in the C
// library and the C++ runtime too, not only where an allocation is counted.

std::vector<memory_case> limit_cases() {
    return {
        {"WideGreyImage",
         &programs::rleconv,
         {"-o", "{out}", "{in}"},
         [] { return std::vector<std::string>{"P5\n32767 4\n255\n" + samples(32767 * 4, 15, 255)}; }},
        memory_cases()[0],
        memory_cases()[1],
    };
}

constexpr long long limit_step = 32 << 10;

// The dynamic loader gives up before the program runs: it cannot map the
// libraries, or the first thread's storage.
bool loader_failed(const run_result& r) {
    return r.status == 127 && (r.err.find("error while loading shared libraries") != std::string::npos ||
                               r.err.find("cannot allocate TLS data structures") != std::string::npos);
}

// The least limit, in steps, at which `--version` gets past the dynamic
// loader.
long long least_limit() {
    child_options options;
    for (long long limit = 1 << 20; limit < 256ll << 20; limit += limit_step) {
        options.memory_limit = limit;
        if (!loader_failed(run_child(programs::rleconv, {"--version"}, "", options)))
            return limit;
    }
    return -1;
}

// Runs the case under limits from `least` up, until it has been converted
// under a few limits in a row.
void expect_every_limit_ends_cleanly(const memory_case& c, long long least) {
    stream_runs runs(c);
    ASSERT_TRUE(runs.prefixes_converted());
    ASSERT_GT(least, 0);
    int converted = 0;
    std::string message;
    for (long long limit = least; converted < 4; limit += limit_step) {
        ASSERT_LT(limit, least + (256ll << 20)) << "never converted";
        SCOPED_TRACE("address space limited to " + std::to_string(limit >> 10) + " KiB");
        child_options options;
        options.memory_limit = limit;
        run_result r;
        const std::string got = runs.run(options, r);
        ASSERT_TRUE(runs.ended_cleanly(r, got, message));
        converted = r.status == 0 ? converted + 1 : 0;
    }
}

class MemoryLimit : public testing::TestWithParam<memory_case> {};

// From the least limit the dynamic loader needs on: between it and the least
// at which the C++ runtime gets the reserve it throws its exceptions from
// (allocated before main), the first allocation that fails cannot even make
// its exception; that too must end with one line, not in terminate.
TEST_P(MemoryLimit, EveryLimitFromWhereTheLoaderGetsThroughEndsCleanly) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
#endif
    expect_every_limit_ends_cleanly(GetParam(), least_limit());
}

INSTANTIATE_TEST_SUITE_P(Streams, MemoryLimit, testing::ValuesIn(limit_cases()),
                         [](const testing::TestParamInfo<memory_case>& info) { return std::string(info.param.name); });

} // namespace
