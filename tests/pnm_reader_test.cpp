// The PNM reader's public calls in-process: tables of valid and invalid
// streams read from memory, every image's rows both interleaved and in
// planes, as the file holds them (16 bits), and the layouts a caller may ask
// for.
#include "pnm.h"
#include "rleconv/pnm.h"
#include "support/bad_inputs.h"
#include "support/in_process.h"
#include "support/pam_header.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

constexpr int P1 = RLC_PBM_PLAIN, P2 = RLC_PGM_PLAIN, P3 = RLC_PPM_PLAIN;
constexpr int P4 = RLC_PBM_RAW, P5 = RLC_PGM_RAW, P6 = RLC_PPM_RAW, P7 = RLC_PAM;

// One image as read: every sample of every pixel as the file holds it, the
// samples of a pixel together (PBM and PAM's black and white: 0 black, 1
// white). `type` is the tuple type the header gives (checked when the
// expected image names one).
struct image {
    int format = 0, cols = 0, rows = 0, maxval = 0;
    std::vector<std::uint32_t> samples;
    std::string type = {};
};

struct outcome {
    std::vector<image> images; // the images read completely
    std::string message;       // the reader's message after a fault
    rlc_status status = RLC_OK;
};

// The samples of a pixel together, or one array a channel (put together
// again here).
enum class rows_via { interleaved, planes };

struct reader_free {
    void operator()(rlc_pnm_reader* r) const { rlc_pnm_reader_free(r); }
};
using reader_ptr = std::unique_ptr<rlc_pnm_reader, reader_free>;

// A reader of `bytes`, which it reads in place: they must outlive it.
reader_ptr memory_reader(const std::string& bytes, const char* name = "input") {
    reader_ptr r(rlc_pnm_reader_new());
    EXPECT_EQ(rlc_pnm_reader_set_memory(r.get(), bytes.data(), bytes.size(), name), RLC_OK);
    return r;
}

// Reads every image of the stream, each row as 16-bit samples.
outcome read_stream(rlc_pnm_reader* r, rows_via via) {
    outcome o;
    const rlc_pnm_layout layout = {RLC_SAMPLES_16, via == rows_via::planes, 0};
    EXPECT_EQ(rlc_pnm_reader_set_layout(r, &layout), RLC_OK);
    rlc_pnm_info info;
    for (;;) {
        o.status = rlc_pnm_reader_next(r, &info);
        if (o.status != RLC_OK)
            break;
        image im{info.format, info.width, info.height, info.maxval, {}, info.tuple_type};
        const int depth = rlc_pnm_reader_channels(r);
        EXPECT_EQ(depth, info.depth);
        const auto width = static_cast<std::size_t>(info.width);
        std::vector<std::uint16_t> row(width * static_cast<std::size_t>(depth));
        void* rows[4] = {};
        for (int c = 0; c < depth; ++c)
            rows[c] = via == rows_via::planes ? row.data() + static_cast<std::size_t>(c) * width : row.data();
        for (int y = 0; y < info.height && o.status == RLC_OK; ++y) {
            o.status = rlc_pnm_reader_read_row(r, rows);
            for (std::size_t x = 0; x < width; ++x)
                for (int c = 0; c < depth; ++c)
                    im.samples.push_back(via == rows_via::planes ? row[static_cast<std::size_t>(c) * width + x]
                                                                 : row[x * static_cast<std::size_t>(depth) + c]);
        }
        if (o.status != RLC_OK)
            break;
        o.images.push_back(im);
    }
    if (o.status == RLC_END)
        o.status = RLC_OK;
    o.message = rlc_pnm_reader_message(r);
    return o;
}

outcome read_memory(const std::string& bytes, rows_via via) {
    return read_stream(memory_reader(bytes).get(), via);
}

// ---------------------------------------------------------------------------
// Valid streams

struct valid_case {
    const char* name;
    std::string input;
    std::vector<image> expected;
};

std::ostream& operator<<(std::ostream& os, const valid_case& c) {
    return os << c.name;
}

class PnmReaderValid : public testing::TestWithParam<valid_case> {};

void expect_images(const outcome& o, const std::vector<image>& expected) {
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.status, RLC_OK);
    ASSERT_EQ(o.images.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("image " + std::to_string(k + 1));
        const image& got = o.images[k];
        const image& want = expected[k];
        EXPECT_EQ(got.format, want.format);
        EXPECT_EQ(got.cols, want.cols);
        EXPECT_EQ(got.rows, want.rows);
        EXPECT_EQ(got.maxval, want.maxval);
        EXPECT_EQ(got.samples, want.samples);
        if (!want.type.empty()) {
            EXPECT_EQ(got.type, want.type);
        }
    }
}

TEST_P(PnmReaderValid, GivesTheExpectedSamples) {
    const valid_case& c = GetParam();
    for (rows_via via : {rows_via::interleaved, rows_via::planes}) {
        SCOPED_TRACE(via == rows_via::interleaved ? "interleaved" : "planes");
        expect_images(read_memory(c.input, via), c.expected);
    }
}

