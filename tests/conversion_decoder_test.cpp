// The test decoder itself: every other conversion test trusts it to reject
// what the layout does not allow. Each case damages the golden stream (a 5x2
// grey image with alpha; offsets in data/golden/gray5x2_alpha.rle.hex) in one
// place.
#include "support/rle_decoder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string golden() {
    return read_file(std::string(TEST_DATA_DIR) + "/golden/gray5x2_alpha.rle");
}

std::string patched(std::size_t offset, const std::string& replaced_by, std::size_t length = 1) {
    std::string s = golden();
    return s.replace(offset, length, replaced_by);
}

TEST(ConversionDecoder, AcceptsTheGoldenStreamAndStreamsOfIt) {
    const std::string g = golden();
    ASSERT_EQ(g.size(), 70u);
    rle_decoded d = rle_decode(g + g + g);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), 3u);
    EXPECT_EQ(d.images[2].bytes, 70u);
    EXPECT_EQ(d.images[0].comment_length, 19u);
    EXPECT_EQ(d.images[0].row_channels, (std::vector<std::vector<int>>{{-1, 0}, {-1, 0}}));
    EXPECT_EQ(d.images[0].channels.at(-1), (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 0, 0, 0, 0, 0}));
}

TEST(ConversionDecoder, RejectsWhatTheLayoutDoesNotAllow) {
    using namespace std::string_literals;
    struct damage {
        const char* what;
        std::string bytes;
        const char* error; // a part of the message, strict decoding
        bool lax_accepts;  // decoding without strict_rows accepts it
    };
    const std::string g = golden();
    const damage cases[] = {
        {"bad magic", patched(1, "\xcd"), "bad magic", false},
        {"pixelbits 7", patched(12, "\x07"), "pixelbits", false},
        {"width 0", patched(6, "\x00"s), "image size", false},
        {"unknown flag bit", patched(10, "\x1e"), "flag", false},
        {"nonzero no-background filler", patched(15, "\x01"), "filler", false},
        {"nonzero comment filler", patched(37, "\x01"), "filler", false},
        {"comment filler missing", g.substr(0, 37) + g.substr(38), "filler", false},
        {"comment without its NUL", patched(36, "x"), "NUL", false},
        {"nonzero ByteData filler", patched(53, "\x09"), "filler", false},
        {"nonzero RunData high byte", patched(43, "\x01"), "high byte", false},
        {"RunData past the row end", patched(41, "\x05"), "outside", false},
        {"pixels never set", patched(65, "\x03"), "covers 4 of 5", false},
        {"pixel set twice", patched(46, "\x06\x04\x07\x00\x02\x00\x06\x04\x07\x00"s, 8), "", false},
        {"second SetColor of a channel in a row", patched(44, "\x02\xff"), "second SetColor", false},
        {"SetColor to a channel not in use", patched(44, "\x02\x01"), "not in use", false},
        {"SetColor long form", patched(38, "\x42\x00\xff\x00"s, 2), "long form", false},
        {"SkipLines 2", patched(55, "\x02"), "", false},
        {"SkipPixels", patched(54, "\x03\x00"s, 2), "SkipPixels", false},
        {"long form for a short operand", patched(40, "\x46\x00\x04\x00\xff\x00"s, 4), "long form", true},
        {"unknown opcode", patched(54, "\x04"), "opcode", false},
        {"missing EndOfImage", g.substr(0, 68), "truncated", false},
        {"EndOfImage with an operand", patched(69, "\x01"), "EndOfImage", false},
        {"stray byte after the image", g + "\x52"s, "truncated", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.bytes, g);
        rle_decoded d = rle_decode(c.bytes);
        EXPECT_FALSE(d.ok());
        EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
        EXPECT_EQ(rle_decode(c.bytes, false).ok(), c.lax_accepts) << rle_decode(c.bytes, false).error;
    }
}

// Without strict_rows the decoder follows the format alone: SkipLines of
// more than one row, SkipPixels, the channel kept across SkipLines.
TEST(ConversionDecoder, LaxDecodingFollowsTheFormat) {
    using namespace std::string_literals;
    std::string s = "\x52\xcc\x00\x00\x00\x00\x02\x00\x03\x00\x02\x01\x08\x00\x00\x00"s; // 2x3 grey
    s += "\x02\x00\x06\x01\x05\x00"s;         // row 0: SetColor 0, RunData 2 of 5
    s += "\x01\x01\x05\x01\x06\x07"s;         // row 1: no SetColor, ByteData 6 7
    s += "\x01\x01\x03\x01\x05\x00\x08\x00"s; // row 2: SkipPixels 1, then pixel 1 ...
    s += "\x07\x00"s;
    rle_decoded d = rle_decode(s, false);
    // ... which leaves pixel 0 of row 2 unset.
    EXPECT_NE(d.error.find("pixel 0,2 of channel 0 never set"), std::string::npos) << d.error;
    s.replace(s.size() - 8, 6, "\x05\x01\x09\x08"s); // row 2: ByteData 9 8
    d = rle_decode(s, false);
    ASSERT_TRUE(d.ok()) << d.error;
    EXPECT_EQ(d.images[0].channels.at(0), (std::vector<std::uint8_t>{5, 5, 6, 7, 9, 8}));
    EXPECT_FALSE(rle_decode(s).ok()); // strict: each row selects its channel
}

} // namespace
