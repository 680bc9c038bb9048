// Both programs from the outside: command line, exit statuses, start-up
// order, the end of the input, unreadable inputs, and rleconv's header
// report lines (unrle's are in unrle_files_test.cpp). Tables that both
// programs share are keyed by program. Everything runs in-process but the
// few checks of the real exit status and of what a child's descriptors
// make of it.
#include "support/in_process.h"
#include "support/rle_decoder.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// A PPM and a PGM back to back, and the same as RLE.
const std::string& two_images() {
    static const std::string s = "P6 2 1 255\n\x00\x80\xff\x01\x02\x03"s + "P2 3 2 15\n0 1 2\n13 14 15\n";
    return s;
}

const std::string& two_rle_images() {
    using namespace rle_file;
    static const std::string s = header({.xlen = 2}) + background() + byte_data({1, 2}) + end_of_image() +
                                 header({.flags = 0, .ncolors = 3}) + background({7, 8, 9}) + end_of_image();
    return s;
}

// What each program reads, the usage it shows with a command line that
// does not scan, and its whole --help.
struct program_texts {
    const program& p;
    const std::string& input;
    std::string usage_and_help;
    std::string full_help;
};

const program_texts& texts_of(const program& p) {
    static const program_texts rleconv = {
        programs::rleconv, two_images(),
        "usage: rleconv [-v] [-h] [-a] [-o outfile] [pnmfile]\n"
        "\tConvert a PNM file to RLE format.\n"
        "\t-a\tFake an alpha channel.  Alpha=0 when input=0, 255 otherwise.\n"
        "\t-h\tPrint header of PNM file and exit.\n"
        "\t-v\tVerbose mode.\n",
        // --help lists every option and operand; a command line that does
        // not scan shows the shorter help above.
        "usage: rleconv [-v] [-h] [-a] [-o outfile] [pnmfile]\n"
        "\tConvert a PNM file to RLE format.\n"
        "\t-a\tFake an alpha channel.  Alpha=0 when input=0, 255 otherwise.\n"
        "\t-h\tPrint header of PNM file and exit.\n"
        "\t-v\tVerbose mode.\n"
        "\t-o outfile\tWrite the RLE to outfile instead of standard output.\n"
        "\tpnmfile\tRead the PNM, PAM included, from pnmfile instead of standard input.\n"
        "\t--help\tPrint this help and exit.\n"
        "\t--version\tPrint the program's name and version and exit.\n"
        "\tA lone '-' names standard input or standard output.\n"};
    static const program_texts unrle = {programs::unrle, two_rle_images(),
                                        "usage: unrle [-v] [-h] [-o outfile] [rlefile]\n"
                                        "\tConvert RLE images to PNM or PAM.\n"
                                        "\t-h\tPrint the header of the first RLE image and exit.\n"
                                        "\t-v\tVerbose mode: describe each image on standard error.\n",
                                        "usage: unrle [-v] [-h] [-o outfile] [rlefile]\n"
                                        "\tConvert RLE images to PNM or PAM.\n"
                                        "\t-h\tPrint the header of the first RLE image and exit.\n"
                                        "\t-v\tVerbose mode: describe each image on standard error.\n"
                                        "\t-o outfile\tWrite the PNM or PAM to outfile instead of standard output.\n"
                                        "\trlefile\tRead the RLE from rlefile instead of standard input.\n"
                                        "\t--help\tPrint this help and exit.\n"
                                        "\t--version\tPrint the program's name and version and exit.\n"
                                        "\tA lone '-' names standard input or standard output.\n"};
    return &p == &programs::rleconv ? rleconv : unrle;
}

// A scratch directory with a valid input file in it. In argument lists and
// expected messages, "{in}", "{out}", "{missing}", "{dir}" and "{nodir}" stand
// for paths inside it: the input, the output, a file that does not exist, the
// directory itself and a file in a directory that does not exist.
struct scratch {
    scratch_dir scratch_dir_;
    std::string dir = scratch_dir_.path;
    std::string in, out = dir + "/out";

