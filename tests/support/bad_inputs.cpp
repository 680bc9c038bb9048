/*
 * Builds two tables of faulty inputs, one of PNM and PAM files and one of RLE files, each row
 * pairing the bytes with the message they must cause. Small helpers put together the valid start
 * of an RLE image, and the rows add the faulty part to it or to whole good images. Rows with good
 * images in front check that the message counts images and, for RLE, that byte offsets run on from
 * the start of the input. Both tables are static and built on the first call; a filtered copy of
 * the PNM table leaves out the rows that concern only the converter.
 */
#include "support/bad_inputs.h"

#include "support/pam_header.h"
#include "support/rle_files.h"

using namespace std::string_literals;

namespace {

using namespace rle_file;

// RLE images whose instructions start at byte 16.
std::string grey(int xlen, int ylen = 1) {
    // The header takes 15 bytes and the background block of an image without background one filler
    // byte, which gives the 16. A message that places the first instruction anywhere else means
    // one of these sizes has changed. The default height of 1 makes a single skip_lines(1) enough
    // to leave the image.
    return header({.xlen = xlen, .ylen = ylen}) + background();
}
// A three-channel image four pixels wide. `flags` must include no_background, since background()
// is called without colours: with a background, the block would have to hold three values and the
// instructions would start at byte 18 instead of 16. Adding `alpha` makes channel 255 valid as
// well, which is what the SetColor rows tell apart.
std::string colour(int flags) {
    return header({.xlen = 4, .flags = flags, .ncolors = 3}) + background();
}
// The start of an image with a colour map, two pixels wide; the row adds the instructions.
// `cmaplen` is the power of two of the entries in each map channel, so mapped(3, 3, 1) has 3
// channels of 2 entries. Counts that do not go together, as in mapped(1, 2, 1), still get a map of
// the full promised size, so that the mismatch is the fault found and not a short input.
std::string mapped(int ncolors, int ncmap, int cmaplen, int flags = no_background) {
    // With a background each channel's value is 5, chosen by a row to lie outside a small map:
    // mapped(1, 1, 2, 0) has 4 entries, 0 to 3, so the background itself is the fault although the
    // pixel data, 0, is in range. The parentheses in vector<int>(ncolors, 5) matter: braces would
    // make a list of the two numbers ncolors and 5.
    std::string s = header({.xlen = 2, .flags = flags, .ncolors = ncolors, .ncmap = ncmap, .cmaplen = cmaplen}) +
                    background(flags & no_background ? std::vector<int>{} : std::vector<int>(ncolors, 5));
    // The shift binds tighter than the comparison, so the bound is ncmap * 2^cmaplen entries over
    // all channels: 2 for mapped(1, 1, 1) and 6 for mapped(3, 3, 1). An entry is a 16-bit word
    // with its value in the high byte, hence k << 8, which fits as long as k stays below 256. The
    // numbering runs on through the channels, so each entry differs from the others.
    for (int k = 0; k < ncmap << cmaplen; ++k)
        s += word(k << 8);
    return s;
}

} // namespace

// Prints the name alone. The inputs hold escape sequences, NULs and thousands of filler
// characters, which would spoil a test log or the terminal showing it.
std::ostream& operator<<(std::ostream& os, const bad_input& c) {
    return os << c.name;
}
std::ostream& operator<<(std::ostream& os, const bad_rle_input& c) {
    return os << c.name;
}

