// The vector routines of rows.h, at every vector level the machine has,
// against the portable path: the bitmap of equal neighbours, the bitmaps of
// runs made from it, 16-bit samples scaled to bytes, and pixels split into
// planes and interleaved back. Row lengths sit on each side of the widths the vector loops
// take at a time (16, 32 and 64 pixels, one to four 64-pixel words), with runs
// of every length up to those of 257 pixels and more.
#include "rows.h"
#include "small_copy.h"
#include "support/prng.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bits_t = std::vector<std::uint64_t>;

const int lengths[] = {1,   2,   15,  16,  17,  31,  32,  33,  63,   64,   65,   66,   127, 128,
                       129, 191, 192, 255, 256, 257, 319, 320, 321,  383,  384,  385,  447, 448,
                       449, 513, 575, 576, 577, 640, 641, 700, 1000, 1023, 1024, 1025, 4097};

// Rows of n pixels of a few kinds: runs of random lengths up to `longest`,
// one run, and runs of exactly `longest`.
std::vector<unsigned char> make_row(int n, int kind, int longest, prng& g) {
    std::vector<unsigned char> row(static_cast<std::size_t>(n));
    unsigned char value = 0;
    for (int x = 0; x < n;) {
        int run = kind == 0   ? 1 + static_cast<int>(g.below(static_cast<std::uint32_t>(longest)))
                  : kind == 1 ? n
                              : longest;
        for (; run > 0 && x < n; --run)
            row[static_cast<std::size_t>(x++)] = value;
        value = static_cast<unsigned char>(value + 1 + g.below(255));
    }
    return row;
}

// equal_neighbours at `level`, in words enough for the row and two zero
// words after it, as run_masks reads them.
bits_t equal_bits(simd_level level, const std::vector<unsigned char>& row) {
    const int n = static_cast<int>(row.size());
    bits_t bits(static_cast<std::size_t>((n + 63) / 64) + 2, 0);
    equal_neighbours(level, row.data(), n, bits.data());
    return bits;
}

struct masks {
    bits_t first, last, three, five, nine;
    run_summary sum;
};

masks run_bits(simd_level level, const bits_t& equal, int words) {
    masks m;
    for (bits_t* b : {&m.first, &m.last, &m.three, &m.five, &m.nine})
        b->assign(static_cast<std::size_t>(words), 0xA5A5A5A5A5A5A5A5u); // every word must be written
    m.sum = run_masks(level, equal.data(), words,
                      {m.first.data(), m.last.data(), m.three.data(), m.five.data(), m.nine.data()});
    return m;
}

struct nodes {
    bits_t starts, ends, conts;
    bool full;
    bool operator==(const nodes& o) const { return starts == o.starts && ends == o.ends && conts == o.conts; }
};

nodes node_bits_at(simd_level level, const bits_t& equal, int n) {
    nodes m;
    const auto words = static_cast<std::size_t>(n / 64 + 1);
    for (bits_t* b : {&m.starts, &m.ends, &m.conts})
        b->assign(words, 0xA5A5A5A5A5A5A5A5u); // every word must be written
    m.full = node_masks(level, equal.data(), n, {m.starts.data(), m.ends.data(), m.conts.data()});
    return m;
}

// What node_masks must make of a row, from its runs one by one.
nodes node_bits_of(const std::vector<unsigned char>& row) {
    const int n = static_cast<int>(row.size());
    std::vector<int> runs; // first pixels, and n
    for (int x = 0; x < n; ++x)
        if (x == 0 || row[static_cast<std::size_t>(x)] != row[static_cast<std::size_t>(x - 1)])
            runs.push_back(x);
    runs.push_back(n);
    nodes m;
    for (bits_t* b : {&m.starts, &m.ends, &m.conts})
        b->assign(static_cast<std::size_t>(n / 64 + 1), 0);
    auto set = [](bits_t& b, int x) { b[static_cast<std::size_t>(x >> 6)] |= std::uint64_t{1} << (x & 63); };
    const auto k = runs.size() - 1;
    auto length = [&](std::size_t i) { return i < k ? runs[i + 1] - runs[i] : 0; }; // 0: no run there
    for (std::size_t i = 0; i < k; ++i) {
        const int s = runs[i], e = runs[i + 1], l = length(i);
        const int before = i ? length(i - 1) : 0, after = length(i + 1);
        if (l < 3)
            continue;
        if (l >= 4 && before >= 4)
            set(m.conts, s);
        else
            set(m.starts, s);
        const bool lone = l <= 4 && s > 0 && e < n && before <= 2 && after <= 2;
        if (!(l >= 4 && after >= 4) && !lone)
            set(m.ends, e);
    }
    return m;
}

