// Round trips through the built converter: PNM images made here, converted by
// the executable, decoded by the strict test decoder and compared pixel by
// pixel, header field by header field, and byte count against the format's
// optimum; and the same images back through unrle and rleconv again.
#include "support/in_process.h"
#include "support/pam_header.h"
#include "support/prng.h"
#include "support/rle_decoder.h"
#include "support/rle_files.h"
#include "support/run.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A PNM or PAM image as samples, top row first, samples of a pixel
// interleaved (a PAM image's alpha last). For PBM the one sample is 1 for
// white and 0 for black (the file stores the opposite), as it is for PAM's
// black-and-white.
struct pnm_image {
    int form = 5;      // the magic digit, 1 to 7
    std::string tuple; // PAM only: the tuple type
    int width = 0, height = 0;
    std::uint32_t maxval = 255;
    std::vector<std::uint32_t> samples;

    bool bitmap() const { return form == 1 || form == 4 || tuple.starts_with("BLACKANDWHITE"); }
    int channels() const { return form == 3 || form == 6 || tuple.starts_with("RGB") ? 3 : 1; }
    bool alpha() const { return tuple.ends_with("_ALPHA"); }
    int depth() const { return channels() + (alpha() ? 1 : 0); }
    bool plain() const { return form <= 3; }
    std::uint32_t sample(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * depth() + c];
    }
};

std::string to_pnm(const pnm_image& im) {
    std::string s = "P";
    if (im.form == 7) {
        s = pam_header(im.width, im.height, im.depth(), static_cast<int>(im.maxval), im.tuple);
    } else {
        s += std::to_string(im.form) + "\n# made by the round-trip test\n" + std::to_string(im.width) + " " +
             std::to_string(im.height) + "\n";
        if (!im.bitmap())
            s += std::to_string(im.maxval) + "\n";
    }
    for (int y = 0; y < im.height; ++y) {
        if (im.form == 1) {
            for (int x = 0; x < im.width; ++x)
                s += im.sample(x, y, 0) ? '0' : '1';
            s += '\n';
        } else if (im.form == 4) {
            for (int x0 = 0; x0 < im.width; x0 += 8) {
                unsigned byte = 0;
                for (int b = 0; b < 8 && x0 + b < im.width; ++b)
                    if (!im.sample(x0 + b, y, 0))
                        byte |= 0x80u >> b;
                s += static_cast<char>(byte);
            }
        } else if (im.plain()) {
            for (int x = 0; x < im.width; ++x)
                for (int c = 0; c < im.channels(); ++c)
                    s += std::to_string(im.sample(x, y, c)) + ((x + c) % 17 == 16 ? "\n" : " ");
            s += '\n';
        } else {
            for (int x = 0; x < im.width; ++x)
                for (int c = 0; c < im.depth(); ++c) {
                    std::uint32_t v = im.sample(x, y, c);
                    if (im.maxval > 255)
                        s += static_cast<char>(v >> 8);
                    s += static_cast<char>(v & 0xff);
                }
        }
    }
    return s;
}

// Sample values worth having: the extremes, the smallest nonzero ones (which
// scale to 0 under a wide maxval), multiples of 256, the middle.
std::uint32_t pick(prng& rng, std::uint32_t maxval) {
    switch (rng.below(8)) {
    case 0:
        return 0;
    case 1:
        return maxval;
    case 2:
        return std::min<std::uint32_t>(maxval, 1 + rng.below(3));
    case 3:
        return std::min<std::uint32_t>(maxval, 256 * (1 + rng.below(4)));
    case 4:
        return maxval / 2 + rng.below(2);
    default:
        return rng.below(maxval + 1);
    }
}

