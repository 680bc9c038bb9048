// The output never destroys the input: whatever names the input file as the
// output (its own path spelled another way, a symbolic or hard link, a
// redirection of standard input or output), the run stops before the output
// is opened, and the input keeps every byte. Pipes and devices are never the
// same file.
#include "support/rle_decoder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const std::string two_images = "P6 2 1 255\n\x00\x80\xff\x01\x02\x03"s + "P2 3 2 15\n0 1 2\n13 14 15\n";

// In a scratch directory: in.ppm, a symbolic link and a hard link to it, and
// a directory beside it. "{dir}" and "{in}" in arguments and paths stand for
// the directory and the input's absolute path.
struct same_file_case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_path;     // standard input from this file; empty: a pipe
    std::string stdout_path;    // standard output appended to this file; empty: a pipe
    bool relative = false;      // run inside the scratch directory
    std::string shown;          // the output as the message names it; empty: the run must succeed
    std::string converted = ""; // where a successful run's two images are: a file, "pipe", or "" (a device)
};

std::ostream& operator<<(std::ostream& os, const same_file_case& c) { return os << c.name; }

const std::vector<same_file_case> cases = {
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
    // Allowed: different files, pipes and devices.
    {"PipeToPipe", {}, "", "", false, "", "pipe"},
    {"FileToPipe", {"{in}"}, "", "", false, "", "pipe"},
    {"FileToAnotherFile", {"-o", "{dir}/out.rle", "{in}"}, "", "", false, "", "{dir}/out.rle"},
    {"StandardInputToAnotherFile", {"-o", "{dir}/out.rle"}, "{in}", "", false, "", "{dir}/out.rle"},
    {"StandardOutputToAnotherFile", {"{in}"}, "", "{dir}/out.rle", false, "", "{dir}/out.rle"},
    {"DevNullAsOutput", {"-o", "/dev/null", "{in}"}, "", "", false, ""},
    {"DevNullAsInputAndOutput", {"-o", "/dev/null"}, "/dev/null", "/dev/null", false, ""},
    {"DevNullBothStandardStreams", {}, "/dev/null", "/dev/null", false, ""},
};

class OutputIsInput : public testing::TestWithParam<same_file_case> {};

TEST_P(OutputIsInput, RefusedBeforeAnythingIsWrittenAndTheInputIsKept) {
    const same_file_case& c = GetParam();
    scratch_dir scratch;
    const std::string in = scratch.file("in.ppm", two_images);
    fs::create_symlink(in, scratch.path + "/link.ppm");
    fs::create_hard_link(in, scratch.path + "/hard.ppm");
    fs::create_directory(scratch.path + "/sub");
    auto fill = [&](std::string text) {
        for (const auto& [token, value] : {std::pair{"{dir}"s, scratch.path}, std::pair{"{in}"s, in}})
            for (std::size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), value);
        return text;
    };
    run_options options;
    if (c.relative)
        options.cwd = scratch.path;
    options.stdin_path = fill(c.stdin_path);
    options.stdout_path = fill(c.stdout_path);
    options.stdout_append = true;
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(fill(a));

    run_result r = run_rleconv_with(options, args, two_images);
    EXPECT_EQ(read_file(in), two_images) << "the input was changed";
    if (!c.shown.empty()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + fill(c.shown) + ": is the input file; nothing written\n");
        EXPECT_EQ(r.out, "");
        return;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.converted.empty()) {
        rle_decoded d = rle_decode(c.converted == "pipe" ? r.out : read_file(fill(c.converted)));
        EXPECT_TRUE(d.ok()) << d.error;
        EXPECT_EQ(d.images.size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Spellings, OutputIsInput, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<same_file_case>& info) { return std::string(info.param.name); });

} // namespace