    explicit scratch(const std::string& input = two_images()) : in(scratch_dir_.file("in", input)) {}

    std::string fill(std::string text) const {
        const std::pair<std::string, std::string> paths[] = {{"{in}", in},
                                                             {"{out}", out},
                                                             {"{missing}", dir + "/missing"},
                                                             {"{dir}", dir},
                                                             {"{nodir}", dir + "/no/such/dir"}};
        for (const auto& [token, path] : paths)
            for (std::size_t at; (at = text.find(token)) != std::string::npos;)
                text.replace(at, token.size(), path);
        return text;
    }
    std::vector<std::string> fill(std::vector<std::string> args) const {
        for (std::string& a : args)
            a = fill(a);
        return args;
    }
};

bool names(const std::vector<std::string>& args, const std::string& word) {
    for (const std::string& a : args)
        if (a == word)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s.empty() ? "(no arguments)" : s;
}

// The pixels and shape of every image in an RLE stream; the HISTORY comment,
// which records the command line, is left out.
struct picture {
    int width, height;
    bool alpha;
    std::map<int, std::vector<std::uint8_t>> channels;
    bool operator==(const picture&) const = default;
};

std::vector<picture> pictures(const std::string& rle) {
    rle_decoded d = rle_decode(rle);
    EXPECT_TRUE(d.ok()) << d.error;
    std::vector<picture> result;
    for (const rle_image& im : d.images)
        result.push_back({im.width, im.height, im.has_alpha, im.channels});
    return result;
}

// ---------------------------------------------------------------------------
// Command lines that do not scan: status 255, the usage line and the help
// text, and nothing opened: neither the input nor the output file.

struct bad_words_case {
    const program* p;
    std::vector<std::string> args;
    std::string problem; // the first line, after "<program>: "
};

TEST(CommandLine, MismatchExitsWith255AndOpensNothing) {
    const program& rleconv = programs::rleconv;
    const program& unrle = programs::unrle;
    const std::vector<bad_words_case> cases = {
        {&rleconv, {"-x", "-o", "{out}", "{in}"}, "unknown option -x"},
        // Each bad word is named as typed.
        {&rleconv, {"-vx", "-o", "{out}", "{in}"}, "-vx: unknown option letter 'x'"},
        {&rleconv, {"-v-a", "-o", "{out}", "{in}"}, "-v-a: unknown option letter '-'"},
        {&rleconv, {"-o", "{out}", "-a", "--verbose", "{in}"}, "unknown option --verbose"},
        {&rleconv, {"--frobnicate"}, "unknown option --frobnicate"},
        {&rleconv, {"--help=all", "{in}"}, "unknown option --help=all"},
        {&rleconv, {"-o", "{out}", "---help"}, "unknown option ---help"},
        {&rleconv, {"{in}", "-o"}, "option -o needs outfile"},
        {&rleconv, {"-v", "-a", "-o"}, "option -o needs outfile"},
        {&rleconv, {"-o", "{out}", "{in}", "{in}"}, "unexpected argument {in}"},
        {&rleconv, {"-o", "{out}", "-", "-"}, "unexpected argument -"},
        // After "--" the would-be option is the input and {out} a second one.
        {&rleconv, {"--", "-o", "{out}"}, "unexpected argument {out}"},
        {&rleconv, {"--", "--help", "{in}"}, "unexpected argument {in}"},
        // The command line is scanned before any file is looked at.
        {&rleconv, {"-o", "{out}", "-q", "{missing}"}, "unknown option -q"},
        {&unrle, {"-a", "-o", "{out}", "{in}"}, "unknown option -a"}, // rleconv's, not unrle's
        {&unrle, {"-vx", "-o", "{out}"}, "-vx: unknown option letter 'x'"},
        {&unrle, {"-o", "{out}", "--verbose"}, "unknown option --verbose"},
        {&unrle, {"{in}", "-o"}, "option -o needs outfile"},
        {&unrle, {"-o", "{out}", "{in}", "{in}"}, "unexpected argument {in}"},
    };
    for (const bad_words_case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + joined(c.args));
        const program_texts& t = texts_of(*c.p);
        scratch s(t.input);
        run_result r = run_in_process(*c.p, s.fill(c.args), t.input);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.p->name) + ": " + s.fill(c.problem) + "\n" + t.usage_and_help);
        EXPECT_FALSE(file_exists(s.out));
    }
}