// A red F on blue, mixed with random pixels, black pixels, and runs (some
// rows are mostly one long run), so that flips, swapped channels, lost
// channels and wrong alpha all show. A PAM image's alpha is opaque in the F,
// transparent on black and anything elsewhere.
pnm_image make_image(int form, std::uint32_t maxval, int width, int height, std::uint64_t seed,
                     const std::string& tuple = "") {
    pnm_image im;
    im.form = form;
    im.tuple = tuple;
    im.width = width;
    im.height = height;
    im.maxval = im.bitmap() ? 1 : maxval;
    const std::uint32_t m = im.maxval;
    const int ch = im.channels();
    prng rng{seed};
    std::array<std::uint32_t, 4> prev{};
    im.samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                       static_cast<std::size_t>(im.depth()));
    for (int y = 0; y < height; ++y) {
        const bool runny = y % 3 == 1;
        for (int x = 0; x < width; ++x) {
            const bool in_f =
                x <= width / 5 || y <= height / 5 || (y >= height * 2 / 5 && y < height * 3 / 5 && x < width * 2 / 3);
            std::array<std::uint32_t, 4> px{};
            unsigned mode = runny ? (rng.below(16) ? 7 : rng.below(7)) : rng.below(8);
            if (x == 0 && mode == 7)
                mode = 1;
            switch (mode) {
            case 0:
                break; // black, and transparent
            case 1:
            case 2: // the F: red on blue
                if (ch == 3) {
                    px = in_f ? std::array<std::uint32_t, 4>{m, m / 4, 0} : std::array<std::uint32_t, 4>{0, m / 8, m};
                } else {
                    px[0] = in_f ? m : m / 3;
                }
                px[static_cast<std::size_t>(ch)] = in_f ? m : pick(rng, m);
                break;
            case 7:
                px = prev;
                break; // continue a run
            default:
                for (int c = 0; c <= ch; ++c)
                    px[static_cast<std::size_t>(c)] = pick(rng, m);
            }
            prev = px;
            im.samples.insert(im.samples.end(), px.begin(), px.begin() + im.depth());
        }
    }
    return im;
}

std::uint8_t scaled(const pnm_image& im, std::uint32_t v) {
    return static_cast<std::uint8_t>((v * 255 + im.maxval / 2) / im.maxval);
}

// The 8-bit value a colour sample becomes.
std::uint8_t expected_value(const pnm_image& im, std::uint32_t v) {
    if (im.bitmap())
        return v ? 255 : 0;
    if (im.maxval <= 255)
        return static_cast<std::uint8_t>(v);
    return scaled(im, v);
}

// The image's own alpha, scaled whatever the maxval; without one, the
// synthetic alpha of -a: 0 where every sample is 0.
std::uint8_t expected_alpha(const pnm_image& im, int x, int y) {
    if (im.alpha())
        return scaled(im, im.sample(x, y, im.channels()));
    for (int c = 0; c < im.channels(); ++c)
        if (im.sample(x, y, c))
            return 255;
    return 0;
}

// Header fields, channel order per row, every pixel (RLE row 0 is the last
// PNM row), and (unless the image is too large for the quadratic reference)
// the byte count against the format's optimum.
void expect_image(const rle_image& img, const pnm_image& im, bool alpha, const std::string& history,
                  bool check_size = true) {
    EXPECT_EQ(img.xpos, 0);
    EXPECT_EQ(img.ypos, 0);
    ASSERT_EQ(img.width, im.width);
    ASSERT_EQ(img.height, im.height);
    EXPECT_EQ(img.ncolors, im.channels());
    EXPECT_EQ(img.pixelbits, 8);
    EXPECT_EQ(img.has_alpha, alpha);
    EXPECT_EQ(img.flags, 0x02 | 0x08 | (alpha ? 0x04 : 0)); // no-background, comments
    EXPECT_TRUE(img.background.empty());
    EXPECT_EQ(img.comments, std::vector<std::string>{history});

    std::vector<int> order;
    if (alpha)
        order.push_back(-1);
    for (int c = 0; c < im.channels(); ++c)
        order.push_back(c);
    std::size_t data_bytes = 0;
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(im.width));
    for (int row = 0; row < im.height; ++row) {
        const int y = im.height - 1 - row;
        ASSERT_EQ(img.row_channels[static_cast<std::size_t>(row)], order) << "row " << row;
        for (int c : order) {
            for (int x = 0; x < im.width; ++x) {
                std::uint8_t want = c < 0 ? expected_alpha(im, x, y) : expected_value(im, im.sample(x, y, c));
                ASSERT_EQ(img.at(c, x, row), want)
                    << "channel " << c << " at x " << x << ", PNM row " << y << " (RLE row " << row << ")";
                plane[static_cast<std::size_t>(x)] = want;
            }
            if (check_size)
                data_bytes += 2 + rle_optimal_channel_bytes(plane.data(), plane.size()); // SetColor + data
        }
    }
    if (!check_size)
        return;
    const std::size_t comments = 2 + img.comment_length + (img.comment_length & 1);
    const std::size_t skips = 2 * static_cast<std::size_t>(im.height - 1);
    EXPECT_EQ(img.bytes, 15 + 1 + comments + data_bytes + skips + 2) << "not the fewest bytes";
}