class VectorRows : public ::testing::TestWithParam<simd_level> {};

TEST_P(VectorRows, EqualNeighboursAndRunMasksMatchThePortablePath) {
    const simd_level level = GetParam();
    prng g{0x5eed + static_cast<std::uint64_t>(level)};
    for (const int n : lengths) {
        for (const int longest : {3, 9, 70, 300}) {
            for (int kind = 0; kind < 3; ++kind) {
                const auto row = make_row(n, kind, longest, g);
                SCOPED_TRACE("n " + std::to_string(n) + ", kind " + std::to_string(kind) + ", runs up to " +
                             std::to_string(longest));
                const bits_t equal = equal_bits(simd_level::scalar, row);
                ASSERT_EQ(equal_bits(level, row), equal);
                const int words = (n + 63) / 64;
                const masks want = run_bits(simd_level::scalar, equal, words);
                const masks got = run_bits(level, equal, words);
                EXPECT_EQ(got.first, want.first);
                EXPECT_EQ(got.last, want.last);
                EXPECT_EQ(got.three, want.three);
                EXPECT_EQ(got.five, want.five);
                EXPECT_EQ(got.nine, want.nine);
                bool any_full = false;
                for (int w = 0; w < words; ++w)
                    any_full = any_full || equal[static_cast<std::size_t>(w)] == ~std::uint64_t{0};
                if (any_full) {
                    EXPECT_TRUE(got.sum.full) << "a word of 64 equal neighbours, not reported";
                }
                bool any_five = false;
                for (const std::uint64_t v : want.five)
                    any_five = any_five || v != 0;
                EXPECT_EQ(got.sum.five, any_five);
                const nodes node_want = node_bits_at(simd_level::scalar, equal, n);
                const nodes node_got = node_bits_at(level, equal, n);
                EXPECT_TRUE(node_got == node_want) << "node masks differ from the portable path";
                if (any_full) {
                    EXPECT_TRUE(node_got.full) << "a word of 64 equal neighbours, not reported";
                }
            }
        }
    }
}

// The portable run bitmaps themselves, pixel by pixel from the row.
TEST(VectorRowsPortable, RunMasksSayWhereRunsStartAndEnd) {
    prng g{42};
    for (const int n : {1, 3, 64, 65, 300, 1000}) {
        const auto row = make_row(n, 0, 12, g);
        const bits_t equal = equal_bits(simd_level::scalar, row);
        const int words = (n + 63) / 64;
        const masks m = run_bits(simd_level::scalar, equal, words);
        auto bit = [](const bits_t& b, int x) { return (b[static_cast<std::size_t>(x >> 6)] >> (x & 63) & 1) != 0; };
        for (int s = 0; s < n;) {
            int e = s + 1;
            while (e < n && row[static_cast<std::size_t>(e)] == row[static_cast<std::size_t>(s)])
                ++e;
            const int length = e - s;
            SCOPED_TRACE("run [" + std::to_string(s) + ", " + std::to_string(e) + ") of a row of " + std::to_string(n));
            EXPECT_EQ(bit(m.first, s), length >= 3);
            EXPECT_EQ(bit(m.last, e - 1), length >= 3);
            EXPECT_EQ(bit(m.three, s), length == 3);
            EXPECT_EQ(bit(m.five, s), length >= 5);
            EXPECT_EQ(bit(m.nine, s), length >= 9);
            for (int x = s + 1; x < e; ++x)
                EXPECT_FALSE(bit(m.first, x) || bit(m.three, x) || bit(m.five, x) || bit(m.nine, x)) << x;
            s = e;
        }
    }
}

// The portable node masks, from the runs of rows of every kind.
TEST(VectorRowsPortable, NodeMasksSayWhereNodesStartAndEnd) {
    prng g{7};
    for (const int n : {1, 3, 4, 5, 63, 64, 65, 127, 128, 300, 1000, 4097}) {
        for (const int longest : {4, 6, 12, 300}) {
            for (int kind = 0; kind < 3; ++kind) {
                const auto row = make_row(n, kind, longest, g);
                SCOPED_TRACE("n " + std::to_string(n) + ", kind " + std::to_string(kind) + ", runs up to " +
                             std::to_string(longest));
                const nodes want = node_bits_of(row);
                const nodes got = node_bits_at(simd_level::scalar, equal_bits(simd_level::scalar, row), n);
                EXPECT_EQ(got.starts, want.starts);
                EXPECT_EQ(got.ends, want.ends);
                EXPECT_EQ(got.conts, want.conts);
            }
        }
    }
}

