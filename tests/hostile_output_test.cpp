// Outputs that fail: a missing directory, a full device, a pipe whose reader
// goes away, standard descriptors closed at the start, a terminal, a signal
// that ends the program mid-write. Both programs report the output by name
// and end with a non-zero status; they never hang and never claim success,
// and a named output file keeps only complete images. What a child's
// process shows (limits, descriptors, terminals, signals) runs as a child;
// the rest in-process.
#include "frame.h"
#include "program.h"
#include "support/fail_calls.h"
#include "support/in_process.h"
#include "support/rle_decoder.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

std::string one_image() {
    return "P5 3 1 255\n\x01\x02\x03"s;
}

// Enough images that the output is still being written when the reader
// leaves: 300 images of 200 x 200 noise-like grey, about 12 MB of RLE.
// Built once, when first asked for.
const std::string& many_images() {
    static const std::string stream = [] {
        std::string image = "P5 200 200 255\n";
        unsigned v = 1;
        for (int i = 0; i < 200 * 200; ++i) {
            v = v * 1103515245 + 12345;
            image += static_cast<char>(v >> 16);
        }
        std::string all;
        for (int k = 0; k < 300; ++k)
            all += image;
        return all;
    }();
    return stream;
}

TEST(BadOutput, MissingDirectoryIsNamedAfterTheInputIsOpened) {
    scratch_dir dir;
    const std::string out = dir.path + "/no-such-dir/out.rle";
    run_result r = run_in_process(programs::rleconv, {"-o", out}, one_image());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + out + ": cannot open for writing: No such file or directory\n");
    EXPECT_EQ(r.out, "");

    // A bad input named too is reported first: the input is opened first.
    r = run_in_process(programs::rleconv, {"-o", out, dir.path + "/missing.pgm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + dir.path + "/missing.pgm: cannot open: No such file or directory\n");
}

TEST(BadOutput, FullDeviceIsAWriteError) {
    const std::string full = "write error: No space left on device\n";
    const in_process_options to_full = {.stdout_path = "/dev/full"};
    run_result r = run_in_process(programs::rleconv, {"-o", "/dev/full"}, one_image());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: /dev/full: " + full);

    r = run_in_process(programs::rleconv, {"-v"}, one_image() + one_image(), to_full);
    EXPECT_EQ(r.status, 1);
    // The failure shows when the first image is flushed, right after its
    // closing line; the second image is never started.
    EXPECT_EQ(r.err, "Image type: raw pgm format\nFull image: 3x1\nMaxval:     255\n"
                     "Done -- write eof to RLE data.\nrleconv: standard output: " +
                         full);

    // A large image fills the buffer and fails in the middle of its rows.
    r = run_in_process(programs::rleconv, {}, many_images(), to_full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: standard output: " + full);

    // Nothing to write: nothing fails.
    r = run_in_process(programs::rleconv, {"-h"}, one_image(), to_full);
    EXPECT_EQ(r.status, 0);
}

// A close that fails is a write error, reported at the end of the run:
// here the output's descriptor is closed underneath it, so that closing the
// stream fails with EBADF.
TEST(BadOutput, CloseThatFailsIsAWriteError) {
    scratch_dir dir;
    static std::string out;
    out = dir.path + "/out";
    char name[] = "rleconv";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    const int status = tool_main(
        "rleconv",
        [](int, char**) {
            FILE* f = tool_open_output(out.c_str());
            EXPECT_EQ(write(fileno(f), "RLE", 3), 3);
            tool_output_complete(f, 3);
            close(fileno(f));
            tool_close_output(f);
            return 0;
        },
        1, argv);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "rleconv: " + out + ": write error: Bad file descriptor\n");
    EXPECT_EQ(read_file(out), "RLE");
}

// A write that fails part way through an image (here at a file-size limit,
// which the program meets as a failed write, not as a fatal signal): a
// named output file is cut back to exactly its complete images, whatever
// the image and the place of the failure. Each program has three inputs of
// one image each, the last writing more than 20000 bytes: rleconv a grey
// row, a small colour image and 200 x 200 grey noise; unrle a grey row, a
// colour image with a background, and 200 x 200 grey noise.
struct cut_back_case {
    const program* p;
    std::vector<std::string> (*images)();
};

std::ostream& operator<<(std::ostream& os, const cut_back_case& c) {
    return os << c.p->name;
}

std::vector<std::string> rleconv_images() {
    return {one_image(), "P6 3 2 255\n" + std::string(18, '\x40'), many_images().substr(0, 15 + 200 * 200)};
}

std::vector<std::string> unrle_images() {
    using namespace rle_file;
    std::string noise = header({.xlen = 200, .ylen = 200}) + background();
    unsigned v = 1;
    for (int y = 0; y < 200; ++y) {
        std::vector<int> row(200);
        for (int& sample : row) {
            v = v * 1103515245 + 12345;
            sample = static_cast<int>(v >> 16) & 0xff;
        }
        if (y > 0)
            noise += skip_lines(1);
        noise += byte_data(row);
    }
    return {header({.xlen = 3}) + background() + byte_data({1, 2, 3}) + end_of_image(),
            header({.xlen = 3, .ylen = 2, .flags = 0, .ncolors = 3}) + background({64, 64, 64}) + end_of_image(),
            noise + end_of_image()};
}

class FailedWrite : public testing::TestWithParam<cut_back_case> {};

TEST_P(FailedWrite, CutsANamedFileBackToItsCompleteImages) {
    const program& p = *GetParam().p;
    const std::vector<std::string> images = GetParam().images();
    scratch_dir dir;
    const std::string out = dir.path + "/out";
    const std::vector<std::string> args = {"-o", out};

    // What each run of whole images writes, with the same command line.
    std::vector<std::string> complete = {""};
    std::string stream;
    for (const std::string& image : images) {
        stream += image;
        run_result r = run_in_process(p, args, stream);
        ASSERT_EQ(r.status, 0) << r.err;
        complete.push_back(read_file(out));
    }
    ASSERT_GT(complete[3].size(), complete[2].size() + 10000);

    const long long two = static_cast<long long>(complete[2].size());
    child_options options;
    for (long long limit : {0ll, 1ll, 20ll, two - 1, two, two + 1, two + 5000, two + 20000}) {
        SCOPED_TRACE("file-size limit " + std::to_string(limit));
        options.file_size_limit = limit;
        run_result r = run_child(p, args, stream, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(p.name) + ": " + out + ": write error: File too large\n");
        std::size_t whole = 0;
        while (whole + 1 < complete.size() && static_cast<long long>(complete[whole + 1].size()) <= limit)
            ++whole;
        const std::string kept = read_file(out);
        EXPECT_EQ(kept.size(), complete[whole].size()) << "expected the first " << whole << " images";
        EXPECT_TRUE(kept == complete[whole]) << "not the first " << whole << " images";
    }

    // Standard output is left as it is, even when it is a regular file.
    options.file_size_limit = two + 5000;
    options.stdout_path = out;
    run_result r = run_child(p, {}, stream, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(p.name) + ": standard output: write error: File too large\n");
    EXPECT_EQ(static_cast<long long>(read_file(out).size()), two + 5000);
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedWrite,
                         testing::Values(cut_back_case{&programs::rleconv, rleconv_images},
                                         cut_back_case{&programs::unrle, unrle_images}),
                         [](const testing::TestParamInfo<cut_back_case>& info) {
                             return std::string(info.param.p->name);
                         });

// A cut-back that fails too is reported with the write error (ftruncate is
// made to fail by a preloaded library); the file is left as the failed
// write left it.
TEST(BadOutput, FailedCutBackIsReported) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime must be the first library loaded";
#endif
    scratch_dir dir;
    const std::string out = dir.path + "/out.rle";
    run_result r = run_in_process(programs::rleconv, {"-o", out}, one_image());
    ASSERT_EQ(r.status, 0) << r.err;
    const long long limit = static_cast<long long>(read_file(out).size()) + 5000;
    child_options options = with_failing_truncate(child_options{}, EIO);
    options.file_size_limit = limit;
    r = run_child(programs::rleconv, {"-o", out}, one_image() + many_images().substr(0, 15 + 200 * 200), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: " + out +
                         ": write error: File too large; cutting the file back to its last "
                         "complete image failed: Input/output error\n");
    EXPECT_EQ(static_cast<long long>(read_file(out).size()), limit);
}

