// One tiny image converted byte for byte. The expected bytes were written out
// by hand, with a comment on each, in data/golden/gray5x2_alpha.rle.hex;
// gray5x2_alpha.rle holds the same bytes in binary.
#include "support/in_process.h"
#include "support/rle_decoder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string golden(const char* name) {
    return std::string(TEST_DATA_DIR) + "/golden/" + name;
}

// The bytes of a hex listing: pairs of hex digits, '#' to the end of a line
// is a comment.
std::string parse_hex_listing(const std::string& text) {
    std::string bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            EXPECT_EQ(word.size(), 2u) << word;
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(word[0])) &&
                        std::isxdigit(static_cast<unsigned char>(word[1])))
                << word;
            bytes += static_cast<char>(std::stoi(word, nullptr, 16));
        }
    }
    return bytes;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

TEST(ConversionGolden, Grey5x2WithAlphaByteForByte) {
    const std::string expected = read_file(golden("gray5x2_alpha.rle"));
    ASSERT_EQ(expected.size(), 70u);
    // The binary file and the commented listing agree.
    ASSERT_EQ(hex(parse_hex_listing(read_file(golden("gray5x2_alpha.rle.hex")))), hex(expected));
    // And the decoder reads them as the image the listing describes.
    rle_decoded d = rle_decode(expected);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].channels.at(0), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));

    // The command line of the listing: -a, the image on standard input.
    run_result r = run_in_process(programs::rleconv, {"-a"}, read_file(golden("gray5x2.pgm")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), hex(expected));
}

} // namespace