// A converted stream: status 0, a clean decode, and one RLE image for each
// input image, each with its alpha channel when -a is given or it has its
// own. Byte counts are checked for images narrower than 1000 pixels (the
// reference is quadratic in the width).
void expect_stream(const run_result& r, const std::vector<pnm_image>& images, bool fake_alpha,
                   const std::string& history) {
    ASSERT_EQ(r.status, 0) << r.err;
    rle_decoded d = rle_decode(r.out);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1));
        expect_image(d.images[i], images[i], fake_alpha || images[i].alpha(), history, images[i].width < 1000);
    }
}

struct grid_case {
    int form;
    std::uint32_t maxval;
    bool alpha; // -a
    int width, height;
    std::string tuple = "";                  // PAM only
    simd_level level = simd_machine_level(); // the vector level of both programs
};

std::string case_name(const grid_case& c) {
    std::string name = "P";
    name += std::to_string(c.form);
    if (!c.tuple.empty())
        name += "_" + c.tuple;
    if (c.form != 1 && c.form != 4 && !c.tuple.starts_with("BLACKANDWHITE"))
        name += "_max" + std::to_string(c.maxval);
    name += c.alpha ? "_alpha" : "_plain";
    name += '_';
    name += std::to_string(c.width);
    name += 'x';
    name += std::to_string(c.height);
    if (c.level != simd_machine_level()) {
        name += '_';
        name += simd_level_name(c.level);
    }
    return name;
}

std::ostream& operator<<(std::ostream& os, const grid_case& c) {
    return os << case_name(c);
}

std::vector<grid_case> grid() {
    struct size {
        int w, h;
    };
    const size sizes[] = {{1, 1}, {37, 1}, {1, 37}, {255, 3}, {256, 3}, {257, 3}, {511, 2}, {513, 2}, {13, 7}};
    std::vector<grid_case> cases;
    for (int form = 1; form <= 6; ++form) {
        const bool bitmap = form == 1 || form == 4;
        for (std::uint32_t maxval : {1u, 15u, 255u, 256u, 65535u}) {
            if (bitmap && maxval != 1)
                continue;
            for (bool alpha : {false, true})
                for (size s : sizes)
                    cases.push_back({form, maxval, alpha, s.w, s.h});
        }
    }
    // PAM: every tuple type, with and without -a, at sizes around the
    // 16-pixel blocks of the split.
    const size pam_sizes[] = {{1, 1}, {37, 1}, {1, 37}, {257, 3}, {13, 7}};
    for (const char* tuple :
         {"BLACKANDWHITE", "GRAYSCALE", "RGB", "BLACKANDWHITE_ALPHA", "GRAYSCALE_ALPHA", "RGB_ALPHA"}) {
        const bool bitmap = std::string(tuple).starts_with("BLACKANDWHITE");
        for (std::uint32_t maxval : {1u, 15u, 255u, 256u, 65535u}) {
            if (bitmap && maxval != 1)
                continue;
            for (bool alpha : {false, true})
                for (size s : pam_sizes)
                    cases.push_back({7, maxval, alpha, s.w, s.h, tuple});
        }
    }
    // Raw rows wide enough for the vector splits, scaling and comparisons,
    // again at each lower level the machine has.
    const std::size_t at_machine_level = cases.size();
    for (std::size_t i = 0; i < at_machine_level; ++i)
        for (simd_level level : simd_levels_of_this_machine())
            if (level != simd_machine_level() && cases[i].form >= 4 && cases[i].width >= 37) {
                grid_case lower = cases[i];
                lower.level = level;
                cases.push_back(lower);
            }
    return cases;
}

