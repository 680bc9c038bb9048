// The command-line scanner as a parser of its format language, in-process.
#include "frame.h"
#include "rle.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// Each `%-` letter is an optional flag with an int to set. `outfile!s` is a value that -o must
// have, while `pnmfile%s` may be left out. The text in parentheses is the help shown after the
// usage line. The targets passed to scanargs() follow this order: v, h, a, o, outfile, pnmfile.
const char* const converter_format =
    "% v%- h%- a%- o%-outfile!s pnmfile%s\n(\tConvert a PNM file to RLE format.\n\t-a\tFake an "
    "alpha channel.  Alpha=0 when input=0, 255 otherwise.\n\t-h\tPrint header of PNM file and "
    "exit.\n\t-v\tVerbose mode.)";

struct scan_result {
    int ok = 0;
    int v = 0, h = 0, a = 0, o = 0;
    const char* out = nullptr;
    const char* in = nullptr;
    std::string err;
};

// Runs one command line without the program name, which is added here as argv[0]. The closing null
// is not counted in argc: {"-v"} gives argc 2 and three pointers. A result's `out` and `in` point
// into static strings, so they hold only until the next call.
scan_result scan(std::vector<std::string> words) {
    words.insert(words.begin(), "rleconv");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    scan_result r;
    char* out = nullptr;
    char* in = nullptr;
    testing::internal::CaptureStderr();
    r.ok = scanargs(static_cast<int>(words.size()), argv.data(), converter_format, &r.v, &r.h, &r.a, &r.o, &out, &in);
    r.err = testing::internal::GetCapturedStderr();
    // The words die with this call; keep only whether and what was stored.
    static std::string kept_out, kept_in;
    kept_out = out ? out : "";
    kept_in = in ? in : "";
    // Null stays apart from an empty string here, so a test can tell "not given" from "given as
    // nothing".
    r.out = out ? kept_out.c_str() : nullptr;
    r.in = in ? kept_in.c_str() : nullptr;
    return r;
}

struct accepted_case {
    std::vector<std::string> words;
    int v, h, a;
    const char* out;
    const char* in;
};

std::ostream& operator<<(std::ostream& os, const accepted_case& c) {
    os << "rleconv";
    for (const auto& w : c.words)
        os << ' ' << w;
    return os;
}

class ScanargsAccepts : public testing::TestWithParam<accepted_case> {};

TEST_P(ScanargsAccepts, StoresWhatIsGiven) {
    const accepted_case& c = GetParam();
    scan_result r = scan(c.words);
    ASSERT_EQ(r.ok, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.v != 0, c.v != 0);
    EXPECT_EQ(r.h != 0, c.h != 0);
    EXPECT_EQ(r.a != 0, c.a != 0);
    // There is no expected value for -o of its own: the flag must be set exactly when an output
    // name is expected.
    EXPECT_EQ(r.o != 0, c.out != nullptr);
    EXPECT_STREQ(r.out, c.out);
    EXPECT_STREQ(r.in, c.in);
}

// The cases cover flags sharing a dash, a value glued to its letter ("-oout.rle") or in the next
// word, repeated flags, and flags after the file name. A lone "-" is an ordinary name, and after
// "--" even "-v" is the file.
INSTANTIATE_TEST_SUITE_P(CommandLines, ScanargsAccepts,
                         testing::Values(accepted_case{{}, 0, 0, 0, nullptr, nullptr},
                                         accepted_case{
                                             {"-v", "-a", "-o", "out.rle", "in.pgm"}, 1, 0, 1, "out.rle", "in.pgm"},
                                         accepted_case{{"in.pgm", "-h"}, 0, 1, 0, nullptr, "in.pgm"},
                                         accepted_case{{"-va", "-oout.rle"}, 1, 0, 1, "out.rle", nullptr},
                                         accepted_case{{"-v", "-v", "-a", "-a"}, 1, 0, 1, nullptr, nullptr},
                                         accepted_case{{"-", "-o", "-"}, 0, 0, 0, "-", "-"},
                                         accepted_case{{"--", "-v"}, 0, 0, 0, nullptr, "-v"},
                                         accepted_case{{"-ho", "x.rle", "y.ppm"}, 0, 1, 0, "x.rle", "y.ppm"}),
                         [](const testing::TestParamInfo<accepted_case>& info) {
                             // Punctuation is dropped because gtest takes only letters, digits and
                             // underscores in a name; the index keeps names distinct. {"-", "-o",
                             // "-"} at index 5 becomes args5o.
                             std::string name = "args" + std::to_string(info.index);
                             for (const auto& w : info.param.words)
                                 for (char ch : w)
                                     if (std::isalnum(static_cast<unsigned char>(ch)))
                                         name += ch;
                             return name;
                         });