// Started with standard descriptors closed, the program holds their places
// with stand-ins that fail as closed ones would (a write to standard output
// fails with EBADF, and so does a read of standard input), so that no file
// it opens takes their place: report lines and messages never land in the
// output, and the input never becomes standard output. A named output file
// holds exactly what the same run gives with nothing closed.
struct closed_case {
    const char* name;
    std::string closed;            // the descriptors closed: "0", "12", ...
    std::vector<std::string> args; // "{in}" and "{out}" are files; without "{in}", the input is on standard input
    bool bad_input;                // two good images, then a damaged one
    int status;
    std::string err;    // exact standard error
    bool unrle = false; // the images as RLE, read back by unrle
};

std::ostream& operator<<(std::ostream& os, const closed_case& c) {
    return os << c.name;
}

const std::vector<closed_case>& closed_cases() {
    const std::string report = "Image type: raw pgm format\nFull image: 3x1\nMaxval:     255\n";
    const std::string bad_stdout = "rleconv: standard output: write error: Bad file descriptor\n";
    const std::string bad_stdin = "rleconv: standard input: read error: Bad file descriptor\n";
    static const std::vector<closed_case> cases = {
        {"ErrorVerboseToNamedOutput", "2", {"-v", "-o", "{out}"}, false, 0, ""},
        {"ErrorFaultToNamedOutput", "2", {"-o", "{out}"}, true, 1, ""},
        {"ErrorAndOutputNamedInput", "12", {"{in}"}, false, 1, ""},
        {"OutputFromStandardInput", "1", {}, false, 1, bad_stdout},
        {"OutputNamedInput", "1", {"{in}"}, false, 1, bad_stdout},
        {"OutputHeaderOnly", "1", {"-h"}, false, 0, report},
        {"OutputNamedOutput",
         "1",
         {"-v", "-o", "{out}", "{in}"},
         false,
         0,
         report + "Done -- write eof to RLE data.\n" + report + "Done -- write eof to RLE data.\n"},
        {"InputToStandardOutput", "0", {}, false, 1, bad_stdin},
        {"InputToNamedOutput", "0", {"-o", "{out}"}, false, 1, bad_stdin},
        {"InputNamedInput", "0", {"-o", "{out}", "{in}"}, false, 0, ""},
        {"AllThreeNamedFiles", "012", {"-v", "-o", "{out}", "{in}"}, true, 1, ""},
        {"UnrleErrorVerboseToNamedOutput", "2", {"-v", "-o", "{out}"}, true, 1, "", true},
        {"UnrleOutputNamedInput",
         "1",
         {"{in}"},
         false,
         1,
         "unrle: standard output: write error: Bad file descriptor\n",
         true},
        {"UnrleInputToNamedOutput",
         "0",
         {"-o", "{out}"},
         false,
         1,
         "unrle: standard input: read error: Bad file descriptor\n",
         true},
    };
    return cases;
}