// --help and --version, wherever an option may stand: the answer on standard
// output, status 0, nothing opened, and whatever follows never looked at.
TEST(CommandLine, HelpAndVersionAnswerAndOpenNothing) {
    struct answer_case {
        const program* p;
        std::vector<std::string> args;
        bool help; // else the version
    };
    const program& rleconv = programs::rleconv;
    const program& unrle = programs::unrle;
    const std::vector<answer_case> cases = {
        {&rleconv, {"--help"}, true},
        {&rleconv, {"--version"}, false},
        {&rleconv, {"-v", "--help", "-o", "{out}", "{in}"}, true},
        {&rleconv, {"-o", "{out}", "{missing}", "--version"}, false},
        {&rleconv, {"--help", "-x", "--frobnicate"}, true},
        {&rleconv, {"--version", "--help"}, false},
        {&unrle, {"--help"}, true},
        {&unrle, {"--version"}, false},
        {&unrle, {"-v", "--help", "-o", "{out}", "{in}"}, true},
        {&unrle, {"-o", "{out}", "{missing}", "--version"}, false},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + joined(c.args));
        const program_texts& t = texts_of(*c.p);
        scratch s(t.input);
        run_result r = run_in_process(*c.p, s.fill(c.args), t.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.help ? t.full_help : std::string(c.p->name) + " " RLECONV_VERSION "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(file_exists(s.out));
    }
    EXPECT_EQ(RLECONV_VERSION, "1.0.0"s);
}