class ConversionRoundTrip : public testing::TestWithParam<grid_case> {};

// What unrle makes of the converted image: the values rleconv stored, 8 bits
// a sample, alpha last when rleconv added or kept one.
std::string expected_unrle(const pnm_image& im, bool alpha) {
    std::string samples;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x) {
            for (int c = 0; c < im.channels(); ++c)
                samples += static_cast<char>(expected_value(im, im.sample(x, y, c)));
            if (alpha)
                samples += static_cast<char>(expected_alpha(im, x, y));
        }
    return pnm_output(im.width, im.height, im.channels(), alpha, samples);
}

// The image converted: its pixels, header and size. Then rleconv | unrle
// gives back the image as rleconv stored it, and rleconv again stores the
// same pixels as the first time. All at the case's vector level.
TEST_P(ConversionRoundTrip, PixelsHeaderSizeAndBackThroughUnrle) {
    const grid_case& c = GetParam();
    const pnm_image im = make_image(c.form, c.maxval, c.width, c.height,
                                    static_cast<std::uint64_t>(c.form * 1000003 + c.width * 101 + c.height), c.tuple);
    const bool alpha = c.alpha || im.alpha();
    const in_process_options at_level = {.level = c.level};
    const run_result rle = run_in_process(
        programs::rleconv, c.alpha ? std::vector<std::string>{"-a"} : std::vector<std::string>{}, to_pnm(im), at_level);
    ASSERT_EQ(rle.status, 0) << rle.err;
    EXPECT_EQ(rle.err, "");
    const rle_decoded before = rle_decode(rle.out);
    ASSERT_TRUE(before.ok()) << before.error;
    ASSERT_EQ(before.images.size(), 1u);
    expect_image(before.images[0], im, alpha, c.alpha ? "HISTORY=rleconv -a" : "HISTORY=rleconv");

    const run_result pnm = run_in_process(programs::unrle, {}, rle.out, at_level);
    ASSERT_EQ(pnm.status, 0) << pnm.err;
    EXPECT_EQ(pnm.err, "");
    EXPECT_TRUE(pnm.out == expected_unrle(im, alpha)) << "not the image as rleconv stored it";

    const run_result again = run_in_process(programs::rleconv, {}, pnm.out, at_level);
    ASSERT_EQ(again.status, 0) << again.err;
    const rle_decoded after = rle_decode(again.out);
    ASSERT_TRUE(after.ok()) << after.error;
    ASSERT_EQ(after.images.size(), 1u);
    EXPECT_EQ(after.images[0].width, im.width);
    EXPECT_EQ(after.images[0].height, im.height);
    EXPECT_TRUE(after.images[0].channels == before.images[0].channels) << "other pixels the second time";
}

INSTANTIATE_TEST_SUITE_P(AllForms, ConversionRoundTrip, testing::ValuesIn(grid()),
                         [](const testing::TestParamInfo<grid_case>& info) { return case_name(info.param); });

