#include "support/bad_inputs.h"

using namespace std::string_literals;

namespace {

const std::string good_pgm = "P2 2 1 255\n0 200\n";

} // namespace

std::ostream& operator<<(std::ostream& os, const bad_input& c) { return os << c.name; }

std::string bad_input_name(const testing::TestParamInfo<bad_input>& info) { return info.param.name; }

const std::vector<bad_input> bad_inputs = {
    // The magic number; bytes that are not printable are shown, never echoed.
    {"MagicNotPnm", "GIF89a\x01\x00"s, "not a PNM image (bad magic number 'G' 'I')"},
    {"MagicP8", "P8\n1 1\n", "not a PNM image (bad magic number 'P' '8')"},
    {"MagicP0", "P0 1 1\n", "not a PNM image (bad magic number 'P' '0')"},
    {"MagicLowerCase", "p1 1 1 0", "not a PNM image (bad magic number 'p' '1')"},
    {"MagicEndsEarly", "P", "not a PNM image (bad magic number 'P' end of file)"},
    {"MagicControlBytes", "\x1b[31mred\n", "not a PNM image (bad magic number byte 0x1b '[')"},
    {"MagicHighBytes", "\xff\xfe", "not a PNM image (bad magic number byte 0xff byte 0xfe)"},
    // A header that ends early, or holds something other than a number.
    {"HeaderEndsBeforeWidth", "P3\n# only a comment", "premature end of file in the header, reading the width"},
    {"HeaderEndsBeforeHeight", "P4 8", "premature end of file in the header, reading the height"},
    {"HeaderEndsBeforeMaxval", "P2 1 1 # the maxval is missing",
     "premature end of file in the header, reading the maxval"},
    {"RawPbmHeaderNotEnded", "P4 8 1", "bad header: no blank space after the height, found end of file"},
    {"HeaderLetterForHeight", "P2 3 x 255\n", "bad header: expected the height, found 'x'"},
    {"WidthGluedToLetter", "P2 2x2 255", "bad header: expected the height, found 'x'"},
    {"WidthNegative", "P2 -1 1 255\n", "bad header: expected the width, found '-'"},
    {"MaxvalPlusSign", "P2 1 1 +5 0", "bad header: expected the maxval, found '+'"},
    {"HeaderEscapeForMaxval", "P6 1 1 \x1b[0m\n", "bad header: expected the maxval, found byte 0x1b"},
    {"HeaderNul", "P5 1\x00 1 255"s, "bad header: expected the height, found byte 0x00"},
    {"RawHeaderNotEnded", "P6 1 1 255\xff\x00\x00"s, "bad header: no blank space after the maxval, found byte 0xff"},
    {"RawHeightGluedToRaster", "P4 8 1x", "bad header: no blank space after the height, found 'x'"},
    // Zero and out-of-range header values.
    {"WidthZero", "P4 0 1\n", "width is 0"},
    {"HeightZero", "P2 1 0 255\n", "height is 0"},
    {"HeightZeroes", "P5 1 000 255\n", "height is 0"},
    {"MaxvalZero", "P5 1 1 0\n\x00"s, "maxval is 0"},
    {"MaxvalTooLarge", "P3 1 1 65536\n0 0 0\n", "maxval is too large (more than 65535)"},
    {"MaxvalHuge", "P6 1 1 99999999999999999999999\n", "maxval is too large (more than 65535)"},
    {"WidthTooLarge", "P1 2147483648 1\n", "width is too large (more than 2147483647)"},
    {"HeightTooLarge", "P5 1 99999999999999999999 255\n", "height is too large (more than 2147483647)"},
    // Sizes the RLE format cannot hold: a fault of the input all the same.
    {"WiderThanRle", "P5 32768 1 255\n", "width 32768 exceeds the RLE limit of 32767", 0, true},
    {"HigherThanRle", good_pgm + "P1 1 40000\n", "image 2: height 40000 exceeds the RLE limit of 32767", 1, true},
    // A raster that ends early, in each of the six forms, and in the middle
    // of a pixel or a 16-bit sample.
    {"ShortPlainPbm", "P1 3 2\n0 1 0\n1 1", "premature end of file in row 2 of 2"},
    {"ShortPlainPgm", "P2 2 2 255\n1 2 3", "premature end of file in row 2 of 2"},
    {"ShortPlainPpm", "P3 1 2 255\n1 2 3\n4 5", "premature end of file in row 2 of 2"},
    {"ShortRawPbm", "P4 9 3\n\x00\x00\xff\x80"s, "premature end of file in row 3 of 3"},
    {"ShortRawPgm", "P5 2 2 65535\n\x00\x01\x00\x02\x00\x03"s, "premature end of file in row 2 of 2"},
    {"ShortRawPpm", "P6 2 1 255\n\x01\x02\x03\x04\x05"s, "premature end of file in row 1 of 1"},
    {"ShortPlainPpmMidPixel", "P3 1 1 255 1 2", "premature end of file in row 1 of 1"},
    {"ShortRawPgm16BitOddByte", "P5 2 1 256\n\x00\x01\x00"s, "premature end of file in row 1 of 1"},
    {"RawPpmNoRaster", "P6 1 1 255\n", "premature end of file in row 1 of 1"},
    // A header that promises a huge image in a tiny file.
    {"HugeHeaderTinyRaster", "P6 32767 32767 255\nabc", "premature end of file in row 1 of 32767"},
    {"HugePlainHeaderTinyRaster", "P2 32767 32767 65535\n1 2 3", "premature end of file in row 1 of 32767"},
    // Samples above the maxval, plain and raw.
    {"PlainSampleAboveMaxval", "P2 2 1 100\n50 101\n", "sample value exceeds the maxval 100 in row 1 of 1"},
    {"PlainPpmSampleAboveMaxval", "P3 1 2 7\n1 2 3\n4 8 6\n", "sample value exceeds the maxval 7 in row 2 of 2"},
    {"PlainSampleHuge", "P2 1 1 65535 99999999999999999999999",
     "sample value exceeds the maxval 65535 in row 1 of 1"},
    {"RawSampleAboveMaxval", "P5 2 1 100\n\x32\x65"s, "sample value 101 exceeds the maxval 100 in row 1 of 1"},
    {"RawPpmSampleAboveMaxval1", "P6 1 2 1\n\x00\x01\x01\x00\x02\x00"s,
     "sample value 2 exceeds the maxval 1 in row 2 of 2"},
    {"Raw16BitSampleAboveMaxval", "P6 1 1 1000\n\x00\x00\x03\xe9\x00\x00"s,
     "sample value 1001 exceeds the maxval 1000 in row 1 of 1"},
    {"Raw16BitSampleAboveMaxval65534", "P6 1 1 65534\n\x00\x00\xff\xff\x00\x00"s,
     "sample value 65535 exceeds the maxval 65534 in row 1 of 1"},
    // Bad bytes inside a plain raster are shown, never echoed raw.
    {"PlainRasterEscape", "P2 2 1 255\n1 \x1b[2J", "bad character byte 0x1b in row 1 of 1"},
    {"PlainPbmRasterDigit", "P1 2 1\n0 7\n", "bad character '7' in row 1 of 1"},
    {"PlainSampleGluedToLetter", "P2 2 1 255 1x 2", "bad character 'x' in row 1 of 1"},
    {"PlainSampleNegative", "P2 1 2 255 0 -1", "bad character '-' in row 2 of 2"},
    {"PlainPgmGluedToNextImage", "P2 1 1 255 7P2 1 1 255 7", "bad character 'P' in row 1 of 1"},
    // After a good image, anything but blank space and comments is read as
    // the next header, and a fault from the second image on says which.
    {"GarbageAfterGoodImage", good_pgm + "trailing junk\n", "image 2: not a PNM image (bad magic number 't' 'r')", 1},
    {"EscapeAfterGoodImage", good_pgm + "\x1b]0;title\x07",
     "image 2: not a PNM image (bad magic number byte 0x1b ']')", 1},
    {"NulAfterGoodImage", good_pgm + "\0"s, "image 2: not a PNM image (bad magic number byte 0x00 end of file)", 1},
    {"RawCrlfHeaderLeavesLfInRaster", "P5\r\n1 1\r\n255\r\nA",
     "image 2: not a PNM image (bad magic number 'A' end of file)", 1},
    {"ShortImageAfterGoodOnes", good_pgm + "P5 1 1 255\n\x07" + "P5 2 2 255\n\x01",
     "image 3: premature end of file in row 1 of 2", 2},
    {"SampleAboveMaxvalInSecondImage", "P1 2 1 1 0\nP2 1 1 9 10\n",
     "image 2: sample value exceeds the maxval 9 in row 1 of 1", 1},
};

std::vector<bad_input> reader_bad_inputs() {
    std::vector<bad_input> cases;
    for (const bad_input& c : bad_inputs)
        if (!c.converter_only)
            cases.push_back(c);
    return cases;
}