// As the argument of -o, or after "--", the words are file names (relative
// ones: the child runs in the scratch directory).
TEST(CommandLine, HelpAndVersionAsFileNames) {
    scratch s;
    child_options options;
    options.cwd = s.dir;
    run_result r = run_child(programs::rleconv, {"-h", "-o", "--version", "--", "--help"}, "", options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rleconv: --help: cannot open: No such file or directory\n");
    write_file(s.dir + "/--help", two_images());
    r = run_child(programs::rleconv, {"-o", "--version", "--", "--help"}, "", options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pictures(read_file(s.dir + "/--version")).size(), 2u);
}

TEST(CommandLine, HelpThatCannotBeWrittenIsAWriteError) {
    for (const program* p : {&programs::rleconv, &programs::unrle}) {
        SCOPED_TRACE(p->name);
        run_result r = run_in_process(*p, {"--help"}, "", {.stdout_path = "/dev/full"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(p->name) + ": standard output: write error: No space left on device\n");
    }
}

// What the process itself ends with, as a shell sees it: 0, 1, and 255 for
// a command line that does not scan (the entry returns -1).
TEST(ExitStatus, OfTheProcess) {
    for (const program* p : {&programs::rleconv, &programs::unrle}) {
        SCOPED_TRACE(p->name);
        const program_texts& t = texts_of(*p);
        EXPECT_EQ(run_child(*p, {}, t.input).status, 0);
        EXPECT_EQ(run_child(*p, {"--version"}).status, 0);
        EXPECT_EQ(run_child(*p, {"/no/such/file"}).status, 1);
        EXPECT_EQ(run_child(*p, {"-x"}).status, 255);
    }
}

// Repeated flags, "-" for standard input and output, and a named input or
// output all give the same images (and the same report) as the plain form.
TEST(CommandLine, EquivalentFormsGiveTheSameResult) {
    struct same_case {
        std::vector<std::string> args;
        std::vector<std::string> reference; // reads standard input, writes standard output
    };
    const std::vector<same_case> cases = {
        {{"-"}, {}},
        {{"-o", "-"}, {}},
        {{"-o", "-", "-"}, {}},
        {{"-o-"}, {}},
        {{"--", "-"}, {}},
        {{"{in}"}, {}},
        {{"-o", "{out}", "{in}"}, {}},
        {{"-o", "{out}", "-"}, {}},
        {{"-v", "-v"}, {"-v"}},
        {{"-a", "-a", "-a"}, {"-a"}},
        {{"-va", "-av", "-o", "{out}", "-v"}, {"-v", "-a"}},
        {{"-h", "-h", "{in}"}, {"-h"}},
    };
    for (const same_case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        scratch s;
        run_result want = run_in_process(programs::rleconv, c.reference, two_images());
        ASSERT_EQ(want.status, 0) << want.err;
        // A named input must be what is read: standard input is then empty.
        run_result got = run_in_process(programs::rleconv, s.fill(c.args), names(c.args, "{in}") ? "" : two_images());
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, want.err);
        std::string output = got.out;
        if (names(c.args, "{out}")) {
            EXPECT_EQ(got.out, "");
            output = read_file(s.out);
        }
        EXPECT_EQ(pictures(output), pictures(want.out));
        const bool header_only = c.reference == std::vector<std::string>{"-h"};
        EXPECT_EQ(pictures(output).size(), header_only ? 0u : 2u);
    }
}

// ---------------------------------------------------------------------------
// Start-up order: the input is opened before the output, so a bad input
// leaves no output file behind; a bad output is reported once the input is
// open.

TEST(StartUp, InputIsOpenedBeforeOutput) {
    struct startup_case {
        const program* p;
        std::vector<std::string> args;
        std::string err; // after "<program>: "
    };
    const program& rleconv = programs::rleconv;
    const program& unrle = programs::unrle;
    const std::vector<startup_case> cases = {
        {&rleconv, {"-o", "{out}", "{missing}"}, "{missing}: cannot open: No such file or directory"},
        {&rleconv, {"-h", "-o", "{out}", "{missing}"}, "{missing}: cannot open: No such file or directory"},
        {&rleconv, {"-o", "{out}", "{dir}"}, "{dir}: cannot open: Is a directory"},
        {&rleconv, {"-o", "{nodir}", "{in}"}, "{nodir}: cannot open for writing: No such file or directory"},
        {&rleconv, {"-o", "{dir}", "{in}"}, "{dir}: cannot open for writing: Is a directory"},
        // Both bad: the input is looked at first.
        {&rleconv, {"-o", "{nodir}", "{missing}"}, "{missing}: cannot open: No such file or directory"},
        {&rleconv,
         {"-o", "{out}", "{dir}/no-such-dir/in.ppm"},
         "{dir}/no-such-dir/in.ppm: cannot open: No such file or directory"},
        {&unrle, {"-o", "{out}", "{missing}"}, "{missing}: cannot open: No such file or directory"},
        {&unrle, {"-o", "{out}", "{dir}"}, "{dir}: cannot open: Is a directory"},
        {&unrle, {"-o", "{nodir}", "{in}"}, "{nodir}: cannot open for writing: No such file or directory"},
    };
    for (const startup_case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + joined(c.args));
        const program_texts& t = texts_of(*c.p);
        scratch s(t.input);
        run_result r = run_in_process(*c.p, s.fill(c.args), t.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.p->name) + ": " + s.fill(c.err) + "\n");
        EXPECT_FALSE(file_exists(s.out));
    }
}