// Single rows of chosen samples, under -a: value and alpha of each pixel.
TEST(ConversionSamples, WideSamplesScaleWithRoundingAndAlphaSeesTheInput) {
    using namespace std::string_literals;
    struct sample_case {
        std::string pnm;
        std::vector<std::uint8_t> values; // channel 0, left to right
        std::vector<std::uint8_t> alpha;
    };
    const sample_case cases[] = {
        // maxval 511: 256 gives 128, 300 gives 150; 1 rounds to 0 yet is not black.
        {"P2 7 1 511\n0 1 255 256 300 510 511\n"s, {0, 0, 127, 128, 150, 255, 255}, {0, 255, 255, 255, 255, 255, 255}},
        {"P5 4 1 511\n\x00\x00\x01\x00\x01\x2c\x01\xff"s, {0, 128, 150, 255}, {0, 255, 255, 255}},
        // maxval 15 keeps its values: no stretching to 0..255.
        {"P2 4 1 15\n0 1 8 15\n"s, {0, 1, 8, 15}, {0, 255, 255, 255}},
        {"P5 3 1 15\n\x00\x07\x0f"s, {0, 7, 15}, {0, 255, 255}},
        // maxval 65535: 1 and 128 scale to 0, 129 and 256 to 1.
        {"P2 5 1 65535\n0 1 128 129 256\n"s, {0, 0, 0, 1, 1}, {0, 255, 255, 255, 255}},
        {"P5 2 1 65535\n\x00\x01\xff\xff"s, {0, 255}, {255, 255}},
        // maxval 256: 1 stays 1, 128 gives 128, 256 gives 255.
        {"P2 4 1 256\n0 1 128 256\n"s, {0, 1, 128, 255}, {0, 255, 255, 255}},
        {"P2 2 1 1\n0 1\n"s, {0, 1}, {0, 255}},
        // PBM: white (0 in the file) is 255, black 0, and alpha follows.
        {"P1 3 1\n0 1 0\n"s, {255, 0, 255}, {255, 0, 255}},
        {"P4 3 1\n\x40"s, {255, 0, 255}, {255, 0, 255}},
        // PAM alpha is the image's own, scaled whatever the maxval; -a does
        // not replace it: a black pixel may be opaque, a bright one clear.
        {"P7\nWIDTH 4\nHEIGHT 1\nDEPTH 2\nMAXVAL 15\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n"
         "\x05\x00\x00\x0f\x07\x08\x0f\x01"s,
         {5, 0, 7, 15},
         {0, 255, 136, 17}},
        {"P7\nWIDTH 4\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
         "\x00\x00\x00\x01\x10\x00\x00\x00\x20\x00\x00\xfe\xff\x00\x00\xff"s,
         {0, 16, 32, 255},
         {1, 0, 254, 255}},
        // maxval 65535: alpha 1 and 128 scale to 0, 129 to 1.
        {"P7\nWIDTH 4\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nENDHDR\n"
         "\xff\xff\x00\x01\x80\x00\x00\x80\x00\x00\x00\x81\x00\x01\xff\xff"s,
         {255, 128, 0, 0},
         {0, 0, 1, 255}},
        // Black-and-white: 1 is white (the opposite of PBM's bits).
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 2\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\x01\x00\x00\x01\x01\x01"s,
         {255, 0, 255},
         {0, 255, 255}},
        // Without alpha of its own a PAM image gets the synthetic one.
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x00\x01\x00"s,
         {0, 255, 0},
         {0, 255, 0}},
        {"P7\nWIDTH 3\nHEIGHT 1\nDEPTH 1\nMAXVAL 511\nENDHDR\n\x00\x00\x00\x01\x01\x00"s, {0, 0, 128}, {0, 255, 255}},
        {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 15\nENDHDR\n\x00\x0f"s, {0, 15}, {0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pnm.substr(0, c.pnm.find('\n')));
        run_result r = run_in_process(programs::rleconv, {"-a"}, c.pnm);
        ASSERT_EQ(r.status, 0) << r.err;
        rle_decoded d = rle_decode(r.out);
        ASSERT_TRUE(d.ok()) << d.error;
        ASSERT_EQ(d.images.size(), 1u);
        EXPECT_EQ(d.images[0].channels.at(0), c.values);
        EXPECT_EQ(d.images[0].channels.at(-1), c.alpha);
    }
}

