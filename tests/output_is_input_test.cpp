// The output never destroys the input: whatever names the input file as the
// output (its own path spelled another way, a symbolic or hard link, a
// redirection of standard input or output), the run stops before the output
// is opened, and the input keeps every byte. The same holds for the input's
// own pipe or FIFO, which the program would otherwise wait on for ever; two
// different pipes, sockets and devices are never the same file. Both
// programs, rleconv and unrle, are held to this table.
#include "support/rle_decoder.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

std::string two_images() {
    return "P6 2 1 255\n\x00\x80\xff\x01\x02\x03"s + "P2 3 2 15\n0 1 2\n13 14 15\n";
}

std::string two_rle_images() {
    using namespace rle_file;
    return header({.xlen = 2}) + background() + byte_data({1, 2}) + end_of_image() +
           header({.flags = 0, .ncolors = 3}) + background({7, 8, 9}) + end_of_image();
}

// Each program with an input of two images and a check of its output.
struct program_case {
    const program* p;
    std::string (*input)();
    void (*expect_converted)(const std::string& output);
};

std::ostream& operator<<(std::ostream& os, const program_case& p) {
    return os << p.p->name;
}

const program_case program_cases[] = {
    {&programs::rleconv, two_images,
     [](const std::string& output) {
         rle_decoded d = rle_decode(output);
         EXPECT_TRUE(d.ok()) << d.error;
         EXPECT_EQ(d.images.size(), 2u);
     }},
    {&programs::unrle, two_rle_images,
     [](const std::string& output) { EXPECT_EQ(output, "P5\n2 1\n255\n\x01\x02"s + "P6\n1 1\n255\n\x07\x08\x09"); }},
};

// In a scratch directory: in.ppm, a symbolic link and a hard link to it, a
// FIFO (ff), and a directory beside them. "{dir}" and "{in}" in arguments
// and paths stand for the directory and the input's absolute path.
struct same_file_case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_path;     // standard input from this file; empty: a pipe
    std::string stdout_path;    // standard output appended to this file; empty: a pipe
    bool relative = false;      // run inside the scratch directory
    std::string shown;          // the output as the message names it; empty: the run must succeed
    std::string converted = ""; // where a successful run's two images are: a file, "pipe", "fifo", or ""
                                // (a device)
    bool fifo_held = false;     // the test holds the FIFO open at both ends, as a shell's redirection to
                                // or from it needs another end open before the program starts
};

std::ostream& operator<<(std::ostream& os, const same_file_case& c) {
    return os << c.name;
}

const std::vector<same_file_case>& cases() {
    static const std::vector<same_file_case> all = {
        // Refused: the output is the input.
        {"SamePath", {"-o", "{in}", "{in}"}, "", "", false, "{in}"},
        {"DotSlashPath", {"-o", "./in.ppm", "in.ppm"}, "", "", true, "./in.ppm"},
        {"AbsoluteAndRelativePath", {"-o", "{in}", "in.ppm"}, "", "", true, "{in}"},
        {"PathThroughDotDot", {"-o", "{dir}/sub/../in.ppm", "{in}"}, "", "", false, "{dir}/sub/../in.ppm"},
        {"SymbolicLinkAsOutput", {"-o", "{dir}/link.ppm", "{in}"}, "", "", false, "{dir}/link.ppm"},
        {"HardLinkAsOutput", {"-o", "{dir}/hard.ppm", "{in}"}, "", "", false, "{dir}/hard.ppm"},
        {"SymbolicLinkAsInput", {"-o", "{in}", "{dir}/link.ppm"}, "", "", false, "{in}"},
        {"StandardInputIsTheOutput", {"-o", "{in}"}, "{in}", "", false, "{in}"},
        {"StandardInputAsDashIsTheOutput", {"-o", "{dir}/hard.ppm", "-"}, "{in}", "", false, "{dir}/hard.ppm"},
        {"StandardOutputAppendsToTheInput", {"{in}"}, "", "{in}", false, "standard output"},
        {"BothStandardStreamsAreTheInput", {"-o", "-"}, "{in}", "{in}", false, "standard output"},
        {"DevStdoutIsTheInput", {"-o", "/dev/stdout", "{dir}/link.ppm"}, "", "{in}", false, "/dev/stdout"},
        {"HeaderOnlyStillRefused", {"-h", "-o", "{in}", "{in}"}, "", "", false, "{in}"},
        // Refused: the output is the input's own pipe or FIFO.
        {"DevStdinIsTheInputPipe", {"-o", "/dev/stdin"}, "", "", false, "/dev/stdin"},
        {"ProcFdIsTheInputPipe", {"-o", "/proc/self/fd/0", "-"}, "", "", false, "/proc/self/fd/0"},
        {"FifoNamedTwice", {"-o", "{dir}/ff", "{dir}/ff"}, "", "", false, "{dir}/ff"},
        {"FifoNamedTwiceHeaderOnly", {"-h", "-o", "ff", "{dir}/ff"}, "", "", true, "ff"},
        {"FifoAsStandardInputAndOutput", {"-o", "{dir}/ff"}, "{dir}/ff", "", false, "{dir}/ff", "", true},
        {"StandardOutputIsTheInputFifo", {"{dir}/ff"}, "", "{dir}/ff", false, "standard output", "", true},
        {"BothStandardStreamsAreTheFifo", {}, "{dir}/ff", "{dir}/ff", false, "standard output", "", true},
        // Allowed: different files, pipes and devices.
        {"PipeToPipe", {}, "", "", false, "", "pipe"},
        {"PipeToAFifo", {"-o", "{dir}/ff"}, "", "", false, "", "fifo", true},
        {"PipeToAFifoAsStandardOutput", {}, "", "{dir}/ff", false, "", "fifo", true},
        {"FileToPipe", {"{in}"}, "", "", false, "", "pipe"},
        {"FileToAnotherFile", {"-o", "{dir}/out.rle", "{in}"}, "", "", false, "", "{dir}/out.rle"},
        {"StandardInputToAnotherFile", {"-o", "{dir}/out.rle"}, "{in}", "", false, "", "{dir}/out.rle"},
        {"StandardOutputToAnotherFile", {"{in}"}, "", "{dir}/out.rle", false, "", "{dir}/out.rle"},
        {"DevNullAsOutput", {"-o", "/dev/null", "{in}"}, "", "", false, ""},
        {"DevNullAsInputAndOutput", {"-o", "/dev/null"}, "/dev/null", "/dev/null", false, ""},
        {"DevNullBothStandardStreams", {}, "/dev/null", "/dev/null", false, ""},
    };
    return all;
}