// In {"-v", "-q", "a.ppm"} and {"-vx"} a good -v comes before the fault, yet v must still be 0:
// nothing may be stored until the whole line has been accepted.
TEST(ScanargsRejects, ShowsUsageAndHelpAndStoresNothing) {
    const std::vector<std::vector<std::string>> bad = {
        {"-x"}, {"-o"}, {"a.ppm", "b.ppm"}, {"-v", "-q", "a.ppm"}, {"-vx"}};
    for (const auto& words : bad) {
        scan_result r = scan(words);
        EXPECT_EQ(r.ok, 0) << words[0];
        EXPECT_EQ(r.v, 0);
        EXPECT_NE(r.err.find("usage: rleconv [-v] [-h] [-a] [-o outfile] [pnmfile]\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\t-a\tFake an alpha channel.  Alpha=0 when input=0, 255 otherwise.\n"),
                  std::string::npos);
    }
}

TEST(ScanargsLanguage, OtherFormatsParse) {
    int flag = 0, width = 0;
    char* name = nullptr;
    char* file = nullptr;
    std::vector<std::string> words = {"prog", "-s", "12", "-n", "x", "f"};
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int size_flag = 0;
    ASSERT_EQ(scanargs(6, argv.data(), "% s%-width!d n%-name!s file!s", &size_flag, &width, &flag, &name, &file), 1);
    EXPECT_EQ(width, 12);
    EXPECT_STREQ(name, "x");
    EXPECT_STREQ(file, "f");

    // A required positional that is missing, and a number that is not one.
    testing::internal::CaptureStderr();
    // An argc of 5 hides the last word, "f", so the required file is missing.
    EXPECT_EQ(scanargs(5, argv.data(), "% s%-width!d n%-name!s file!s", &size_flag, &width, &flag, &name, &file), 0);
    // The assignment may move the string's characters, so argv[2] has to be taken again.
    words[2] = "twelve";
    argv[2] = words[2].data();
    EXPECT_EQ(scanargs(6, argv.data(), "% s%-width!d n%-name!s file!s", &size_flag, &width, &flag, &name, &file), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("missing file"), std::string::npos) << err;
    EXPECT_NE(err.find("width must be a whole number"), std::string::npos) << err;
}

} // namespace

// The one program name of every message, for any argv[0].
TEST(ProgramName, SensibleForAnyArgv0) {
    struct name_case {
        const char* argv0;
        const char* shown;
    };
    // The name is what follows the last slash; where nothing follows, or argv[0] is null, it is
    // "rleconv".
    const name_case cases[] = {
        {"rleconv", "rleconv"}, {"/usr/local/bin/rleconv", "rleconv"},
        {"./conv", "conv"},     {"a/b/c", "c"},
        {"", "rleconv"},        {"bin/", "rleconv"},
        {"/", "rleconv"},       {nullptr, "rleconv"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.argv0 ? c.argv0 : "(none)");
        char* argv[] = {const_cast<char*>(c.argv0), nullptr};
        EXPECT_STREQ(cmd_name(argv), c.shown);
    }
    EXPECT_STREQ(cmd_name(nullptr), "rleconv");
}