// A run that only reports must not destroy a file: under -h a named output
// is created when it is missing and otherwise left exactly as it was, also
// when the first header is bad (a signal and memory running out are in
// hostile_output_test.cpp and hostile_memory_test.cpp). A run that converts
// empties it, as `> file` would, even when its first image fails.
TEST(StartUp, HeaderOnlyLeavesAnExistingOutputAsItWas) {
    struct keep_case {
        const program* p;
        std::vector<std::string> args;
        bool good_input;
        std::string left; // what the output holds after the run; "{converted}" the images
    };
    const std::vector<keep_case> cases = {
        {&programs::rleconv, {"-h", "-o", "{out}", "{in}"}, true, "precious"},
        {&programs::rleconv, {"-hv", "-o", "{out}"}, true, "precious"},
        {&programs::unrle, {"-h", "-o", "{out}", "{in}"}, true, "precious"},
        {&programs::rleconv, {"-h", "-o", "{out}", "{in}"}, false, "precious"},
        {&programs::rleconv, {"-hv", "-o", "{out}"}, false, "precious"},
        {&programs::unrle, {"-h", "-o", "{out}", "{in}"}, false, "precious"},
        {&programs::unrle, {"-hv", "-o", "{out}"}, false, "precious"},
        {&programs::rleconv, {"-o", "{out}", "{in}"}, false, ""},
        {&programs::unrle, {"-o", "{out}", "{in}"}, false, ""},
        {&programs::rleconv, {"-o", "{out}", "{in}"}, true, "{converted}"},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + joined(c.args) + (c.good_input ? "" : ", a bad first image"));
        const program_texts& t = texts_of(*c.p);
        scratch s(c.good_input ? t.input : "P5 0 1 255\n");
        write_file(s.out, "precious");
        const run_result r = run_in_process(*c.p, s.fill(c.args), c.good_input ? t.input : "P5 0 1 255\n");
        EXPECT_EQ(r.status, c.good_input ? 0 : 1) << r.err;
        if (c.left == "{converted}") {
            EXPECT_EQ(pictures(read_file(s.out)).size(), 2u);
        } else {
            EXPECT_EQ(read_file(s.out), c.left);
        }
    }
    // A missing one is created, empty.
    scratch s;
    EXPECT_EQ(run_in_process(programs::unrle, {"-h", "-o", s.out}, two_rle_images()).status, 0);
    EXPECT_TRUE(file_exists(s.out));
    EXPECT_EQ(read_file(s.out), "");
}

// A read that fails (standard input is a directory) is reported as such, not
// taken for the end of the input.
TEST(StartUp, ReadErrorIsReported) {
    for (const program* p : {&programs::rleconv, &programs::unrle}) {
        SCOPED_TRACE(p->name);
        scratch s;
        child_options options;
        options.stdin_path = s.dir;
        const run_result r = run_child(*p, {}, "", options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string(p->name) + ": standard input: read error: Is a directory\n");
    }
}

// ---------------------------------------------------------------------------
// The end of the input: no image at all, and blank space or comments after
// the last one.