// PBM pixels: 0 black, 1 white.
const std::vector<valid_case>& valid_cases() {
    static const std::vector<valid_case> cases = {
        {"PlainPbm", "P1\n3 2\n1 0 1\n0 0 1\n", {{P1, 3, 2, 1, {0, 1, 0, 1, 1, 0}}}},
        {"PlainPbmDigitsGlued", "P1 3 2 101001", {{P1, 3, 2, 1, {0, 1, 0, 1, 1, 0}}}},
        {"PlainPbmDigitsMixed", "P1 3 2\n1 01\n0\t0\n1\n", {{P1, 3, 2, 1, {0, 1, 0, 1, 1, 0}}}},
        {"PlainPgm", "P2 3 2 15\n0 1 2\n13 14 15\n", {{P2, 3, 2, 15, {0, 1, 2, 13, 14, 15}}}},
        {"PlainPgmMaxval1", "P2 3 1 1 0 1 1", {{P2, 3, 1, 1, {0, 1, 1}}}},
        {"PlainPgmMaxval65535", "P2 2 1 65535 65535 256", {{P2, 2, 1, 65535, {65535, 256}}}},
        {"PlainPgmLeadingZeros", "P2 002 01 0255 007 0000", {{P2, 2, 1, 255, {7, 0}}}},
        {"PlainPpm", "P3 2 1 255 1 2 3 250 251 255", {{P3, 2, 1, 255, {1, 2, 3, 250, 251, 255}}}},
        {"PlainPpmMaxval65535", "P3 1 1 65535 65535 0 256", {{P3, 1, 1, 65535, {65535, 0, 256}}}},
        {"PlainHeaderCrlf", "P2\r\n2 1\r\n255\r\n1 2\r\n", {{P2, 2, 1, 255, {1, 2}}}},
        // Raw PBM: bit 1 black, rows padded to whole bytes; padding bits are
        // ignored whatever they hold.
        {"RawPbmWidth1", "P4 1 3\n\x80\x7f\x00"s, {{P4, 1, 3, 1, {0, 1, 1}}}},
        {"RawPbmWidth8", "P4 8 1\n\xa5", {{P4, 8, 1, 1, {0, 1, 0, 1, 1, 0, 1, 0}}}},
        {"RawPbmWidth9", "P4 9 1\n\x00\x7f"s, {{P4, 9, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}}}},
        {"RawPbmWidth10", "P4 10 2\n\xb0\x7f\xff\x80", {{P4, 10, 2, 1, {0, 1, 0, 0, 1, 1, 1, 1, 1, 0,
                                                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"RawPgmMaxval1", "P5 2 1 1\n\x00\x01"s, {{P5, 2, 1, 1, {0, 1}}}},
        {"RawPgmMaxval255", "P5 3 1 255\n\x00\x80\xff"s, {{P5, 3, 1, 255, {0, 128, 255}}}},
        {"RawPgmMaxval256", "P5 3 1 256\n\x01\x00\x00\xff\x00\x00"s, {{P5, 3, 1, 256, {256, 255, 0}}}},
        {"RawPgmMaxval65535", "P5 2 1 65535\n\xff\xff\x12\x34"s, {{P5, 2, 1, 65535, {65535, 0x1234}}}},
        {"RawPpmMaxval255", "P6 2 1 255\n\x00\x80\xff\x01\x02\x03"s, {{P6, 2, 1, 255, {0, 128, 255, 1, 2, 3}}}},
        {"RawPpmMaxval65535", "P6 1 1 65535\n\xff\xff\x00\x01\x80\x00"s, {{P6, 1, 1, 65535, {65535, 1, 32768}}}},
        // Exactly one blank byte ends a raw header: what follows is raster, even
        // when it looks like blank space or a comment.
        {"RawRasterStartsWithBlanks", "P5 2 1 255\n\n\n", {{P5, 2, 1, 255, {10, 10}}}},
        {"RawRasterStartsWithHash", "P5 1 1 255 #", {{P5, 1, 1, 255, {'#'}}}},
        {"RawCommentAfterMaxval", "P5 2 1 255#comment\n\x00\x01"s, {{P5, 2, 1, 255, {0, 1}}}},
        {"RawCommentAfterHeight", "P4 8 1# comment\n\x0f"s, {{P4, 8, 1, 1, {1, 1, 1, 1, 0, 0, 0, 0}}}},
        // A comment ends at CR as well as LF; the CR is then the blank byte.
        {"RawCommentEndsAtCr", "P5 2 1 255#c\r\nA", {{P5, 2, 1, 255, {'\n', 'A'}}}},
        // The end of the stream.
        {"Empty", "", {}},
        {"BlankSpaceAlone", " \t\r\n\v\f\n", {}},
        {"BlankSpaceBeforeFirstImage", "\n \tP1 1 1 1", {{P1, 1, 1, 1, {0}}}},
        {"ImagesBackToBack",
         "P5 1 1 255\n\x07P1 1 1 1P2 1 1 9 9"s,
         {{P5, 1, 1, 255, {7}}, {P1, 1, 1, 1, {0}}, {P2, 1, 1, 9, {9}}}},
        {"BlankSpaceBetweenAndAfter",
         "P1 1 1 0 \t\r\n\v\fP6 1 1 255\nabc\n\n\f\v\t\r ",
         {{P1, 1, 1, 1, {1}}, {P6, 1, 1, 255, {'a', 'b', 'c'}}}},
        // Comments stand anywhere blank space may: before, between and after
        // images, with or without a line end.
        {"CommentBeforeFirstImage", "# made by hand\nP1 1 1 0", {{P1, 1, 1, 1, {1}}}},
        {"CommentAfterLastImage", "P1 1 1\n0\n#c\n", {{P1, 1, 1, 1, {1}}}},
        {"CommentAtTheEndOfInput", "P2 1 1 9 9#", {{P2, 1, 1, 9, {9}}}},
        {"CommentsBetweenAndAfter",
         "P5 1 1 255\n\x07#a\n \t#b\rP1 1 1 1#c\n#d"s,
         {{P5, 1, 1, 255, {7}}, {P1, 1, 1, 1, {0}}}},
        // PAM: every tuple type, 8- and 16-bit samples, alpha last in a tuple.
        {"PamBlackAndWhite",
         pam_header(3, 1, 1, 1, "BLACKANDWHITE") + "\x00\x01\x01"s,
         {{P7, 3, 1, 1, {0, 1, 1}, "BLACKANDWHITE"}}},
        {"PamGrayscale",
         pam_header(2, 2, 1, 255, "GRAYSCALE") + "\x00\x80\xff\x07"s,
         {{P7, 2, 2, 255, {0, 128, 255, 7}, "GRAYSCALE"}}},
        {"PamRgb16",
         pam_header(1, 1, 3, 65535, "RGB") + "\xff\xff\x00\x01\x80\x00"s,
         {{P7, 1, 1, 65535, {65535, 1, 32768}, "RGB"}}},
        {"PamBlackAndWhiteAlpha",
         pam_header(2, 1, 2, 1, "BLACKANDWHITE_ALPHA") + "\x01\x00\x00\x01"s,
         {{P7, 2, 1, 1, {1, 0, 0, 1}, "BLACKANDWHITE_ALPHA"}}},
        {"PamGrayscaleAlpha1000",
         pam_header(2, 1, 2, 1000, "GRAYSCALE_ALPHA") + "\x03\xe8\x00\x00\x00\x01\x01\xf4"s,
         {{P7, 2, 1, 1000, {1000, 0, 1, 500}, "GRAYSCALE_ALPHA"}}},
        {"PamRgbAlpha",
         pam_header(2, 1, 4, 255, "RGB_ALPHA") + "\x01\x02\x03\x00\xfd\xfe\xff\x80"s,
         {{P7, 2, 1, 255, {1, 2, 3, 0, 253, 254, 255, 128}, "RGB_ALPHA"}}},
        {"PamRgbAlphaMaxval15",
         pam_header(1, 2, 4, 15, "RGB_ALPHA") + "\x0f\x00\x01\x0f\x02\x03\x04\x00"s,
         {{P7, 1, 2, 15, {15, 0, 1, 15, 2, 3, 4, 0}, "RGB_ALPHA"}}},
        // Without TUPLTYPE the depth decides.
        {"PamDepth1NoTupltype", pam_header(1, 1, 1, 255, "") + "A", {{P7, 1, 1, 255, {'A'}, "GRAYSCALE"}}},
        {"PamDepth2NoTupltype", pam_header(1, 1, 2, 255, "") + "AB", {{P7, 1, 1, 255, {'A', 'B'}, "GRAYSCALE_ALPHA"}}},
        {"PamDepth3NoTupltype", pam_header(1, 1, 3, 255, "") + "ABC", {{P7, 1, 1, 255, {'A', 'B', 'C'}, "RGB"}}},
        {"PamDepth4NoTupltype",
         pam_header(1, 1, 4, 255, "") + "ABCD",
         {{P7, 1, 1, 255, {'A', 'B', 'C', 'D'}, "RGB_ALPHA"}}},
        // The header's freedoms: any order, blank space around keywords and
        // values, comment and empty lines, CRLF line ends, leading zeros, and
        // TUPLTYPE lines joined by one space.
        {"PamKeywordsInAnyOrder",
         "P7\nTUPLTYPE GRAYSCALE\nMAXVAL 9\nHEIGHT 1\nDEPTH 1\nWIDTH 2\nENDHDR\n\x09\x00"s,
         {{P7, 2, 1, 9, {9, 0}, "GRAYSCALE"}}},
        {"PamBlanksCommentsEmptyLines",
         "P7 \t\n\n# comment\n  \t# indented comment\n\tWIDTH\t 1 \nHEIGHT   1\n\n DEPTH 1\f\nMAXVAL 255\v\n  ENDHDR  "
         "\nZ",
         {{P7, 1, 1, 255, {'Z'}, "GRAYSCALE"}}},
        {"PamCrlfLines",
         "P7\r\nWIDTH 1\r\nHEIGHT 1\r\nDEPTH 3\r\nMAXVAL 255\r\nTUPLTYPE RGB\r\nENDHDR\r\nabc",
         {{P7, 1, 1, 255, {'a', 'b', 'c'}, "RGB"}}},
        {"PamLeadingZeros",
         "P7\nWIDTH 0001\nHEIGHT 01\nDEPTH 01\nMAXVAL 00255\nENDHDR\nq",
         {{P7, 1, 1, 255, {'q'}, "GRAYSCALE"}}},
        {"PamTupltypeBlanksAround",
         "P7\nTUPLTYPE  GRAYSCALE_ALPHA \nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nENDHDR\nxy",
         {{P7, 1, 1, 255, {'x', 'y'}, "GRAYSCALE_ALPHA"}}},
        {"PamLineOf1024Bytes",
         "P7\n#" + std::string(1023, 'c') + "\n" + pam_header(1, 1, 1, 255, "").substr(3) + "!",
         {{P7, 1, 1, 255, {'!'}, "GRAYSCALE"}}},
        // The raster starts right after ENDHDR's newline, whatever it holds.
        {"PamRasterLooksLikeHeader",
         pam_header(3, 1, 1, 255, "GRAYSCALE") + "\n# ",
         {{P7, 3, 1, 255, {'\n', '#', ' '}, "GRAYSCALE"}}},
        // PAM and PNM images mixed, with blank space between them.
        {"PamAndPnmMixed",
         pam_header(1, 1, 2, 255, "GRAYSCALE_ALPHA") + "\x10\x20" + "P2 1 1 9 9\n\n" + pam_header(1, 1, 4, 255, "") +
             "wxyz" + "P6 1 1 255\nabc",
         {{P7, 1, 1, 255, {16, 32}, "GRAYSCALE_ALPHA"},
          {P2, 1, 1, 9, {9}, "GRAYSCALE"},
          {P7, 1, 1, 255, {'w', 'x', 'y', 'z'}, "RGB_ALPHA"},
          {P6, 1, 1, 255, {'a', 'b', 'c'}, "RGB"}}},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PnmReaderValid, testing::ValuesIn(valid_cases()),
                         [](const testing::TestParamInfo<valid_case>& info) { return std::string(info.param.name); });

// Every legal header place holds any blank space or comment: between the
// magic number and the width, the width and the height, the height and the
// maxval, and (plain forms) before the raster, between samples and after the
// image. A raw raster follows exactly one blank byte, or a comment whose line
// end is that byte.
struct form {
    const char* magic;
    std::vector<const char*> numbers; // width, height[, maxval]
    std::vector<std::string> raster;  // plain: sample tokens; raw: one string of bytes
    image expected;
};

const std::vector<form>& forms() {
    static const std::vector<form> all = {
        {"P1", {"3", "2"}, {"1", "0", "1", "0", "0", "1"}, {P1, 3, 2, 1, {0, 1, 0, 1, 1, 0}}},
        {"P2", {"2", "2", "300"}, {"0", "299", "300", "7"}, {P2, 2, 2, 300, {0, 299, 300, 7}}},
        {"P3", {"2", "1", "255"}, {"1", "2", "3", "250", "251", "252"}, {P3, 2, 1, 255, {1, 2, 3, 250, 251, 252}}},
        {"P4", {"10", "2"}, {"\xb0\x7f\xff\x80"}, {P4, 10, 2, 1, {0, 1, 0, 0, 1, 1, 1, 1, 1, 0,
                                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}},
        {"P5", {"3", "1", "1000"}, {"\x00\x00\x03\xe8\x01\x02"s}, {P5, 3, 1, 1000, {0, 1000, 258}}},
        {"P6", {"1", "2", "255"}, {"\x00\x80\xff\x01\x02\x03"s}, {P6, 1, 2, 255, {0, 128, 255, 1, 2, 3}}},
    };
    return all;
}

TEST(PnmReader, BlankSpaceAndCommentsInEveryHeaderPlace) {
    const std::vector<std::string> gaps = {
        " ",           "\t",       "\r",
        "\n",          "\v",       "\f",
        " \t\r\n\v\f", "\r\n",     "#c\n",
        "#c\r",        "#\n",      "#no blank before or after\n",
        " # c \n ",    "#a\n#b\n", "\n# 12 P5 # 255\n\t",
    };
    // The single byte that ends a raw header, or a comment standing there.
    const std::vector<std::string> raw_ends = {" ", "\t", "\r", "\n", "\v", "\f", "#c\n", "#c\r", "#\n"};
    for (const form& f : forms()) {
        const bool raw = f.magic[1] >= '4';
        for (const std::string& gap : gaps) {
            std::string header = f.magic;
            for (const char* number : f.numbers)
                header += gap + number;
            const bool blank = gap.find('#') == std::string::npos;
            for (const std::string& end : raw ? raw_ends : std::vector<std::string>{gap}) {
                std::string input = header + end;
                for (std::size_t k = 0; k < f.raster.size(); ++k)
                    input += (k == 0 || raw ? "" : blank ? gap : " ") + f.raster[k];
                input += gap;
                SCOPED_TRACE(testing::PrintToString(input));
                for (rows_via via : {rows_via::interleaved, rows_via::planes})
                    expect_images(read_memory(input, via), {f.expected});
            }
        }
    }
}

TEST(PnmReader, AllSixFormsInOneStream) {
    std::string input;
    std::vector<image> expected;
    for (const form& f : forms()) {
        input += f.magic;
        for (const char* number : f.numbers)
            input += " "s + number;
        input += "\n";
        for (const std::string& token : f.raster)
            input += token + (f.magic[1] >= '4' ? "" : " ");
        expected.push_back(f.expected);
    }
    for (rows_via via : {rows_via::interleaved, rows_via::planes})
        expect_images(read_memory(input, via), expected);
}

TEST(PnmReader, HeaderTakesTheLargestValuesOfEachField) {
    const std::string input = "P6 2147483647 2147483647 65535\n";
    const reader_ptr r = memory_reader(input);
    rlc_pnm_info info;
    ASSERT_EQ(rlc_pnm_reader_next(r.get(), &info), RLC_OK);
    EXPECT_EQ(info.width, INT_MAX);
    EXPECT_EQ(info.height, INT_MAX);
    EXPECT_EQ(info.maxval, 65535);
    EXPECT_EQ(info.format, RLC_PPM_RAW);
    EXPECT_EQ(rlc_pnm_reader_check_raster(r.get()), RLC_ERR_TRUNCATED);
}

// ---------------------------------------------------------------------------
// Invalid streams: each fault with its exact message, after the images that
// came before it. The table is shared with the converter-level test.

class PnmReaderInvalid : public testing::TestWithParam<bad_input> {};

TEST_P(PnmReaderInvalid, ReportsTheFaultAndKeepsIt) {
    const bad_input& c = GetParam();
    for (rows_via via : {rows_via::interleaved, rows_via::planes}) {
        SCOPED_TRACE(via == rows_via::interleaved ? "interleaved" : "planes");
        const reader_ptr r = memory_reader(c.bytes);
        const outcome o = read_stream(r.get(), via);
        EXPECT_LT(o.status, 0);
        EXPECT_EQ(o.message, "input: " + c.message);
        EXPECT_EQ(o.images.size(), c.images);
        // The fault is kept: every later call gives it again.
        rlc_pnm_info info;
        EXPECT_EQ(rlc_pnm_reader_next(r.get(), &info), o.status);
        EXPECT_EQ(rlc_pnm_reader_message(r.get()), o.message);
        EXPECT_EQ(rlc_pnm_reader_fault(r.get()).status, o.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PnmReaderInvalid, testing::ValuesIn(reader_bad_inputs()),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// The kinds of fault, by status.
TEST(PnmReader, EachFaultHasItsStatus) {
    struct status_case {
        std::string bytes;
        rlc_status status;
    };
    const std::vector<status_case> cases = {
        {"GIF89a", RLC_ERR_FORMAT},
        {"P5 2 2 255\n\x01", RLC_ERR_TRUNCATED},
        {"P2 1 1 255\n300\n", RLC_ERR_FORMAT},
        {"P5 2147483648 1 255\n", RLC_ERR_LIMIT},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(read_memory(c.bytes, rows_via::interleaved).status, c.status);
    }
}

// A PAM header line without an end is read no further than the limit.
TEST(PnmReader, LongPamHeaderLineIsNotReadToItsEnd) {
    const std::string input = "P7\nWIDTH " + std::string(1 << 20, '7');
    const reader_ptr r = memory_reader(input);
    rlc_pnm_info info;
    EXPECT_EQ(rlc_pnm_reader_next(r.get(), &info), RLC_ERR_FORMAT);
    EXPECT_STREQ(rlc_pnm_reader_message(r.get()), "input: bad PAM header: a line longer than 1024 bytes");
    EXPECT_EQ(rlc_pnm_reader_offset(r.get()), 3u + 1025u);
}

// Limits are settings of the reader: a larger image is refused by name and
// number, and so is a row larger than the memory it may take.
TEST(PnmReader, LimitsAreTheReadersSettings) {
    struct limit_case {
        rlc_limits limits;
        std::string bytes;
        std::string message;
    };
    const std::vector<limit_case> cases = {
        {{100, 0, 0}, "P5 101 1 255\n", "input: width 101 exceeds the limit of 100"},
        {{0, 7, 0}, pam_header(1, 8, 1, 255, ""), "input: bad PAM header: expected HEIGHT from 1 to 7, found \"8\""},
        {{0, 0, 1000},
         "P6 400 1 255\n" + std::string(1200, 'x'),
         "input: a row of 1200 bytes exceeds the memory limit of 1000"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.message);
        const reader_ptr r = memory_reader(c.bytes);
        ASSERT_EQ(rlc_pnm_reader_set_limits(r.get(), &c.limits), RLC_OK);
        EXPECT_EQ(read_stream(r.get(), rows_via::interleaved).message, c.message);
    }
}

// The layouts one image can be read in: samples as RLE stores them (up to
// 8 bits as they are, wider ones, alpha and black and white scaled), all
// scaled, or as the file holds them; an alpha channel added for an image
// without, from its samples as the file holds them.
// Plain samples are read in place while the buffer holds more than a
// sample and its blank space, and byte by byte otherwise: each token below,
// put in place of every sample of a row in turn (near its start, in the
// middle, within the last bytes of the input), reads the same.
TEST(PnmReader, PlainSamplesReadTheSameAtEveryPlace) {
    struct token_case {
        const char* name;
        std::string text; // in place of sample k, the blank after it included
        int value;        // the sample it gives, or -1 for a fault
        std::string message;
    };
    const std::vector<token_case> cases = {
        {"Comment", "7 # a note\n", 7, ""},
        {"CommentRightAfterTheDigits", "7# a note\r", 7, ""},
        {"CommentBeforeTheDigits", "# a note\n7 ", 7, ""},
        {"EveryBlank", "\t\r\v\f7\n", 7, ""},
        {"LongBlankSpace", std::string(40, ' ') + "7 ", 7, ""},
        {"FiveDigits", "00999 ", 999, ""},
        {"SixDigits", "000999 ", 999, ""},
        {"AboveMaxval", "1000 ", -1, "sample value exceeds the maxval 999 in row 1 of 1"},
        {"AboveMaxvalSixDigits", "001000 ", -1, "sample value exceeds the maxval 999 in row 1 of 1"},
        {"LetterAfterTheDigits", "7x ", -1, "bad character 'x' in row 1 of 1"},
        {"Letter", "x ", -1, "bad character 'x' in row 1 of 1"},
    };
    constexpr int samples = 24;
    for (const token_case& c : cases) {
        for (int k = 0; k < samples; ++k) {
            SCOPED_TRACE(std::string(c.name) + " as sample " + std::to_string(k));
            std::string input = "P2 " + std::to_string(samples) + " 1 999\n";
            std::vector<std::uint32_t> want;
            for (int j = 0; j < samples; ++j) {
                input += j == k ? c.text : std::to_string(100 + j * 37) + (j % 5 ? " " : "\n");
                want.push_back(static_cast<std::uint32_t>(j == k ? c.value : 100 + j * 37));
            }
            const outcome o = read_memory(input, rows_via::interleaved);
            if (c.value < 0) {
                EXPECT_EQ(o.status, RLC_ERR_FORMAT);
                EXPECT_EQ(o.message, "input: " + c.message);
            } else {
                expect_images(o, {{P2, samples, 1, 999, want}});
            }
        }
    }
}

// A plain file several buffers long, read from its descriptor: samples of
// one to five digits, blank space of each kind and comments, cut at every
// place by the ends of the reads.
TEST(PnmReader, PlainSamplesAcrossManyReads) {
    constexpr int cols = 1000, rows = 120;
    std::string text = "P3 " + std::to_string(cols) + " " + std::to_string(rows) + " 65535\n";
    std::vector<std::uint32_t> want;
    const char* const blanks[] = {" ", "\n", "  ", "\t", "\r\n", " # a comment\n", "\f"};
    for (std::uint32_t i = 0; i < 3u * cols * rows; ++i) {
        const std::uint32_t v = (i * 2654435761u >> 7) % (i % 5 == 0 ? 10 : i % 5 == 1 ? 1000 : 65536);
        want.push_back(v);
        text += std::to_string(v) + blanks[i % 7];
    }
    ASSERT_GT(text.size(), std::size_t{4} << 18); // over four buffers of 256 KiB
    scratch_dir dir;
    const std::string path = dir.file("plain.ppm", text);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    reader_ptr r(rlc_pnm_reader_new());
    ASSERT_EQ(rlc_pnm_reader_set_fd(r.get(), fd, "plain.ppm"), RLC_OK);
    expect_images(read_stream(r.get(), rows_via::interleaved), {{P3, cols, rows, 65535, want}});
    r.reset();
    close(fd);
}

TEST(PnmReader, EveryLayoutOfOneImage) {
    struct layout_case {
        const char* name;
        std::string bytes;
        rlc_pnm_layout layout;
        std::vector<int> samples; // interleaved, whatever the layout asked
    };
    const std::string pgm15 = "P2 3 1 15 0 7 15";
    const std::string pam1000 = pam_header(2, 1, 2, 1000, "GRAYSCALE_ALPHA") + "\x03\xe8\x00\x00\x00\x01\x01\xf4"s;
    const std::string pbm = "P4 3 1\n\xa0"s;
    const std::string ppm16 = "P6 1 1 65535\n\xff\xff\x00\x01\x00\x00"s;
    const std::vector<layout_case> cases = {
        {"Maxval15Stored", pgm15, {RLC_SAMPLES_STORED, 0, 0}, {0, 7, 15}},
        {"Maxval15Scaled", pgm15, {RLC_SAMPLES_SCALED, 0, 0}, {0, 119, 255}},
        {"Maxval15AddedAlpha", pgm15, {RLC_SAMPLES_STORED, 1, 1}, {0, 0, 7, 255, 15, 255}},
        {"Maxval15AddedAlpha16", pgm15, {RLC_SAMPLES_16, 0, 1}, {0, 0, 7, 15, 15, 15}},
        {"AlphaOfMaxval1000Stored", pam1000, {RLC_SAMPLES_STORED, 0, 1}, {255, 0, 0, 128}},
        {"AlphaOfMaxval1000Planes", pam1000, {RLC_SAMPLES_SCALED, 1, 0}, {255, 0, 0, 128}},
        {"AlphaOfMaxval1000As16", pam1000, {RLC_SAMPLES_16, 1, 1}, {1000, 0, 1, 500}},
        {"PbmStored", pbm, {RLC_SAMPLES_STORED, 0, 0}, {0, 255, 0}},
        {"PbmAddedAlpha", pbm, {RLC_SAMPLES_STORED, 0, 1}, {0, 0, 255, 255, 0, 0}},
        {"PbmAs16", pbm, {RLC_SAMPLES_16, 1, 0}, {0, 1, 0}},
        {"Rgb16Stored", ppm16, {RLC_SAMPLES_STORED, 0, 0}, {255, 0, 0}},
        {"Rgb16AddedAlphaPlanes", ppm16, {RLC_SAMPLES_STORED, 1, 1}, {255, 0, 0, 255}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        const reader_ptr r = memory_reader(c.bytes);
        rlc_pnm_info info;
        ASSERT_EQ(rlc_pnm_reader_next(r.get(), &info), RLC_OK);
        // A layout may be set after the header, before the first row.
        ASSERT_EQ(rlc_pnm_reader_set_layout(r.get(), &c.layout), RLC_OK);
        const int k = rlc_pnm_reader_channels(r.get());
        const auto n = static_cast<std::size_t>(info.width);
        const bool sixteen = c.layout.samples == RLC_SAMPLES_16;
        std::vector<std::uint16_t> wide(n * static_cast<std::size_t>(k));
        std::vector<unsigned char> narrow(n * static_cast<std::size_t>(k));
        void* rows[4] = {};
        for (int ch = 0; ch < k; ++ch) {
            const std::size_t at = c.layout.planes ? static_cast<std::size_t>(ch) * n : 0;
            rows[ch] = sixteen ? static_cast<void*>(wide.data() + at) : static_cast<void*>(narrow.data() + at);
        }
        ASSERT_EQ(rlc_pnm_reader_read_row(r.get(), rows), RLC_OK) << rlc_pnm_reader_message(r.get());
        std::vector<int> got;
        for (std::size_t x = 0; x < n; ++x)
            for (int ch = 0; ch < k; ++ch) {
                const std::size_t at = c.layout.planes ? static_cast<std::size_t>(ch) * n + x : x * k + ch;
                got.push_back(sixteen ? wide[at] : narrow[at]);
            }
        EXPECT_EQ(got, c.samples);
        // Not once the rows have begun.
        EXPECT_EQ(rlc_pnm_reader_set_layout(r.get(), &c.layout), info.height > 1 ? RLC_ERR_ARGUMENT : RLC_OK);
    }
}

// A named file: the message names it as the caller did.
TEST(PnmReader, FaultsNameTheInput) {
    for (const std::string& path : {std::string(TEST_DATA_DIR) + "/bad/short-raster.ppm",
                                    std::string(TEST_DATA_DIR) + "/bad/sample-above-maxval.pgm",
                                    std::string(TEST_DATA_DIR) + "/bad/pam-short-raster.pam",
                                    std::string(TEST_DATA_DIR) + "/bad/pam-depth-does-not-fit-tuple-type.pam"}) {
        SCOPED_TRACE(path);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        reader_ptr r(rlc_pnm_reader_new());
        ASSERT_EQ(rlc_pnm_reader_set_fd(r.get(), fd, path.c_str()), RLC_OK);
        const outcome o = read_stream(r.get(), rows_via::interleaved);
        close(fd);
        EXPECT_LT(o.status, 0);
        EXPECT_TRUE(o.message.starts_with(path + ": ")) << o.message;
    }
}

// However long the name, the message holds it whole, shown safely: a name
// of the longest a path may be, every byte of its last part escaped.
TEST(PnmReader, FaultsNameALongInputWhole) {
    const std::string name = std::string(3000, 'n') + std::string(1000, '\n');
    std::string shown = std::string(3000, 'n');
    for (int i = 0; i < 1000; ++i)
        shown += "\\x0a";
    const std::string bytes = "P5 2 2 255\n";
    reader_ptr r(rlc_pnm_reader_new());
    ASSERT_EQ(rlc_pnm_reader_set_memory(r.get(), bytes.data(), bytes.size(), name.c_str()), RLC_OK);
    const outcome o = read_stream(r.get(), rows_via::interleaved);
    EXPECT_EQ(o.status, RLC_ERR_TRUNCATED);
    EXPECT_EQ(o.message, shown + ": premature end of file in row 1 of 2");
}

// Calls out of turn are refused, and say so.
TEST(PnmReader, CallsOutOfTurn) {
    reader_ptr r(rlc_pnm_reader_new());
    rlc_pnm_info info;
    unsigned char row[4];
    void* rows[1] = {row};
    EXPECT_EQ(rlc_pnm_reader_next(r.get(), &info), RLC_ERR_ARGUMENT);
    EXPECT_STREQ(rlc_pnm_reader_message(r.get()), "input: no source was given");
    const std::string input = "P5 1 1 255\nA";
    r = memory_reader(input);
    EXPECT_EQ(rlc_pnm_reader_read_row(r.get(), rows), RLC_ERR_ARGUMENT);
    EXPECT_EQ(rlc_pnm_reader_next(nullptr, &info), RLC_ERR_ARGUMENT);
    EXPECT_EQ(rlc_pnm_reader_set_fd(r.get(), 0, "again"), RLC_ERR_ARGUMENT);
}

// The calls the converter is written in end the run on a fault: a row
// allocation belongs to the image being read, and its fault names the input
// and, from the second image on, the image; "-" is standard input.
TEST(PnmCalls, BadRowAllocationNamesTheImage) {
    struct alloc_case {
        int cols, size;
        std::string path;
    };
    scratch_dir dir;
    const std::string in = dir.file("in.pgm", "P5 1 1 255\n\x07P5 2 1 255\n"s);
    for (alloc_case c : {alloc_case{0, 12, in}, {-3, 12, in}, {5, 0, in}}) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.size));
        const framed_result r = run_in_frame(
            [](void* arg) {
                const auto& c = *static_cast<const alloc_case*>(arg);
                FILE* f = pm_openr(c.path.c_str());
                int cols, rows, maxval, format;
                ASSERT_TRUE(pnm_nextimage(f));
                pnm_readpnminit(f, &cols, &rows, &maxval, &format);
                unsigned char row[1];
                unsigned char* planes[1] = {row};
                pnm_readrowplanes(f, planes, false);
                ASSERT_TRUE(pnm_nextimage(f));
                pnm_readpnminit(f, &cols, &rows, &maxval, &format);
                pm_freerow(pm_allocrow(c.cols, c.size));
            },
            &c);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "rleconv: " + in + ": image 2: cannot allocate a row of " + std::to_string(c.cols) +
                             " elements of " + std::to_string(c.size) + " bytes\n");
    }
    const framed_result r = run_in_frame([](void*) { EXPECT_EQ(pm_openr("-"), stdin); }, nullptr);
    EXPECT_EQ(r.status, 0);
}

// pnm_readpnmrow gives each pixel's colour samples as the file holds them,
// grey in all three fields, PBM's white as 1.
TEST(PnmCalls, RowsOfPixels) {
    scratch_dir dir;
    static std::string in;
    in = dir.file("in.pnm", "P3 2 1 1000 1 2 3 1000 999 0\nP1 2 1 01\n" + pam_header(1, 1, 2, 255, "") + "AB");
    const framed_result r = run_in_frame(
        [](void*) {
            FILE* f = pm_openr(in.c_str());
            const std::vector<std::vector<std::uint32_t>> expected = {
                {1, 2, 3, 1000, 999, 0}, {1, 1, 1, 0, 0, 0}, {'A', 'A', 'A'}};
            for (const auto& want : expected) {
                int cols, rows, maxval, format;
                ASSERT_TRUE(pnm_nextimage(f));
                pnm_readpnminit(f, &cols, &rows, &maxval, &format);
                std::vector<pnm_pixel> row(static_cast<std::size_t>(cols));
                pnm_readpnmrow(f, row.data(), cols, maxval, format);
                std::vector<std::uint32_t> got;
                for (const pnm_pixel& p : row)
                    got.insert(got.end(), {p.r, p.g, p.b});
                EXPECT_EQ(got, want);
            }
            EXPECT_FALSE(pnm_nextimage(f));
            pm_close(f);
        },
        nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
}

} // namespace
