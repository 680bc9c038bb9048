// The PNM reader in-process: tables of valid and invalid streams read from
// memory, every row read both as pixels and (raw forms) as file bytes.
#include "fault.h"
#include "input.h"
#include "pnm.h"
#include "program.h"
#include "support/bad_inputs.h"
#include "support/pam_header.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Thrown by the exit handler the tests install, so that a fault ends the
// read instead of the test program.
struct reader_fault {
    int status;
};

[[noreturn]] void throw_fault(int status) {
    throw reader_fault{status};
}

class PnmReader : public testing::Test {
  protected:
    void SetUp() override {
        // Messages start with the program name that pnm_init records.
        static char name[] = "rleconv";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        pnm_init(&argc, argv);
        saved_ = tool_exit_handler;
        tool_exit_handler = throw_fault;
    }
    void TearDown() override { tool_exit_handler = saved_; }

  private:
    void (*saved_)(int) = nullptr;
};

bool is_pbm(int format) {
    return format == PBM_FORMAT || format == RPBM_FORMAT;
}
bool is_raw(int format) {
    return format >= RPBM_FORMAT && format <= PAM_FORMAT;
}

// One image as read: PBM and PGM give one sample a pixel, PPM three, PAM its
// DEPTH. PBM samples are written 0 for black and 1 for white; the reader
// need only give a nonzero value for white. `type` is the tuple type
// pnm_pamtuple gives (checked when the expected image names one).
struct image {
    int format = 0, cols = 0, rows = 0, maxval = 0;
    std::vector<std::uint32_t> samples;
    std::string type = {};
};

// A PAM image's samples without its alpha: what pnm_readpnmrow delivers.
image colours_only(image im) {
    const std::size_t depth = im.type == "RGB_ALPHA" ? 4 : im.type.ends_with("_ALPHA") ? 2 : 0;
    if (im.format != PAM_FORMAT || depth == 0)
        return im;
    std::vector<std::uint32_t> kept;
    for (std::size_t k = 0; k < im.samples.size(); ++k)
        if (k % depth != depth - 1)
            kept.push_back(im.samples[k]);
    im.samples = kept;
    return im;
}

struct outcome {
    std::vector<image> images; // the images read completely
    std::string error;         // what the reader wrote on standard error
    int status = -1;           // the exit status it asked for, -1 if none
};

enum class rows_via { pixels, raw_bytes };

// Decodes a raw row independently of the reader: PBM bits MSB first, 1 black;
// samples (`depth` a pixel) one byte below maxval 256, else two bytes MSB first.
void append_raw_row(const std::vector<unsigned char>& buf, int depth, image& im) {
    if (is_pbm(im.format)) {
        for (int j = 0; j < im.cols; ++j)
            im.samples.push_back((buf[j / 8] >> (7 - j % 8) & 1) ? 0 : 1);
        return;
    }
    std::size_t n = static_cast<std::size_t>(im.cols) * static_cast<std::size_t>(depth);
    for (std::size_t k = 0; k < n; ++k)
        im.samples.push_back(im.maxval > 255 ? (buf[2 * k] << 8 | buf[2 * k + 1]) : buf[k]);
}

// Reads every image of `bytes` the way the converter does, and then some:
// PPM rows give all three samples, PBM and PGM the one in `b`, PAM rows their
// colour samples as pixels and every sample as raw bytes.
outcome read_stream(FILE* f, rows_via via) {
    outcome o;
    testing::internal::CaptureStderr();
    try {
        while (pnm_nextimage(f)) {
            image im;
            pnm_readpnminit(f, &im.cols, &im.rows, &im.maxval, &im.format);
            const pam_tuple tuple = pnm_pamtuple(f);
            im.type = tuple.type;
            if (via == rows_via::raw_bytes && is_raw(im.format)) {
                std::vector<unsigned char> buf(pnm_rawrowbytes(f));
                for (int i = 0; i < im.rows; ++i) {
                    pnm_readrawrow(f, buf.data(), buf.size());
                    append_raw_row(buf, tuple.depth, im);
                }
            } else {
                std::vector<pnm_pixel> row(static_cast<std::size_t>(im.cols));
                for (int i = 0; i < im.rows; ++i) {
                    pnm_readpnmrow(f, row.data(), im.cols, im.maxval, im.format);
                    for (const pnm_pixel& px : row) {
                        if (tuple.colours == 3) {
                            im.samples.insert(im.samples.end(), {px.r, px.g, px.b});
                        } else if (is_pbm(im.format)) {
                            im.samples.push_back(px.b != 0 ? 1 : 0);
                        } else {
                            im.samples.push_back(px.b);
                        }
                    }
                }
            }
            o.images.push_back(im);
        }
    } catch (const reader_fault& fault) {
        o.status = fault.status;
    }
    o.error = testing::internal::GetCapturedStderr();
    return o;
}