TEST(EndOfInput, EmptyInputConvertsNothing) {
    struct empty_case {
        const program* p;
        std::string input;
        std::vector<std::string> args;
    };
    std::vector<empty_case> cases;
    for (const std::string& input : {""s, "\n"s, " \t\r\n\v\f"s})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-v", "-o", "{out}"}, {"-v", "-a"}, {"-h", "-o", "{out}", "-"}})
            cases.push_back({&programs::rleconv, input, args});
    // RLE has no blank space: only the empty input is empty.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-v"}, {"-h"}, {"-v", "-o", "{out}"}, {"-h", "-o", "{out}", "-"}})
        cases.push_back({&programs::unrle, "", args});
    for (const empty_case& c : cases) {
        SCOPED_TRACE(std::string(c.p->name) + " " + testing::PrintToString(c.input) + " " + joined(c.args));
        scratch s;
        run_result r = run_in_process(*c.p, s.fill(c.args), c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        if (names(c.args, "{out}")) {
            EXPECT_TRUE(file_exists(s.out));
            EXPECT_EQ(read_file(s.out), "");
        }
    }
}

TEST(EndOfInput, BlankSpaceOrCommentsAfterTheLastImageEndTheRun) {
    const std::string image = "P5 2 1 255\n\x00\xff"s;
    for (const std::string& tail :
         {"\n"s, "\r\n"s, "\n\n\n"s, " \t\r\n\v\f"s, "#c\n"s, "\n# end"s, "#"s, " #a\r\t#b\n\n"s}) {
        SCOPED_TRACE(testing::PrintToString(tail));
        run_result r = run_in_process(programs::rleconv, {}, image + tail);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(pictures(r.out).size(), 1u);
        // A comment runs to the end of its line, so a line end follows it
        // before the next image.
        run_result twice = run_in_process(programs::rleconv, {}, image + tail + "\n" + image + tail);
        EXPECT_EQ(twice.status, 0) << twice.err;
        EXPECT_EQ(pictures(twice.out).size(), 2u);
    }
}

TEST(EndOfInput, CommentAfterAPlainRasterEndsTheRun) {
    const std::string file = std::string(TEST_DATA_DIR) + "/good/comment-after-image.pbm";
    for (const std::vector<std::string>& args : {std::vector<std::string>{file}, std::vector<std::string>{}}) {
        SCOPED_TRACE(joined(args));
        run_result r = run_in_process(programs::rleconv, args, args.empty() ? "P1 1 1\n0\n#c\n" : "");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<picture> got = pictures(r.out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].channels.at(0), std::vector<std::uint8_t>{255});
    }
}

// ---------------------------------------------------------------------------
// Bad input: status 1 and one message naming the file (or standard input);
// images before the bad one are complete in the output.