// PPM samples: channels stay apart, and alpha looks at the input samples, so
// that values which scale to 0 (or are multiples of 256) still count.
TEST(ConversionSamples, ColourAlphaFromAnyNonzeroSample) {
    using namespace std::string_literals;
    // maxval 65535: (256, 512, 0), (0, 0, 1), (0, 0, 0), (65535, 0, 32768)
    const std::string pnm = "P3 4 1 65535\n256 512 0  0 0 1  0 0 0  65535 0 32768\n"s;
    run_result r = run_in_process(programs::rleconv, {"-a"}, pnm);
    ASSERT_EQ(r.status, 0) << r.err;
    rle_decoded d = rle_decode(r.out);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), 1u);
    const rle_image& img = d.images[0];
    EXPECT_EQ(img.channels.at(0), (std::vector<std::uint8_t>{1, 0, 0, 255}));
    EXPECT_EQ(img.channels.at(1), (std::vector<std::uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(img.channels.at(2), (std::vector<std::uint8_t>{0, 0, 0, 128}));
    EXPECT_EQ(img.channels.at(-1), (std::vector<std::uint8_t>{255, 255, 0, 255}));
}

// ---- Several images in one stream ----------------------------------------

TEST(ConversionStream, PpmThenPgmKeepsOnlyTheGreyChannelInTheSecondImage) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "-a" : "no -a");
        const pnm_image first = make_image(6, 255, 40, 5, 11);
        const pnm_image second = make_image(5, 255, 33, 4, 12);
        std::vector<std::string> args;
        if (alpha)
            args.push_back("-a");
        run_result r = run_in_process(programs::rleconv, args, to_pnm(first) + to_pnm(second));
        ASSERT_EQ(r.status, 0) << r.err;
        rle_decoded d = rle_decode(r.out);
        ASSERT_TRUE(d.ok()) << d.error;
        ASSERT_EQ(d.images.size(), 2u);
        const std::string history = alpha ? "HISTORY=rleconv -a" : "HISTORY=rleconv";
        expect_image(d.images[0], first, alpha, history);
        // One channel in the header, and only channel 0 (and alpha) in the
        // rows: nothing for the colour channels of the image before.
        expect_image(d.images[1], second, alpha, history);
    }
}

TEST(ConversionStream, PgmPpmPbmUnderAlphaInOrderEachWithOneHistory) {
    const std::vector<pnm_image> images = {
        make_image(5, 255, 20, 6, 21), // raw PGM
        make_image(3, 1000, 9, 9, 22), // plain PPM, wide samples
        make_image(4, 1, 17, 3, 23),   // raw PBM
    };
    std::string stream;
    for (const auto& im : images)
        stream += to_pnm(im) + "\n"; // blank space between images is allowed
    run_result r = run_in_process(programs::rleconv, {"-v", "-a"}, stream);
    expect_stream(r, images, true, "HISTORY=rleconv -v -a");
    // The closing line of each image under -v.
    std::size_t done = 0;
    for (std::size_t at = 0; (at = r.err.find("Done -- write eof to RLE data.\n", at)) != std::string::npos; ++at)
        ++done;
    EXPECT_EQ(done, 3u) << r.err;
}

// PAM and PNM images in one stream: each image has an alpha channel exactly
// when it brings its own or -a is given, and under -a its own alpha wins.
// unrle writes the stream back as one PNM and PAM stream, image by image as
// rleconv stored them, which rleconv reads again to the same pixels.
TEST(ConversionStream, PamAndPnmMixedEachWithItsOwnAlpha) {
    const std::vector<pnm_image> images = {
        make_image(7, 255, 40, 5, 71, "RGB_ALPHA"),
        make_image(5, 255, 33, 4, 72), // after an image with alpha: none without -a
        make_image(7, 65535, 20, 6, 73, "GRAYSCALE_ALPHA"),
        make_image(3, 1000, 9, 9, 74),
        make_image(7, 1, 17, 3, 75, "BLACKANDWHITE"),
        make_image(7, 15, 19, 2, 76, "RGB"),
        make_image(4, 1, 17, 3, 77),
        make_image(7, 1, 18, 2, 78, "BLACKANDWHITE_ALPHA"),
        make_image(7, 300, 35, 3, 79, "RGB_ALPHA"),
    };
    std::string stream;
    for (const auto& im : images)
        stream += to_pnm(im) + "\n";
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "-a" : "no -a");
        run_result r = run_in_process(programs::rleconv,
                                      alpha ? std::vector<std::string>{"-a"} : std::vector<std::string>{}, stream);
        expect_stream(r, images, alpha, alpha ? "HISTORY=rleconv -a" : "HISTORY=rleconv");

        run_result pnm = run_in_process(programs::unrle, {}, r.out);
        ASSERT_EQ(pnm.status, 0) << pnm.err;
        std::string want;
        for (const pnm_image& im : images)
            want += expected_unrle(im, alpha || im.alpha());
        EXPECT_TRUE(pnm.out == want);
        expect_stream(run_in_process(programs::rleconv,
                                     alpha ? std::vector<std::string>{"-a"} : std::vector<std::string>{}, pnm.out),
                      images, alpha, alpha ? "HISTORY=rleconv -a" : "HISTORY=rleconv");
    }
}