outcome read_memory(const std::string& bytes, rows_via via) {
    std::string buffer = bytes;
    char spare = 0;
    FILE* f = fmemopen(buffer.empty() ? &spare : buffer.data(), buffer.size(), "rb");
    if (!f) {
        ADD_FAILURE() << "fmemopen failed";
        return {};
    }
    outcome o = read_stream(f, via);
    pm_close(f);
    return o;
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

class PnmReaderValid : public PnmReader, public testing::WithParamInterface<valid_case> {};

void expect_images(const outcome& o, const std::vector<image>& expected) {
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.status, -1);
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

TEST_P(PnmReaderValid, GivesTheExpectedPixels) {
    const valid_case& c = GetParam();
    for (rows_via via : {rows_via::pixels, rows_via::raw_bytes}) {
        SCOPED_TRACE(via == rows_via::pixels ? "pnm_readpnmrow" : "pnm_readrawrow");
        std::vector<image> expected = c.expected;
        if (via == rows_via::pixels)
            for (image& im : expected)
                im = colours_only(im);
        expect_images(read_memory(c.input, via), expected);
    }
}

constexpr int P1 = PBM_FORMAT, P2 = PGM_FORMAT, P3 = PPM_FORMAT;
constexpr int P4 = RPBM_FORMAT, P5 = RPGM_FORMAT, P6 = RPPM_FORMAT, P7 = PAM_FORMAT;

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

TEST_F(PnmReader, BlankSpaceAndCommentsInEveryHeaderPlace) {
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
                for (rows_via via : {rows_via::pixels, rows_via::raw_bytes})
                    expect_images(read_memory(input, via), {f.expected});
            }
        }
    }
}

TEST_F(PnmReader, AllSixFormsInOneStream) {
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
    for (rows_via via : {rows_via::pixels, rows_via::raw_bytes})
        expect_images(read_memory(input, via), expected);
}

TEST_F(PnmReader, HeaderTakesTheLargestValuesOfEachField) {
    std::string input = "P6 2147483647 2147483647 65535\n";
    FILE* f = fmemopen(input.data(), input.size(), "rb");
    ASSERT_NE(f, nullptr);
    int cols = 0, rows = 0, maxval = 0, format = 0;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(pnm_readpnminit(f, &cols, &rows, &maxval, &format));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    pm_close(f);
    EXPECT_EQ(cols, INT_MAX);
    EXPECT_EQ(rows, INT_MAX);
    EXPECT_EQ(maxval, 65535);
    EXPECT_EQ(format, RPPM_FORMAT);
}

// ---------------------------------------------------------------------------
// Invalid streams: each fault with its exact message, after the images that
// came before it. The table is shared with the converter-level test.

class PnmReaderInvalid : public PnmReader, public testing::WithParamInterface<bad_input> {};

TEST_P(PnmReaderInvalid, ReportsTheFaultAndExitsWithStatus1) {
    const bad_input& c = GetParam();
    for (rows_via via : {rows_via::pixels, rows_via::raw_bytes}) {
        SCOPED_TRACE(via == rows_via::pixels ? "pnm_readpnmrow" : "pnm_readrawrow");
        outcome o = read_memory(c.bytes, via);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.error, "rleconv: input: " + c.message + "\n");
        EXPECT_EQ(o.images.size(), c.images);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PnmReaderInvalid, testing::ValuesIn(reader_bad_inputs()),
                         [](const testing::TestParamInfo<bad_input>& info) { return std::string(info.param.name); });

