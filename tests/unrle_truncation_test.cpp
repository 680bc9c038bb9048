// A small two-image RLE file cut at every length: the end of the input
// between images is success, anywhere else one exact message naming the
// part that ends early, and the output always holds exactly the images that
// were whole before the cut.
#include "support/in_process.h"
#include "support/rle_files.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rle_file;

namespace {

// A run of bytes of the file and what a cut inside it runs short of.
struct piece {
    enum kind { image_header, block, instruction } what;
    std::string bytes;
    const char* part = nullptr; // block: the part's name; instruction: its data, if any
    std::size_t word = 2;       // instruction: 4 in the long form
};

piece image_header_of(const fields& f) {
    return {piece::image_header, header(f)};
}
piece block_of(const char* part, std::string bytes) {
    return {piece::block, std::move(bytes), part};
}
piece instr(std::string bytes, const char* data = nullptr) {
    const std::size_t word = static_cast<unsigned char>(bytes[0]) & 0x40 ? 4 : 2;
    return {piece::instruction, std::move(bytes), data, word};
}

// Image 1: grey 3 x 2, background 7 with clear-first, an odd comment block,
// a skip, a long SkipLines. Image 2: grey indexing three colour maps, with
// alpha, long data and a long EndOfImage. Both as pieces, and what unrle
// writes of each.
struct two_images {
    std::vector<piece> first = {
        image_header_of({.xlen = 3, .ylen = 2, .flags = clear_first | comments}),
        block_of("the background block", background({7})),
        block_of("the comments", word(3)),
        block_of("the comments", std::string("ab\0\0", 4)),
        instr(set_color(0)),
        instr(skip_pixels(1)),
        instr(byte_data({1, 2}), "a ByteData"),
        instr(skip_lines(1, true)),
        instr(run_data(3, 9), "a RunData"),
        instr(end_of_image()),
    };
    std::vector<piece> second = {
        image_header_of({.flags = no_background | alpha, .ncmap = 3, .cmaplen = 1}),
        block_of("the background block", background()),
        block_of("the colour map", colour_map({0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000})),
        instr(set_color(255)),
        instr(byte_data({200}, true), "a ByteData"),
        instr(set_color(0)),
        instr(run_data(1, 1, true), "a RunData"),
        instr(end_of_image(true)),
    };
    std::string first_pnm = pnm_output(3, 2, 1, false, bytes_of({9, 9, 9, 7, 1, 2}));
    std::string second_pnm = pnm_output(1, 1, 3, true, bytes_of({0x20, 0x40, 0x60, 200}));
};

// The message for a cut `into` bytes inside piece p, which starts at byte
// `at` of the file.
std::string message_for(const piece& p, std::size_t at, std::size_t into) {
    const std::string where = " at byte " + std::to_string(at);
    switch (p.what) {
    case piece::image_header:
        if (into == 1)
            return "not an RLE image: a single byte 0x52" + where;
        return "premature end of file in the header" + where;
    case piece::block:
        return std::string("premature end of file in ") + p.part + where;
    case piece::instruction:
        if (into == 0)
            return "premature end of file" + where + ", before EndOfImage";
        if (into < p.word)
            return "premature end of file in an instruction" + where;
        return std::string("premature end of file in ") + p.part + where;
    }
    return "";
}

struct cut_result {
    bool ok;
    std::string message; // after "unrle: standard input: "
    std::string kept;
};

TEST(UnrleTruncation, EveryLengthOfATwoImageFile) {
    std::string file;
    std::vector<cut_result> expected; // for each length up to the whole file
    const two_images pieces;
    const std::vector<const std::vector<piece>*> images = {&pieces.first, &pieces.second};
    const std::string outputs[] = {pieces.first_pnm, pieces.second_pnm};
    std::string done;
    for (std::size_t image = 0; image < images.size(); ++image) {
        for (const piece& p : *images[image]) {
            for (std::size_t into = 0; into < p.bytes.size(); ++into) {
                if (p.what == piece::image_header && into == 0) {
                    expected.push_back({true, "", done}); // the input ends between images
                    continue;
                }
                const std::string prefix = image > 0 ? "image " + std::to_string(image + 1) + ": " : "";
                expected.push_back({false, prefix + message_for(p, file.size(), into), done});
            }
            file += p.bytes;
        }
        done += outputs[image];
    }
    expected.push_back({true, "", done});
    ASSERT_EQ(expected.size(), file.size() + 1);

    for (std::size_t length = 0; length <= file.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(file.size()) + " bytes");
        const cut_result& want = expected[length];
        run_result r = run_in_process(programs::unrle, {}, file.substr(0, length));
        EXPECT_EQ(r.status, want.ok ? 0 : 1);
        EXPECT_EQ(r.err, want.ok ? "" : "unrle: standard input: " + want.message + "\n");
        EXPECT_TRUE(r.out == want.kept) << testing::PrintToString(r.out);
    }
}

} // namespace