// A row holds a name, the input, the message and, where they differ from the defaults, the number
// of good images before the fault and the converter_only mark. Number and message have to agree: a
// 1 goes with "image 2: " and a 2 with "image 3: ", while a fault in the first image has no such
// prefix. Bytes that are not printable, and the space, are expected as hex, so "P 5" gives 'P'
// byte 0x20.
const std::vector<bad_input>& bad_pnm_inputs() {
    // A complete 2 by 1 image to put before a fault. Its closing newline is needed: it ends the
    // sample 200, so that the next text is read as a new header. Without it "200P1" would be a bad
    // character in this raster, as PlainPgmGluedToNextImage shows, and the fault would fall in
    // image 1 instead of image 2.
    const std::string good_pgm = "P2 2 1 255\n0 200\n";
    // One pixel of four one-byte samples, so the raster is exactly "abcd". A raw raster ends by
    // its count of bytes and not by a blank, so the next image can follow directly. Any change to
    // the width, height, depth or maxval here must change the raster's length too: with a byte too
    // few, the 'P' of the next header would be taken as a sample.
    const std::string good_pam = pam_header(1, 1, 4, 255, "") + "abcd";
    // The ending shared by the messages about an unknown keyword, kept in one place so that a
    // change of wording is made once. It also ends the message of PamNoEndhdr: with ENDHDR left
    // out, the raster "abcd" is read as one more header line and its text is reported as the
    // keyword.
    const std::string pam_keywords = "(expected WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE or ENDHDR)";
    // The same for unknown tuple types. Two TUPLTYPE lines are joined by a space, so RGB and ALPHA
    // give "RGB ALPHA", which is not the known RGB_ALPHA. That row uses substr(3) to drop the
    // three bytes "P7\n" from a ready header, because its own magic line and the two TUPLTYPE
    // lines come first.
    const std::string pam_tuple_types =
        "(expected BLACKANDWHITE, GRAYSCALE, RGB, BLACKANDWHITE_ALPHA, GRAYSCALE_ALPHA or RGB_ALPHA)";
    // An input with a NUL in it needs the `s` suffix, as a plain literal would end at the first
    // NUL and test a shorter input. The rows named in the short rasters follow from the bytes in a
    // row: "P4 9 3" needs 9 bits, so 2 bytes, a row, and its 4 bytes fill rows 1 and 2 and leave
    // row 3 of 3 empty. "P5 2 2 65535" takes 2 bytes a sample, 4 a row, so 6 bytes end within row
    // 2.
    static const std::vector<bad_input> cases = {
        // The magic number; bytes that are not printable are shown, never echoed.
        {"MagicNotPnm", "GIF89a\x01\x00"s, "not a PNM image (bad magic number 'G' 'I')"},
        {"MagicP8", "P8\n1 1\n", "not a PNM image (bad magic number 'P' '8')"},
        {"MagicP0", "P0 1 1\n", "not a PNM image (bad magic number 'P' '0')"},
        {"MagicLowerCase", "p1 1 1 0", "not a PNM image (bad magic number 'p' '1')"},
        {"MagicEndsEarly", "P", "not a PNM image (bad magic number 'P' end of file)"},
        {"MagicControlBytes", "\x1b[31mred\n", "not a PNM image (bad magic number byte 0x1b '[')"},
        {"MagicSpace", "P 5\n", "not a PNM image (bad magic number 'P' byte 0x20)"},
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
        {"RawHeaderNotEnded", "P6 1 1 255\xff\x00\x00"s,
         "bad header: no blank space after the maxval, found byte 0xff"},
        {"RawHeightGluedToRaster", "P4 8 1x", "bad header: no blank space after the height, found 'x'"},
        // Zero and out-of-range header values.
        {"WidthZero", "P4 0 1\n", "width is 0"},
        {"HeightZero", "P2 1 0 255\n", "height is 0"},
        {"HeightZeroes", "P5 1 000 255\n", "height is 0"},
        {"MaxvalZero", "P5 1 1 0\n\x00"s, "maxval is 0"},
        {"MaxvalTooLarge", "P3 1 1 65536\n0 0 0\n", "maxval 65536 exceeds the limit of 65535"},
        {"MaxvalHuge", "P6 1 1 99999999999999999999999\n", "maxval 99999999999999999999999 exceeds the limit of 65535"},
        {"WidthTooLarge", "P1 2147483648 1\n", "width 2147483648 exceeds the limit of 2147483647"},
        {"HeightTooLarge", "P5 1 99999999999999999999 255\n",
         "height 99999999999999999999 exceeds the limit of 2147483647"},
        // A number too long to show whole is shown by its start.
        {"WidthOfFortyDigits", "P4 " + std::string(40, '9') + " 1\n",
         "width " + std::string(24, '9') + "... exceeds the limit of 2147483647"},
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
        // Too short for the raster at one byte a sample, so a regular file is
        // found short before it is read: the row named is where it really ends.
        {"ShortPlainPgmFarFromItsEnd", "P2 4 4 255\n1 2 3 4 5", "premature end of file in row 2 of 4"},
        {"ShortPlainPpmFarFromItsEnd", "P3 2 4 255\n1 2 3 4 5 6 7", "premature end of file in row 2 of 4"},
        {"ShortPlainPbmFarFromItsEnd", "P1 4 4\n0 1 0 1 0", "premature end of file in row 2 of 4"},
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
        {"GarbageAfterGoodImage", good_pgm + "trailing junk\n", "image 2: not a PNM image (bad magic number 't' 'r')",
         1},
        {"EscapeAfterGoodImage", good_pgm + "\x1b]0;title\x07",
         "image 2: not a PNM image (bad magic number byte 0x1b ']')", 1},
        {"NulAfterGoodImage", good_pgm + "\0"s, "image 2: not a PNM image (bad magic number byte 0x00 end of file)", 1},
        {"RawCrlfHeaderLeavesLfInRaster", "P5\r\n1 1\r\n255\r\nA",
         "image 2: not a PNM image (bad magic number 'A' end of file)", 1},
        {"ShortImageAfterGoodOnes", good_pgm + "P5 1 1 255\n\x07" + "P5 2 2 255\n\x01",
         "image 3: premature end of file in row 1 of 2", 2},
        {"SampleAboveMaxvalInSecondImage", "P1 2 1 1 0\nP2 1 1 9 10\n",
         "image 2: sample value exceeds the maxval 9 in row 1 of 1", 1},
        // PAM headers: each fault names what it found and what was expected.
        {"PamMagicLineNotEmpty", "P7 WIDTH 1\n", "bad PAM header: expected a newline after P7, found \"WIDTH 1\""},
        {"PamMagicAlone", "P7", "premature end of file in the PAM header, before ENDHDR"},
        {"PamUnknownKeyword", "P7\nWIDTH 1\nDEPT 1\n", "bad PAM header: unknown keyword \"DEPT\" " + pam_keywords},
        {"PamUnknownKeywordAfterPam", good_pam + "P7\nWIDTH 1\nCOLOURS 3\n",
         "image 2: bad PAM header: unknown keyword \"COLOURS\" " + pam_keywords, 1},
        {"PamKeywordLowerCase", "P7\nwidth 1\n", "bad PAM header: unknown keyword \"width\" " + pam_keywords},
        {"PamKeywordGluedToValue", "P7\nWIDTH1\n", "bad PAM header: unknown keyword \"WIDTH1\" " + pam_keywords},
        {"PamEscapeInKeyword", "P7\n\x1b]0;title\x07 1\n",
         "bad PAM header: unknown keyword \"\\x1b]0;title\\x07\" " + pam_keywords},
        {"PamWidthTwice", "P7\nWIDTH 1\nHEIGHT 1\nWIDTH 1\n", "bad PAM header: WIDTH given twice (expected once)"},
        {"PamDepthTwiceAfterTwoImages", good_pgm + good_pam + "P7\nDEPTH 1\nDEPTH 1\n",
         "image 3: bad PAM header: DEPTH given twice (expected once)", 2},
        {"PamNoWidth", "P7\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "bad PAM header: no WIDTH before ENDHDR"},
        {"PamNoHeight", good_pam + "P7\nWIDTH 1\nDEPTH 1\nMAXVAL 255\nENDHDR\nx",
         "image 2: bad PAM header: no HEIGHT before ENDHDR", 1},
        {"PamNoDepth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", "bad PAM header: no DEPTH before ENDHDR"},
        {"PamNoMaxval", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nENDHDR\n", "bad PAM header: no MAXVAL before ENDHDR"},
        {"PamWidthZero", "P7\nWIDTH 0\n", "bad PAM header: expected WIDTH from 1 to 2147483647, found \"0\""},
        {"PamWidthNotDecimal", "P7\nWIDTH 0x10\n",
         "bad PAM header: expected WIDTH from 1 to 2147483647, found \"0x10\""},
        {"PamHeightNegative", "P7\nHEIGHT -1\n", "bad PAM header: expected HEIGHT from 1 to 2147483647, found \"-1\""},
        {"PamHeightTooLarge", "P7\nHEIGHT 2147483648\n",
         "bad PAM header: expected HEIGHT from 1 to 2147483647, found \"2147483648\""},
        {"PamDepthHuge", "P7\nDEPTH 99999999999999999999999\n",
         "bad PAM header: expected DEPTH from 1 to 2147483647, found \"99999999999999999999999\""},
        {"PamMaxval65536", good_pam + "P7\nMAXVAL 65536\n",
         "image 2: bad PAM header: expected MAXVAL from 1 to 65535, found \"65536\"", 1},
        {"PamMaxvalZero", "P7\nMAXVAL 0\n", "bad PAM header: expected MAXVAL from 1 to 65535, found \"0\""},
        {"PamNumberPlusSign", "P7\nWIDTH +3\n", "bad PAM header: expected WIDTH from 1 to 2147483647, found \"+3\""},
        {"PamNumberWithTrailingText", "P7\nWIDTH 3 pixels\n",
         "bad PAM header: expected WIDTH from 1 to 2147483647, found \"3 pixels\""},
        {"PamNumberMissing", "P7\nWIDTH \t\n", "bad PAM header: expected WIDTH from 1 to 2147483647, found \"\""},
        {"PamValueAfterEndhdr", "P7\nENDHDR now\n", "bad PAM header: expected nothing after ENDHDR, found \"now\""},
        {"PamUnknownTupleType", pam_header(1, 1, 4, 255, "CMYK") + "abcd",
         "bad PAM header: unknown tuple type \"CMYK\" " + pam_tuple_types},
        {"PamTupleTypeLowerCase", pam_header(1, 1, 3, 255, "rgb") + "abc",
         "bad PAM header: unknown tuple type \"rgb\" " + pam_tuple_types},
        {"PamTupltypeJoinedIsNoType", "P7\nTUPLTYPE RGB\nTUPLTYPE ALPHA\n" + pam_header(1, 1, 4, 255, "").substr(3),
         "bad PAM header: unknown tuple type \"RGB ALPHA\" " + pam_tuple_types},
        {"PamDepthDoesNotFitRgbAlpha", pam_header(1, 1, 3, 255, "RGB_ALPHA") + "abc",
         "bad PAM header: tuple type RGB_ALPHA needs DEPTH 4, found DEPTH 3"},
        {"PamDepthDoesNotFitGrayscaleAlpha", good_pam + pam_header(1, 1, 1, 255, "GRAYSCALE_ALPHA") + "a",
         "image 2: bad PAM header: tuple type GRAYSCALE_ALPHA needs DEPTH 2, found DEPTH 1", 1},
        {"PamMaxvalDoesNotFitBlackAndWhite", pam_header(1, 1, 1, 255, "BLACKANDWHITE") + "a",
         "bad PAM header: tuple type BLACKANDWHITE needs MAXVAL 1, found MAXVAL 255"},
        {"PamMaxvalDoesNotFitBlackAndWhiteAlpha", pam_header(1, 1, 2, 2, "BLACKANDWHITE_ALPHA") + "ab",
         "bad PAM header: tuple type BLACKANDWHITE_ALPHA needs MAXVAL 1, found MAXVAL 2"},
        {"PamDepth5NoTupltype", pam_header(1, 1, 5, 255, "") + "abcde",
         "bad PAM header: DEPTH 5 and no TUPLTYPE (expected DEPTH 1 to 4)"},
        {"PamLineOf1025Bytes", "P7\n#" + std::string(1024, 'c') + "\n",
         "bad PAM header: a line longer than 1024 bytes"},
        {"PamTupltypeLineTooLong", good_pam + "P7\nTUPLTYPE " + std::string(2000, 'X') + "\n",
         "image 2: bad PAM header: a line longer than 1024 bytes", 1},
        // Without ENDHDR the raster is read as header lines, or the input ends.
        {"PamNoEndhdr", good_pam + "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nabcd\n",
         "image 2: bad PAM header: unknown keyword \"abcd\" " + pam_keywords, 1},
        {"PamHeaderEndsEarly", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n",
         "premature end of file in the PAM header, before ENDHDR"},
        {"PamEndhdrWithoutNewline", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR",
         "premature end of file in the PAM header, before ENDHDR"},
        {"PamFaultAfterPnm", "P2 1 1 9 9\n" + pam_header(1, 1, 1, 255, "GRAY"),
         "image 2: bad PAM header: unknown tuple type \"GRAY\" " + pam_tuple_types, 1},
        // PAM rasters: short, a sample (colour or alpha) above the maxval, too
        // large for RLE, and a huge promise in a tiny file.
        {"PamShortRaster", pam_header(2, 2, 4, 255, "RGB_ALPHA") + "12345678abcdefg",
         "premature end of file in row 2 of 2"},
        {"PamShortRasterAfterPgm", good_pgm + pam_header(3, 2, 4, 255, "RGB_ALPHA") + std::string(20, 'x'),
         "image 2: premature end of file in row 2 of 2", 1},
        {"PamShort16BitRaster", pam_header(1, 1, 2, 65535, "") + "\x00\x01\x00"s,
         "premature end of file in row 1 of 1"},
        {"PamNoRaster", pam_header(1, 1, 1, 255, ""), "premature end of file in row 1 of 1"},
        {"PamColourAboveMaxval", pam_header(1, 2, 3, 15, "RGB") + "\x0f\x0f\x0f\x01\x10\x00"s,
         "sample value 16 exceeds the maxval 15 in row 2 of 2"},
        {"PamGreyAboveMaxvalAfterPam", good_pam + pam_header(2, 1, 1, 9, "") + "\x09\x0a"s,
         "image 2: sample value 10 exceeds the maxval 9 in row 1 of 1", 1},
        {"PamAlphaAboveMaxval", pam_header(2, 1, 2, 1, "BLACKANDWHITE_ALPHA") + "\x01\x01\x00\x02"s,
         "sample value 2 exceeds the maxval 1 in row 1 of 1"},
        {"PamAlpha16AboveMaxval", pam_header(1, 1, 4, 1000, "") + "\x00\x00\x00\x00\x00\x00\x03\xe9"s,
         "sample value 1001 exceeds the maxval 1000 in row 1 of 1"},
        {"PamWiderThanRle", good_pam + pam_header(32768, 1, 2, 255, ""),
         "image 2: width 32768 exceeds the RLE limit of 32767", 1, true},
        {"HugePamHeaderTinyRaster", pam_header(32767, 32767, 4, 65535, "RGB_ALPHA") + "abc",
         "premature end of file in row 1 of 32767"},

    };
    // The table lives until the program ends, so references to its rows stay good after the call.
    // Later calls build only the short strings above again, not the rows.
    return cases;
}

// The rows that hold for anything that reads PNM or PAM, in the order of the full table. The
// vector is a new copy at each call, so iterators from two calls do not belong together; keep the
// result in a variable when both ends are needed.
std::vector<bad_input> reader_bad_inputs() {
    std::vector<bad_input> cases;
    // The marked rows are valid in PNM and PAM terms: a width of 32768 is far below the 2147483647
    // allowed there and exceeds only the RLE limit of 32767. Their inputs stop right after the
    // header, so the converter must also refuse the size before it reads the raster, or it would
    // report a premature end of file.
    for (const bad_input& c : bad_pnm_inputs())
        if (!c.converter_only)
            cases.push_back(c);
    return cases;
}

// Offsets count from the start of the input; an instruction's is its first
// byte. After `one` (22 bytes) the next image starts at byte 22.
const std::vector<bad_rle_input>& bad_rle_inputs() {
    // The 22 bytes are 15 of header, 1 of background filler, 4 for a ByteData of two pixels and 2
    // for EndOfImage. Rows that put `one` first add 22 to the offsets in their messages: in
    // DataAboveTheTopRowOfTheSecondImage the second image's instructions start at 22 + 16 = 38,
    // and after a 2-byte skip the RunData is at byte 40.
    const std::string one = grey_row({1, 2});
    // The last column of a row is the output expected in spite of the fault, made of the images
    // that were complete before it. It is empty when the first image is the faulty one, so nothing
    // of a half-read image may be written.
    const std::string one_pnm = pnm_output(2, 1, 1, false, bytes_of({1, 2}));
    // Has a background, so its block holds three values and the instructions start at byte 18.
    // SetColor takes 2 bytes, the ByteData of one pixel 4 with its filler, and EndOfImage 2, which
    // makes 26 in all. In ThirdImageCut the third image therefore starts at 22 + 26 = 48 and its
    // first instruction is at byte 64.
    const std::string two = header({.xlen = 1, .flags = alpha, .ncolors = 3}) + background({4, 5, 6}) + set_color(255) +
                            byte_data({9}) + end_of_image();
    // Only alpha is given data, so the colours of the one pixel come from the background: 4, 5, 6
    // and then alpha 9. The row that uses it expects this output directly after that of `one`.
    const std::string two_pnm = pnm_output(1, 1, 3, true, bytes_of({4, 5, 6, 9}));
    // Counts are stored less one: op(5, 2) announces three bytes, and an odd count needs a filler,
    // so three bytes alone are still cut short. A large operand takes the long form of 4 bytes
    // instead of 2, so data after skip_pixels(300) is at byte 20, but after skip_pixels(2) at byte
    // 18. Positions in messages count from 1: a skip of 2 puts the data at x 3. The opcode is the
    // low six bits, so 0x84 in long form is byte 0xc4 and is reported as opcode 4.
    static const std::vector<bad_rle_input> cases = {
        // Not RLE, at the start or after an image.
        {"NotRleAtAll", "GIF89a and some more bytes", "not an RLE image: bad magic number 0x47 0x49 at byte 0", ""},
        {"MagicHalfRight", "\x52\xcd" + std::string(20, '\0'), "not an RLE image: bad magic number 0x52 0xcd at byte 0",
         ""},
        {"GarbageAfterAnImage", one + "<html><body>hello</body></html>",
         "image 2: not an RLE image: bad magic number 0x3c 0x68 at byte 22", one_pnm},
        {"StrayByteAfterAnImage", one + "\n", "image 2: not an RLE image: a single byte 0x0a at byte 22", one_pnm},
        // A short input that is not RLE, or a few stray bytes after an image:
        // the magic number is all there is to check.
        {"ShortInputThatIsNotRle", "hi\n", "not an RLE image: bad magic number 0x68 0x69 at byte 0", ""},
        {"FewStrayBytesAfterAnImage", one + "\n\n\n",
         "image 2: not an RLE image: bad magic number 0x0a 0x0a at byte 22", one_pnm},
        // The input ends early: in each part of the header, in each kind of
        // instruction, or between instructions.
        {"HeaderEndsEarly", header({}).substr(0, 9), "premature end of file in the header at byte 0", ""},
        {"SecondHeaderEndsEarly", one + header({}).substr(0, 14),
         "image 2: premature end of file in the header at byte 22", one_pnm},
        {"BackgroundEndsEarly", header({.flags = 0, .ncolors = 3}) + "\x01\x02",
         "premature end of file in the background block at byte 15", ""},
        {"NoBackgroundFillerMissing", header({}), "premature end of file in the background block at byte 15", ""},
        {"ColourMapEndsEarly", header({.ncmap = 1, .cmaplen = 2}) + background() + colour_map({1, 2, 3}),
         "premature end of file in the colour map at byte 16", ""},
        {"CommentLengthCut", header({.flags = no_background | comments}) + background() + "\x05",
         "premature end of file in the comments at byte 16", ""},
        {"CommentsRunPastTheInput", header({.flags = no_background | comments}) + background() + word(100) + "abc",
         "premature end of file in the comments at byte 18", ""},
        {"NoInstructions", grey(2), "premature end of file at byte 16, before EndOfImage", ""},
        {"EndsBeforeEndOfImage", grey(2) + byte_data({1, 2}), "premature end of file at byte 20, before EndOfImage",
         ""},
        {"HalfAnInstruction", grey(2) + byte_data({1, 2}) + "\x07",
         "premature end of file in an instruction at byte 20", ""},
        {"LongOperandCut", grey(2) + byte_data({1, 2}) + skip_lines(5, true).substr(0, 3),
         "premature end of file in an instruction at byte 20", ""},
        {"ByteDataCut", grey(4) + op(5, 3) + "\x01\x02", "premature end of file in a ByteData at byte 16", ""},
        {"ByteDataFillerMissing", grey(3) + op(5, 2) + "\x01\x02\x03", "premature end of file in a ByteData at byte 16",
         ""},
        {"RunDataValueCut", grey(4) + op(6, 1) + "\x05", "premature end of file in a RunData at byte 16", ""},
        {"ThirdImageCut", one + two + grey(2) + byte_data({1, 2}).substr(0, 3),
         "image 3: premature end of file in a ByteData at byte 64", one_pnm + two_pnm},
        // Headers that cannot become PNM or PAM.
        {"WidthZero", header({.xlen = 0}) + background() + end_of_image(), "bad header: width 0 (expected 1 to 32767)",
         ""},
        {"WidthNegative", header({.xlen = -1}) + background() + end_of_image(),
         "bad header: width -1 (expected 1 to 32767)", ""},
        {"HeightNegativeInSecondImage", one + header({.ylen = -32768}) + background() + end_of_image(),
         "image 2: bad header: height -32768 (expected 1 to 32767)", one_pnm},
        {"SixteenBitValues", header({.pixelbits = 16}) + background() + end_of_image(),
         "bad header: 16 bits a channel value (only 8 can be read)", ""},
        {"NoColourChannels", header({.ncolors = 0}) + background() + end_of_image(),
         "bad header: 0 colour channels (only 1 or 3 can be written as PNM or PAM)", ""},
        {"TwoColourChannels", header({.ncolors = 2}) + background() + end_of_image(),
         "bad header: 2 colour channels (only 1 or 3 can be written as PNM or PAM)", ""},
        {"FourColourChannels", header({.flags = 0, .ncolors = 4}) + background({1, 2, 3, 4}) + end_of_image(),
         "bad header: 4 colour channels (only 1 or 3 can be written as PNM or PAM)", ""},
        {"MapLengthSeventeen", header({.cmaplen = 17}) + background() + end_of_image(),
         "bad header: a colour map of 2^17 entries a channel (at most 2^16)", ""},
        {"TwoMapChannels", mapped(1, 2, 1) + end_of_image(),
         "bad header: 2 colour-map channels for 1 colour channel (expected 0, 1 for 1, or 3)", ""},
        {"OneMapChannelForColour", mapped(3, 1, 1) + end_of_image(),
         "bad header: 1 colour-map channel for 3 colour channels (expected 0, 1 for 1, or 3)", ""},
        // Channels the image does not have, and a long SetColor.
        {"SetColorOfAMissingChannel", grey(2) + set_color(1), "SetColor 1 at byte 16: the image has 1 colour channel",
         ""},
        {"SetColorAlphaWithoutAlpha", colour(no_background) + set_color(0) + set_color(255),
         "SetColor 255 at byte 18: the image has 3 colour channels", ""},
        {"SetColorThreeWithAlpha", colour(no_background | alpha) + set_color(3),
         "SetColor 3 at byte 16: the image has 3 colour channels and alpha", ""},
        {"SetColorOneOfGreyAndAlpha", header({.flags = no_background | alpha}) + background() + set_color(1),
         "SetColor 1 at byte 16: the image has 1 colour channel and alpha", ""},
        {"LongSetColor", grey(2) + op(2, 0, true), "a long-form SetColor at byte 16", ""},
        // Opcodes that are none of the six, short and long.
        {"OpcodeZero", grey(2) + word(0), "unknown opcode 0 (byte 0x00) at byte 16", ""},
        {"OpcodeFourLong", grey(2) + op(4, 1, true), "unknown opcode 4 (byte 0x44) at byte 16", ""},
        {"OpcodeSixtyThree", grey(2) + byte_data({1, 2}) + op(63, 0), "unknown opcode 63 (byte 0x3f) at byte 20", ""},
        {"OpcodeFourWithBit0x80", grey(2) + op(0x84, 1, true), "unknown opcode 4 (byte 0xc4) at byte 16", ""},
        // Data outside the image: never clipped.
        {"ByteDataPastTheRow", grey(4) + skip_pixels(2) + byte_data({1, 2, 3}),
         "ByteData of 3 pixels at byte 18 reaches past the end of the row (x 3 of 4)", ""},
        {"RunDataPastTheRow", grey(4) + run_data(5, 1),
         "RunData of 5 pixels at byte 16 reaches past the end of the row (x 1 of 4)", ""},
        {"DataAboveTheTopRow", grey(2, 2) + skip_lines(2) + byte_data({1}),
         "ByteData at byte 18 lies above the top row (row 3 of 2)", ""},
        {"DataAboveTheTopRowOfTheSecondImage", one + grey(1, 1) + skip_lines(1) + run_data(1, 0),
         "image 2: RunData at byte 40 lies above the top row (row 2 of 1)", one_pnm},
        // After a skip far past the row or the image, the message shows where
        // the data is.
        {"DataFarPastTheRow", grey(4) + skip_pixels(300) + run_data(1, 0),
         "RunData of 1 pixel at byte 20 reaches past the end of the row (x 301 of 4)", ""},
        {"DataFarAboveTheTopRow", grey(2, 2) + skip_lines(300) + byte_data({1}),
         "ByteData at byte 20 lies above the top row (row 301 of 2)", ""},
        // A large colour map cut short is named at its start, as every other
        // part is.
        {"LargeColourMapEndsEarly", header({.ncmap = 1, .cmaplen = 13}) + background() + std::string(16000, '\0'),
         "premature end of file in the colour map at byte 16", ""},
        // Values outside the colour map, the background's included.
        {"ValueOutsideTheMap", mapped(1, 1, 1) + byte_data({0, 2}) + end_of_image(),
         "channel 0 holds the value 2, outside its colour map of 2 entries", ""},
        {"BackgroundOutsideTheMap", mapped(1, 1, 2, 0) + byte_data({0}) + end_of_image(),
         "channel 0 holds the value 5, outside its colour map of 4 entries", ""},
        {"GreenOutsideItsMap", one + mapped(3, 3, 1) + set_color(1) + byte_data({3}) + end_of_image(),
         "image 2: channel 1 holds the value 3, outside its colour map of 2 entries", one_pnm},
    };
    // Rows about a bad header value mostly go on with a background block and EndOfImage, so that
    // the value is the fault and not a missing part. Where a part is meant to be short, its
    // promised size decides: a map with cmaplen 13 has 8192 entries of 2 bytes, 16384 in all, and
    // 16000 are given.
    return cases;
}