// A PAM header line without an end is read no further than the limit (what
// the reader has taken of its input's buffer).
TEST_F(PnmReader, LongPamHeaderLineIsNotReadToItsEnd) {
    std::string input = "P7\nWIDTH " + std::string(1 << 20, '7');
    FILE* f = fmemopen(input.data(), input.size(), "rb");
    ASSERT_NE(f, nullptr);
    int cols = 0, rows = 0, maxval = 0, format = 0;
    testing::internal::CaptureStderr();
    int status = -1;
    try {
        pnm_readpnminit(f, &cols, &rows, &maxval, &format);
    } catch (const reader_fault& fault) {
        status = fault.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "rleconv: input: bad PAM header: a line longer than 1024 bytes\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(input_of(f, nullptr).offset(), 3u + 1025u);
    pm_close(f);
}

// ---------------------------------------------------------------------------
// Named files: the message names the file, and a file that cannot be opened
// gets the system's reason.

TEST_F(PnmReader, NamedFileFaultsNameTheFile) {
    const scratch_dir scratch;
    const std::string& dir = scratch.path;
    const std::string short_file = scratch.file("short raster.ppm", "P6 1 2 255\nabc");
    const std::string missing = dir + "/no such file.pgm";

    struct named_case {
        std::string path;
        std::string message;
    };
    const std::vector<named_case> cases = {
        {short_file, "premature end of file in row 2 of 2"},
        {std::string(TEST_DATA_DIR) + "/bad/short-raster.ppm", "premature end of file in row 2 of 2"},
        {std::string(TEST_DATA_DIR) + "/bad/sample-above-maxval.pgm",
         "sample value 16 exceeds the maxval 15 in row 2 of 2"},
        {std::string(TEST_DATA_DIR) + "/bad/pam-short-raster.pam", "premature end of file in row 2 of 2"},
        {std::string(TEST_DATA_DIR) + "/bad/pam-depth-does-not-fit-tuple-type.pam",
         "bad PAM header: tuple type RGB_ALPHA needs DEPTH 4, found DEPTH 3"},
        {missing, "cannot open: No such file or directory"},
        {dir, "cannot open: Is a directory"},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.path);
        outcome o;
        testing::internal::CaptureStderr();
        FILE* f = nullptr;
        try {
            f = pm_openr(c.path.c_str());
        } catch (const reader_fault& fault) {
            o.status = fault.status;
        }
        std::string open_error = testing::internal::GetCapturedStderr();
        if (f) {
            o = read_stream(f, rows_via::pixels);
            pm_close(f);
        } else {
            o.error = open_error;
        }
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.error, "rleconv: " + c.path + ": " + c.message + "\n");
    }
}

TEST_F(PnmReader, DashOpensStandardInput) {
    EXPECT_EQ(pm_openr("-"), stdin);
}

// A row allocation belongs to the image being read: its fault names the
// input and, from the second image on, the image.
TEST_F(PnmReader, BadRowAllocationNamesTheImage) {
    struct alloc_case {
        int cols, size;
    };
    for (alloc_case c : {alloc_case{0, 12}, {-3, 12}, {5, 0}}) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.size));
        std::string input = "P5 1 1 255\n\x07P5 2 1 255\n"s;
        FILE* f = fmemopen(input.data(), input.size(), "rb");
        ASSERT_NE(f, nullptr);
        int cols = 0, rows = 0, maxval = 0, format = 0;
        unsigned char row[1];
        pnm_readpnminit(f, &cols, &rows, &maxval, &format);
        pnm_readrawrow(f, row, sizeof row);
        ASSERT_TRUE(pnm_nextimage(f));
        pnm_readpnminit(f, &cols, &rows, &maxval, &format);
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            pm_freerow(pm_allocrow(c.cols, c.size));
        } catch (const reader_fault& fault) {
            status = fault.status;
        }
        pm_close(f);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "rleconv: input: image 2: cannot allocate a row of " +
                                                              std::to_string(c.cols) + " elements of " +
                                                              std::to_string(c.size) + " bytes\n");
    }
}

} // namespace