// Images whose rows take more than one pixel block of the writer (8 MiB), a
// row size that does not divide the block, followed by small ones.
TEST(ConversionStream, LargeImagesAcrossSeveralPixelBlocks) {
    const std::vector<pnm_image> images = {
        make_image(4, 1, 4099, 1100, 61), // raw PBM with alpha: 8198-byte rows, 9 MB
        make_image(6, 255, 301, 40, 62),
        make_image(5, 65535, 2049, 300, 63),             // raw 16-bit PGM
        make_image(7, 255, 1500, 1500, 65, "RGB_ALPHA"), // 6000-byte rows, 9 MB
        make_image(2, 15, 7, 5, 64),
    };
    std::string stream;
    for (const auto& im : images)
        stream += to_pnm(im);
    expect_stream(run_in_process(programs::rleconv, {"-a"}, stream), images, true, "HISTORY=rleconv -a");
}

TEST(ConversionStream, SameInputAndCommandLineGiveTheSameBytes) {
    const std::string stream = to_pnm(make_image(6, 65535, 300, 4, 31)) + to_pnm(make_image(1, 1, 70, 5, 32));
    run_result a = run_in_process(programs::rleconv, {"-a"}, stream);
    run_result b = run_in_process(programs::rleconv, {"-a"}, stream);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_FALSE(a.out.empty());
    EXPECT_TRUE(a.out == b.out);
}

// ---- The history comment -------------------------------------------------

TEST(ConversionHistory, ArgumentWordsAsGivenJoinedBySingleSpaces) {
    const scratch_dir scratch;
    const std::string& dir = scratch.path;
    const std::string in = dir + "/in put.pgm"; // a space inside one word
    const std::string out = dir + "/out.rle";
    const pnm_image im = make_image(2, 255, 5, 3, 41);
    write_file(in, to_pnm(im));
    run_result r = run_in_process(programs::rleconv, {"-a", "-o", out, in}, "", {.argv0 = "./some dir/rleconv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    rle_decoded d = rle_decode(read_file(out));
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.images.size(), 1u);
    expect_image(d.images[0], im, true, "HISTORY=./some dir/rleconv -a -o " + out + " " + in);
}

// A command line whose history would not fit the comment block's 16-bit
// length: the history is cut short, the length never wraps, and every image
// still has exactly one history comment.
TEST(ConversionHistory, TooLongForTheCommentBlockIsShortenedNotWrapped) {
    const std::string stream = to_pnm(make_image(5, 255, 4, 2, 51)) + to_pnm(make_image(6, 255, 3, 2, 52)) +
                               to_pnm(make_image(4, 1, 9, 2, 53));
    // "HISTORY=" + argv0: 65534 characters and its NUL fill the block exactly.
    for (std::size_t name_len : {65526u, 65527u, 70000u, 131000u}) {
        SCOPED_TRACE("argv[0] of " + std::to_string(name_len) + " characters");
        const std::string argv0(name_len, 'r');
        const std::string full = "HISTORY=" + argv0;
        run_result r = run_in_process(programs::rleconv, {}, stream, {.argv0 = argv0});
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 200);
        rle_decoded d = rle_decode(r.out);
        ASSERT_TRUE(d.ok()) << d.error;
        ASSERT_EQ(d.images.size(), 3u);
        for (const rle_image& img : d.images) {
            ASSERT_EQ(img.comments.size(), 1u);
            const std::string& h = img.comments[0];
            EXPECT_LE(img.comment_length, 65535u);
            EXPECT_EQ(img.comment_length, h.size() + 1);
            EXPECT_EQ(full.compare(0, h.size(), h), 0) << "not a prefix of the history";
            if (full.size() + 1 <= 65535)
                EXPECT_EQ(h, full);
            else
                EXPECT_GE(h.size(), 65000u) << "shortened more than needed";
        }
    }
}

} // namespace