TEST_P(VectorRows, SixteenBitSamplesScaleAsThePortablePath) {
    const simd_level level = GetParam();
    prng g{7};
    for (const int n : lengths) {
        std::vector<unsigned char> in(2 * static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<unsigned char>(g.next());
        if (n >= 4) { // the ends of the range and the points where the rounding turns
            const unsigned edges[] = {0, 65535, 128, 32767};
            for (int k = 0; k < 4; ++k)
                in[2 * k] = static_cast<unsigned char>(edges[k] >> 8),
                       in[2 * k + 1] = static_cast<unsigned char>(edges[k]);
        }
        std::vector<unsigned char> out(static_cast<std::size_t>(n));
        scale_full_16_row(level, in.data(), n, out.data());
        for (int j = 0; j < n; ++j) {
            const auto v = static_cast<std::uint32_t>(in[2 * static_cast<std::size_t>(j)] << 8 |
                                                      in[2 * static_cast<std::size_t>(j) + 1]);
            ASSERT_EQ(out[static_cast<std::size_t>(j)], scale_full_16(v)) << "sample " << j << " of " << n << ": " << v;
        }
    }
}

// Interleaved pixels of 2 to 4 channels into planes and back.
TEST_P(VectorRows, PlanesSplitAndInterleaveAsThePortablePath) {
    const simd_level level = GetParam();
    prng g{11};
    for (const int n : lengths) {
        for (int depth = 2; depth <= 4; ++depth) {
            SCOPED_TRACE("n " + std::to_string(n) + ", " + std::to_string(depth) + " channels");
            std::vector<unsigned char> in(static_cast<std::size_t>(n) * static_cast<std::size_t>(depth));
            for (auto& b : in)
                b = static_cast<unsigned char>(g.next());
            std::vector<std::vector<unsigned char>> planes(4, std::vector<unsigned char>(static_cast<std::size_t>(n)));
            unsigned char* out[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
            split_planes(level, in.data(), n, depth, out);
            for (int c = 0; c < depth; ++c)
                for (int j = 0; j < n; ++j)
                    ASSERT_EQ(planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)],
                              in[static_cast<std::size_t>(j * depth + c)])
                        << "channel " << c << ", pixel " << j;
            std::vector<unsigned char> back(in.size() + 1, 0xA5); // one byte past the row, which stays
            const unsigned char* rows[4] = {out[0], out[1], out[2], out[3]};
            interleave_planes(level, rows, depth, static_cast<std::size_t>(n), back.data());
            ASSERT_EQ(back.back(), 0xA5);
            back.pop_back();
            ASSERT_EQ(back, in);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, VectorRows, ::testing::ValuesIn(simd_levels_of_this_machine()),
                         [](const auto& info) { return std::string(simd_level_name(info.param)); });

// The small copies and fills of runs and literals write their bytes and no
// others, at every length on each side of their sizes of move (8, 16, 32
// and the 512 past which a fill is memset's) and at every alignment.
TEST(SmallCopies, EveryLengthWritesItsBytesAndNoOthers) {
    constexpr std::size_t guard = 40;
    for (std::size_t n = 0; n <= 600; ++n) {
        for (std::size_t at = 0; at < 4; ++at) {
            std::vector<unsigned char> from(n + 1);
            for (std::size_t k = 0; k < from.size(); ++k)
                from[k] = static_cast<unsigned char>(k * 7 + 1);
            std::vector<unsigned char> out(guard + at + n + guard, 0xA5), want = out;
            small_copy(out.data() + guard + at, from.data(), n);
            for (std::size_t k = 0; k < n; ++k)
                want[guard + at + k] = from[k];
            ASSERT_EQ(out, want) << "copy of " << n << " at " << at;
            out.assign(out.size(), 0xA5);
            small_fill(out.data() + guard + at, 0x3c, n);
            for (std::size_t k = 0; k < n; ++k)
                want[guard + at + k] = 0x3c;
            ASSERT_EQ(out, want) << "fill of " << n << " at " << at;
        }
    }
}

} // namespace