TEST(BadInput, ExitsWith1NamingTheFile) {
    struct bad_input_case {
        std::vector<std::string> args; // "FILE" is replaced by the fixture's path
        std::string file;              // fixture under tests/data, or "" for stdin
        std::string input;             // standard input
        std::string err;               // exact standard error, "NAME" for the file's name
        std::size_t images;            // complete images in the output
    };
    const std::vector<bad_input_case> cases = {
        {{"FILE"}, "bad/short-raster.ppm", "", "rleconv: NAME: premature end of file in row 2 of 2\n", 0},
        {{"-v", "FILE"},
         "bad/short-raster.ppm",
         "",
         "Image type: raw ppm format\nFull image: 2x2\nMaxval:     255\n"
         "rleconv: NAME: premature end of file in row 2 of 2\n",
         0},
        {{"FILE"},
         "bad/sample-above-maxval.pgm",
         "",
         "rleconv: NAME: sample value 16 exceeds the maxval 15 in row 2 of 2\n",
         0},
        {{"FILE"},
         "bad/garbage-after-image.pgm",
         "",
         "rleconv: NAME: image 2: not a PNM image (bad magic number 'e' 'n')\n",
         1},
        {{"FILE"}, "bad/width-zero.pgm", "", "rleconv: NAME: width is 0\n", 0},
        {{"FILE"}, "bad/maxval-too-large.ppm", "", "rleconv: NAME: maxval 65536 exceeds the limit of 65535\n", 0},
        {{"-v", "-"},
         "",
         "P3 1 1 255 1 2 3\nP7\n",
         "Image type: plain ppm format\nFull image: 1x1\nMaxval:     255\nDone -- write eof to RLE data.\n"
         "rleconv: standard input: image 2: premature end of file in the PAM header, before ENDHDR\n",
         1},
        {{"-v", "FILE"},
         "bad/pam-short-raster.pam",
         "",
         "Image type: pam format, RGB_ALPHA\nFull image: 2x2\nMaxval:     255\n"
         "rleconv: NAME: premature end of file in row 2 of 2\n",
         0},
        {{"FILE"},
         "bad/pam-alpha-above-maxval.pam",
         "",
         "rleconv: NAME: sample value 101 exceeds the maxval 100 in row 1 of 1\n",
         0},
        {{"FILE"},
         "bad/pam-depth-does-not-fit-tuple-type.pam",
         "",
         "rleconv: NAME: bad PAM header: tuple type RGB_ALPHA needs DEPTH 4, found DEPTH 3\n",
         0},
        {{"FILE"},
         "bad/pam-no-endhdr.pam",
         "",
         "rleconv: NAME: premature end of file in the PAM header, before ENDHDR\n",
         0},
        {{"FILE"},
         "bad/pam-unknown-tuple-type.pam",
         "",
         "rleconv: NAME: bad PAM header: unknown tuple type \"CMYK\" (expected BLACKANDWHITE, GRAYSCALE, RGB, "
         "BLACKANDWHITE_ALPHA, GRAYSCALE_ALPHA or RGB_ALPHA)\n",
         0},
        {{"-a", "FILE"},
         "bad/pam-header-line-too-long.pam",
         "",
         "rleconv: NAME: bad PAM header: a line longer than 1024 bytes\n",
         0},
    };
    for (const bad_input_case& c : cases) {
        SCOPED_TRACE(joined(c.args) + " " + c.file);
        const std::string path = std::string(TEST_DATA_DIR) + "/" + c.file;
        std::vector<std::string> args = c.args;
        for (std::string& a : args)
            if (a == "FILE")
                a = path;
        std::string err = c.err;
        if (auto at = err.find("NAME"); at != std::string::npos)
            err.replace(at, 4, path);
        run_result r = run_in_process(programs::rleconv, args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(pictures(r.out).size(), c.images);
    }
}

// ---------------------------------------------------------------------------
// The scanner's, the reader's and the writer's messages all start with the
// same program name, whatever argv[0] holds.

TEST(ProgramName, EveryMessageShowsTheSameName) {
    struct name_case {
        std::string argv0, shown;
    };
    const std::vector<name_case> cases = {
        {"rleconv", "rleconv"}, {"/usr/local/bin/rleconv", "rleconv"},
        {"./conv", "conv"},     {"", "rleconv"},
        {"bin/", "rleconv"},    {"/", "rleconv"},
    };
    const std::string image = "P5 1 1 255\n\x07"s;
    for (const name_case& c : cases) {
        SCOPED_TRACE("argv[0] \"" + c.argv0 + "\"");
        const in_process_options named = {.argv0 = c.argv0};
        run_result scanner = run_in_process(programs::rleconv, {"-x"}, "", named);
        EXPECT_EQ(scanner.status, 255);
        EXPECT_TRUE(scanner.err.starts_with(c.shown + ": unknown option -x\nusage: " + c.shown + " [-v]"))
            << scanner.err;
        run_result reader = run_in_process(programs::rleconv, {}, "P8\n", named);
        EXPECT_EQ(reader.status, 1);
        EXPECT_EQ(reader.err, c.shown + ": standard input: not a PNM image (bad magic number 'P' '8')\n");
        run_result writer = run_in_process(programs::rleconv, {"-o", "/dev/full"}, image, named);
        EXPECT_EQ(writer.status, 1);
        EXPECT_EQ(writer.err, c.shown + ": /dev/full: write error: No space left on device\n");
    }
}

// ---------------------------------------------------------------------------
// The header report: exact lines for each of the six forms, under -v, -a and
// -h; nothing without them.

struct report_case {
    const char* name;
    std::string input;
    std::string lines; // type, size and maxval lines
};

const std::vector<report_case>& report_cases() {
    static const std::vector<report_case> cases = {
        {"P1", "P1 3 2 101 010\n", "Image type: plain pbm format\nFull image: 3x2\nMaxval:     1\n"},
        {"P2", "P2 3 2 15 0 1 2 3 4 15\n", "Image type: plain pgm format\nFull image: 3x2\nMaxval:     15\n"},
        {"P3", "P3 1 1 65535 1 2 65535", "Image type: plain ppm format\nFull image: 1x1\nMaxval:     65535\n"},
        {"P4", "P4 10 3\n\x00\x00\xff\xc0\x80\x00"s, "Image type: raw pbm format\nFull image: 10x3\nMaxval:     1\n"},
        {"P5", "P5 2 1 256\n\x01\x00\x00\x01"s, "Image type: raw pgm format\nFull image: 2x1\nMaxval:     256\n"},
        {"P6", "P6 1 2 255\n\x00\x01\x02\x03\x04\x05"s,
         "Image type: raw ppm format\nFull image: 1x2\nMaxval:     255\n"},
        // PAM: the tuple type as read, or as the depth decides it.
        {"P7RgbAlpha", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\nabcdefgh",
         "Image type: pam format, RGB_ALPHA\nFull image: 2x1\nMaxval:     255\n"},
        {"P7DepthOne", "P7\nWIDTH 1\nHEIGHT 3\nDEPTH 1\nMAXVAL 65535\nENDHDR\nabcdef",
         "Image type: pam format, GRAYSCALE\nFull image: 1x3\nMaxval:     65535\n"},
        {"P7BlackAndWhite", "P7\nTUPLTYPE BLACKANDWHITE\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n\x00\x01\x00"s,
         "Image type: pam format, BLACKANDWHITE\nFull image: 3x1\nMaxval:     1\n"},
    };
    return cases;
}

TEST(HeaderReport, ExactLinesForEachForm) {
    const std::string alpha = "Computing alpha channel...\n";
    const std::string done = "Done -- write eof to RLE data.\n";
    for (const report_case& c : report_cases()) {
        SCOPED_TRACE(c.name);
        struct variant {
            std::vector<std::string> args;
            std::string err;
            std::size_t images;
        };
        const std::vector<variant> variants = {
            {{}, "", 1},
            {{"-a"}, "", 1},
            {{"-v"}, c.lines + done, 1},
            {{"-v", "-a"}, c.lines + alpha + done, 1},
            {{"-h"}, c.lines, 0},
            {{"-h", "-a"}, c.lines + alpha, 0},
            {{"-hv"}, c.lines, 0},
        };
        for (const variant& v : variants) {
            SCOPED_TRACE(joined(v.args));
            run_result r = run_in_process(programs::rleconv, v.args, c.input);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, v.err);
            EXPECT_EQ(pictures(r.out).size(), v.images);
        }
    }
}