class OutputIsInput : public testing::TestWithParam<std::tuple<program_case, same_file_case>> {};

TEST_P(OutputIsInput, RefusedBeforeAnythingIsWrittenAndTheInputIsKept) {
    const auto& [program, c] = GetParam();
    const std::string input = program.input();
    scratch_dir scratch;
    const std::string in = scratch.file("in.ppm", input);
    fs::create_symlink(in, scratch.path + "/link.ppm");
    fs::create_hard_link(in, scratch.path + "/hard.ppm");
    fs::create_directory(scratch.path + "/sub");
    const std::string fifo = scratch.path + "/ff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int held = c.fifo_held ? open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(held >= 0, c.fifo_held);
    auto fill = [&](std::string text) {
        for (const auto& [token, value] : {std::pair{"{dir}"s, scratch.path}, std::pair{"{in}"s, in}})
            for (std::size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), value);
        return text;
    };
    child_options options;
    if (c.relative)
        options.cwd = scratch.path;
    options.stdin_path = fill(c.stdin_path);
    options.stdout_path = fill(c.stdout_path);
    options.stdout_append = true;
    // A FIFO opened or read the wrong way waits for ever: the deadline ends it.
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(fill(a));

    run_result r = run_child(*program.p, args, input, options);
    std::string from_fifo;
    if (held >= 0) {
        char buf[4096];
        for (ssize_t n; (n = read(held, buf, sizeof buf)) > 0;)
            from_fifo.append(buf, static_cast<std::size_t>(n));
        close(held);
    }
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(read_file(in), input) << "the input was changed";
    if (!c.shown.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  std::string(program.p->name) + ": " + fill(c.shown) + ": is the input file; nothing written\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(from_fifo, "");
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.converted.empty()) {
        const std::string& converted = c.converted == "pipe"   ? r.out
                                       : c.converted == "fifo" ? from_fifo
                                                               : read_file(fill(c.converted));
        program.expect_converted(converted);
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, OutputIsInput,
                         testing::Combine(testing::ValuesIn(program_cases), testing::ValuesIn(cases())),
                         [](const testing::TestParamInfo<std::tuple<program_case, same_file_case>>& info) {
                             return std::string(std::get<0>(info.param).p->name) + "_" + std::get<1>(info.param).name;
                         });

// The input's own pipe as the output, whatever the pipe carries: nothing, a
// little, or more than a pipe holds (which the program, writing into the
// pipe it reads, would wait on for ever).
TEST(OwnPipe, RefusedWhateverItCarries) {
    std::string large = "P5 2000 600 255\n";
    large.resize(large.size() + 2000 * 600, '\x42');
    for (const std::string& input : {""s, large}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-o", "/dev/stdin"}, {"-v", "-a", "-o", "/dev/stdin", "-"}}) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes, " + std::to_string(args.size()) + " arguments");
            run_result r = run_child(programs::rleconv, args, input);
            EXPECT_FALSE(r.hung);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "rleconv: /dev/stdin: is the input file; nothing written\n");
        }
    }
}

// A socket as both standard input and standard output, as a network
// service started per connection has them, is one descriptor both ways but
// not a file that writing could destroy: the images come back on it.
TEST(OwnSocket, ConvertsBothWays) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-o", "-", "-"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : "-o - -");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        const std::string input = two_images();
        ASSERT_EQ(write(sv[0], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        shutdown(sv[0], SHUT_WR);
        child_options options;
        options.stdin_fd = options.stdout_fd = sv[1];
        run_result r = run_child(programs::rleconv, args, "", options);
        close(sv[1]);
        std::string back;
        char buf[4096];
        for (ssize_t n; (n = read(sv[0], buf, sizeof buf)) > 0;)
            back.append(buf, static_cast<std::size_t>(n));
        close(sv[0]);
        EXPECT_FALSE(r.hung);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        rle_decoded d = rle_decode(back);
        EXPECT_TRUE(d.ok()) << d.error;
        EXPECT_EQ(d.images.size(), 2u);
    }
}

} // namespace