class ClosedStandardStreams : public testing::TestWithParam<closed_case> {};

TEST_P(ClosedStandardStreams, NothingTakesTheirPlace) {
    const closed_case& c = GetParam();
    scratch_dir dir;
    const std::string good = one_image() + one_image();
    const std::string in = dir.path + "/in.pgm", out = dir.path + "/out.rle";
    bool names_in = false, names_out = false;
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        names_in = names_in || a == "{in}";
        names_out = names_out || a == "{out}";
        args.push_back(a == "{in}" ? in : a == "{out}" ? out : a);
    }
    const program& p = c.unrle ? programs::unrle : programs::rleconv;
    child_options options;
    if (!names_in)
        options.stdin_path = in;
    std::string good_images = good, bad_image = "P5 3 1 255\n\x01";
    if (c.unrle) {
        good_images = run_in_process(programs::rleconv, {}, good).out;
        bad_image = good_images.substr(0, good_images.size() / 2 - 3);
    }

    // The same command line on the good images, nothing closed.
    write_file(in, good_images);
    const run_result reference = run_in_process(p, args, names_in ? "" : good_images);
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string wanted = names_out ? read_file(out) : reference.out;
    std::remove(out.c_str());

    const std::string input = c.bad_input ? good_images + bad_image : good_images;
    write_file(in, input);
    options.stdin_closed = c.closed.find('0') != std::string::npos;
    options.stdout_closed = c.closed.find('1') != std::string::npos;
    options.stderr_closed = c.closed.find('2') != std::string::npos;
    const run_result r = run_child(p, args, "", options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(in), input) << "the input was changed";
    if (names_out) {
        // Complete images, or none when nothing could be read.
        const bool converted = c.status == 0 || c.bad_input;
        EXPECT_TRUE(read_file(out) == (converted ? wanted : "")) << "the output holds something else";
    }
    if (!options.stdout_closed) {
        EXPECT_TRUE(r.out == (c.status == 0 && !names_out ? wanted : "")) << "standard output holds something else";
    }
}