TEST(HeaderReport, VerboseReportsEveryImageInOrder) {
    std::string input, expected;
    for (const report_case& c : report_cases()) {
        input += c.input + "\n";
        expected += c.lines + "Done -- write eof to RLE data.\n";
    }
    run_result r = run_in_process(programs::rleconv, {"-v"}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(pictures(r.out).size(), report_cases().size());
}

// -h reports the first image and stops: whatever follows it, a bad raster or
// a bad second image included, is never read; a named output is created empty.
TEST(HeaderReport, HeaderOnlyStopsAfterTheFirstImage) {
    const std::string pgm_lines = "Image type: plain pgm format\nFull image: 3x2\nMaxval:     15\n";
    struct header_case {
        const char* name;
        std::string input;
        std::string lines;
    };
    const std::vector<header_case> cases = {
        {"GarbageSecondImage", "P2 3 2 15 0 1 2 3 4 5\nnot an image", pgm_lines},
        {"ValidSecondImage", "P2 3 2 15 0 1 2 3 4 5\nP1 1 1 0\n", pgm_lines},
        {"NoRaster", "P2 3 2 15\n", pgm_lines},
        {"BadRaster", "P2 3 2 15 99 x -", pgm_lines},
        {"TooLargeForRle", "P5 40000 1 255\n", "Image type: raw pgm format\nFull image: 40000x1\nMaxval:     255\n"},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch s;
        run_result r = run_in_process(programs::rleconv, {"-h", "-o", s.out}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.lines);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(file_exists(s.out));
        EXPECT_EQ(read_file(s.out), "");
    }
}

} // namespace