INSTANTIATE_TEST_SUITE_P(Closed, ClosedStandardStreams, testing::ValuesIn(closed_cases()),
                         [](const testing::TestParamInfo<closed_case>& info) { return std::string(info.param.name); });

TEST(BadOutput, ReaderClosesThePipeEarly) {
    const std::string input = many_images();
    scratch_dir dir;
    const std::string in = dir.path + "/in.pgm";
    write_file(in, input);
    for (std::size_t keep : {std::size_t{0}, std::size_t{100}, std::size_t{200000}}) {
        SCOPED_TRACE("reader keeps " + std::to_string(keep) + " bytes");

        child_options options;
        options.stdin_path = "/dev/null";
        options.stdout_keep = keep;

        // Default SIGPIPE: the converter dies of it.
        run_result r = run_child(programs::rleconv, {in}, "", options);
        EXPECT_EQ(r.status, 128 + SIGPIPE);
        EXPECT_EQ(r.err, "");

        // SIGPIPE ignored: the write fails with EPIPE, which is reported.
        options.ignored_signals = {SIGPIPE};
        r = run_child(programs::rleconv, {in}, "", options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: standard output: write error: Broken pipe\n");
        // What the reader took is the start of a well-formed stream.
        EXPECT_EQ(r.out.size(), keep);
        if (keep > 0) {
            EXPECT_EQ(r.out.substr(0, 2), "\x52\xcc");
        }
    }
}

// ---------------------------------------------------------------------------
// Standard output on a terminal (a pseudo-terminal here): images are
// refused there unless an output is named; what writes no image (the header
// report, help, version, usage) goes on as anywhere else.

// A pseudo-terminal, both ends held open while it lives.
struct pseudo_terminal {
    int master = -1, slave = -1;
    std::string slave_path;
    pseudo_terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave_path = ptsname(master);
        slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~pseudo_terminal() {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;
    // What was written to the terminal so far.
    std::string shown() const {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text;
    }
};

TEST(TerminalOutput, ImagesAreRefusedUnlessAnOutputIsNamed) {
    struct terminal_case {
        const program* p;
        std::vector<std::string> args; // "{out}" is a file
        int status;
        std::string err;   // exact, "{refused}" the refusal ("{refused -o -}" given -o -); the usage or
                           // unrle's report after its start
        std::string shown; // the start of what the terminal shows
    };
    const program& rleconv = programs::rleconv;
    const program& unrle = programs::unrle;
    const std::vector<terminal_case> cases = {
        {&rleconv, {}, 1, "{refused}", ""},
        // Given -o -, the fix is a file name for it.
        {&rleconv, {"-o", "-"}, 1, "{refused -o -}", ""},
        {&rleconv, {"-v", "-a", "-o", "-", "-"}, 1, "{refused -o -}", ""},
        {&rleconv, {"-h"}, 0, "Image type: raw pgm format\nFull image: 3x1\nMaxval:     255\n", ""},
        {&rleconv, {"-o", "{out}"}, 0, "", ""},
        {&rleconv, {"--version"}, 0, "", "rleconv "},
        {&rleconv, {"--help"}, 0, "", "usage: rleconv "},
        {&rleconv, {"-x"}, 255, "rleconv: unknown option -x\n", ""},
        {&unrle, {"-v"}, 1, "{refused}", ""},
        {&unrle, {"-o", "-"}, 1, "{refused -o -}", ""},
        {&unrle, {"-h"}, 0, "Image:      1\nSize:       2x1\n", ""},
    };
    const std::string rle_image =
        rle_file::header({.xlen = 2}) + rle_file::background() + rle_file::byte_data({1, 2}) + rle_file::end_of_image();
    for (const terminal_case& c : cases) {
        std::string joined = c.p->name;
        for (const std::string& a : c.args)
            joined += " " + a;
        SCOPED_TRACE(joined);
        pseudo_terminal terminal;
        ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
        scratch_dir dir;
        const std::string out = dir.path + "/out";
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "{out}" ? out : a);
        child_options options;
        options.stdout_path = terminal.slave_path;
        const run_result r = run_child(*c.p, args, c.p == &unrle ? rle_image : one_image(), options);
        EXPECT_EQ(r.status, c.status);
        const std::string terminal_is = std::string(c.p->name) + ": standard output is a terminal; ";
        const std::string err = c.err == "{refused}"        ? terminal_is + "use -o or a redirection\n"
                                : c.err == "{refused -o -}" ? terminal_is + "give -o a file name or redirect it\n"
                                                            : c.err;
        if (c.status == 255 || (c.p == &unrle && c.status == 0)) { // the usage, or the whole report, follows
            EXPECT_TRUE(r.err.starts_with(err)) << r.err;
        } else {
            EXPECT_EQ(r.err, err);
        }
        const std::string shown = terminal.shown();
        EXPECT_TRUE(shown.starts_with(c.shown)) << shown;
        if (c.shown.empty()) {
            EXPECT_EQ(shown, "");
        }
        if (args.size() == 2 && args[1] == out) {
            rle_decoded d = rle_decode(read_file(out));
            EXPECT_TRUE(d.ok()) << d.error;
            EXPECT_EQ(d.images.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// A signal that ends the program while a large image is written to a named
// file: the file is cut back to its complete images, and the program ends
// by that signal. A signal ignored from the start (as under nohup, or by a
// job a shell starts in the background) stays ignored.

long long size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Whether the child has ended (it is left to be waited for).
bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Stops the child while the file at `path` is longer than `low` and shorter
// than `high`, and stays so once it has stopped; false when the child ended
// first, or kept the file outside those bounds.
bool stop_inside(pid_t pid, const std::string& path, long long low, long long high) {
    for (;;) {
        const long long size = size_of(path);
        if (size > low && size < high)
            break;
        if (size >= high || has_ended(pid))
            return false;
        usleep(100);
    }
    kill(pid, SIGSTOP);
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 || info.si_code != CLD_STOPPED)
        return false;
    const long long size = size_of(path);
    return size > low && size < high;
}

// Each program with a small image, then one large enough that its output
// goes out in many writes: rleconv writes RLE 1 MiB at a time as it
// encodes, unrle its raster 1 MiB at a time.
struct signal_program {
    const program* p;
};

std::ostream& operator<<(std::ostream& os, const signal_program& s) {
    return os << s.p->name;
}

// Every signal another process may send that ends a program, and two that
// are ignored from the start.
struct signal_case {
    int sig;
    bool ignored = false;
};

std::string signal_name(const signal_case& c) {
    std::string name = sigabbrev_np(c.sig) ? sigabbrev_np(c.sig) : std::to_string(c.sig);
    if (c.sig == SIGRTMIN)
        name = "RTMIN";
    else if (c.sig == SIGRTMAX)
        name = "RTMAX";
    return "SIG" + name + (c.ignored ? "Ignored" : "");
}

std::vector<signal_case> signal_cases() {
    std::vector<signal_case> cases;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU,
                    SIGPOLL, SIGPWR})
        cases.push_back({sig});
    cases.push_back({SIGRTMIN});
    cases.push_back({SIGRTMAX});
    cases.push_back({SIGHUP, true});
    cases.push_back({SIGPIPE, true});
    return cases;
}

// The two runs of a program that every signal case is held against: the
// small image alone, and both images whole.
struct signal_fixture {
    scratch_dir dir;
    std::string in = dir.path + "/in", out = dir.path + "/out";
    std::vector<std::string> args;
    std::string complete, whole;
};

const signal_fixture& fixture_for(const program& p) {
    static std::unique_ptr<signal_fixture> made[2];
    std::unique_ptr<signal_fixture>& f = made[&p == &programs::unrle];
    if (f)
        return *f;
    f = std::make_unique<signal_fixture>();
    f->args = {"-o", f->out, f->in};
    const std::string first = "P6 3 2 255\n" + std::string(18, '\x40');
    std::string large = "P6 32767 120 255\n";
    unsigned v = 7;
    for (std::size_t i = 0; i < std::size_t{32767} * 120 * 3; ++i) {
        v = v * 1103515245 + 12345;
        large += static_cast<char>(v >> 16);
    }
    std::string small_input = first, large_input = first + large;
    if (&p == &programs::unrle) {
        small_input = run_in_process(programs::rleconv, {"-a"}, first).out;
        large_input = run_in_process(programs::rleconv, {"-a"}, first + large).out;
    } else {
        f->args.insert(f->args.begin(), "-a");
    }
    write_file(f->in, small_input);
    EXPECT_EQ(run_in_process(p, f->args).status, 0);
    f->complete = read_file(f->out);
    write_file(f->in, large_input);
    EXPECT_EQ(run_in_process(p, f->args).status, 0);
    f->whole = read_file(f->out);
    EXPECT_GT(f->whole.size(), f->complete.size() + (8u << 20));
    return *f;
}

class SignalMidWrite : public testing::TestWithParam<std::tuple<signal_program, signal_case>> {};

TEST_P(SignalMidWrite, NamedOutputIsCutBackToItsCompleteImages) {
    const auto& [program, c] = GetParam();
    const signal_fixture& f = fixture_for(*program.p);
    ASSERT_FALSE(f.whole.empty());
    child_options options;
    if (c.ignored)
        options.ignored_signals = {c.sig};
    // The writer may finish before it is caught inside the image: tries
    // until it is.
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        std::remove(f.out.c_str());
        running_child child(*program.p, f.args, "", options);
        caught = stop_inside(child.pid(), f.out, static_cast<long long>(f.complete.size()),
                             static_cast<long long>(f.whole.size()));
        if (caught)
            kill(child.pid(), c.sig);
        kill(child.pid(), SIGCONT);
        const run_result r = child.finish();
        if (!caught)
            continue;
        EXPECT_EQ(r.err, "");
        const std::string kept = read_file(f.out);
        if (c.ignored) {
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(kept == f.whole) << kept.size() << " bytes, not the whole " << f.whole.size();
        } else {
            EXPECT_EQ(r.status, 128 + c.sig);
            EXPECT_TRUE(kept == f.complete)
                << kept.size() << " bytes, not the " << f.complete.size() << " of the first image";
        }
    }
    EXPECT_TRUE(caught) << "the output was never caught inside the large image";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMidWrite,
                         testing::Combine(testing::Values(signal_program{&programs::rleconv},
                                                          signal_program{&programs::unrle}),
                                          testing::ValuesIn(signal_cases())),
                         [](const testing::TestParamInfo<std::tuple<signal_program, signal_case>>& info) {
                             return std::string(std::get<0>(info.param).p->name) + "_" +
                                    signal_name(std::get<1>(info.param));
                         });

// Under -h an existing output is the user's file, which the run only opens:
// a signal while the program waits for its input leaves it as it was, and
// the program still ends by the signal.
bool holds_open(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error))
        if (std::filesystem::read_symlink(entry.path(), error) == path)
            return true;
    return false;
}

TEST(SignalUnderHeaderOnly, LeavesAnExistingOutputAsItWas) {
    for (const program* p : {&programs::rleconv, &programs::unrle}) {
        SCOPED_TRACE(p->name);
        scratch_dir dir;
        const std::string out = dir.file("keep", "precious");
        int feed[2];
        ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
        child_options options;
        options.stdin_fd = feed[0];
        running_child child(*p, {"-h", "-o", out}, "", options);
        close(feed[0]);
        // The signal comes once the output is open, while the input is awaited.
        bool opened = false;
        for (int waited = 0; waited < 20000 && !(opened = holds_open(child.pid(), out)); ++waited)
            usleep(500);
        EXPECT_TRUE(opened) << "the output was never opened";
        kill(child.pid(), SIGTERM);
        const run_result r = child.finish();
        close(feed[1]);
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(read_file(out), "precious");
    }
}

} // namespace
