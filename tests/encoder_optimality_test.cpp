// The row encoder, in-process: every channel of every row in the fewest bytes
// the format allows, and pixels that decode back to the input.
//
// Three references stand against rle_encode_channel: an exhaustive search
// over every encoding of short rows (every split into ByteData and RunData
// segments); a quadratic dynamic program over all positions for rows long
// enough to cross the 256-pixel boundary between short and long forms; and
// a linear one for rows as wide as the format allows. Each is held against
// the one before it. Every row is encoded by each of the encoder's two
// searches (over chains of runs and over 64-pixel words), and rows longer
// than one word at every vector level the machine has, against one
// reference computed per row.
#include "rle.h"
#include "rle_encoder.h"
#include "support/in_process.h"
#include "support/prng.h"
#include "support/rle_decoder.h"
#include "support/rle_optimum.h"
#include "support/run.h"
#include "support/simd_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using row_t = std::vector<std::uint8_t>;

std::string describe(const row_t& row) {
    std::string s = "row of ";
    s += std::to_string(row.size());
    s += ':';
    for (std::size_t i = 0; i < row.size() && i < 40; ++i)
        s += ' ', s += std::to_string(row[i]);
    if (row.size() > 40)
        s += " ...";
    return s;
}

// One encoder for the whole suite, as the writer holds one for its run:
// its scratch grows with the rows and must serve every later row.
rle_encoder* the_encoder() {
    static rle_encoder* const e = rle_encoder_new(simd_machine_level());
    return e;
}

// The encoder's output for one row, checked against its bound, with guard
// zones before it (where the row before lies in the writer's buffer, which
// the encoder's wide stores must not reach) and behind it.
std::string encode(const row_t& row) {
    const int n = static_cast<int>(row.size());
    const std::size_t bound = rle_encode_bound(n);
    constexpr std::size_t guard = 64;
    std::vector<unsigned char> buf(guard + bound + guard, 0xA5);
    unsigned char* const out = buf.data() + guard;
    std::size_t used = rle_encode_channel(the_encoder(), row.data(), n, out);
    EXPECT_LE(used, bound) << describe(row);
    for (std::size_t i = 0; i < buf.size(); ++i)
        if ((i < guard || i >= guard + bound) && buf[i] != 0xA5) {
            ADD_FAILURE() << (i < guard ? "wrote before the output: " : "wrote past rle_encode_bound: ")
                          << describe(row);
            break;
        }
    return std::string(out, out + used);
}

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8 & 0xff);
}

// Wraps one channel's instructions into a one-row grey image and decodes it
// with the strict decoder.
row_t decode_channel(const std::string& data, std::size_t n) {
    std::string img = "\x52\xcc";
    put16(img, 0);
    put16(img, 0);
    put16(img, static_cast<unsigned>(n));
    put16(img, 1);
    img += std::string("\x02\x01\x08\x00\x00", 5); // no-background, 1 channel, 8 bits
    img += '\0';                                   // filler
    img += std::string("\x02\x00", 2);             // SetColor 0
    img += data;
    img += std::string("\x07\x00", 2);
    rle_decoded d = rle_decode(img);
    EXPECT_TRUE(d.ok()) << d.error;
    if (!d.ok() || d.images.size() != 1)
        return {};
    return d.images[0].channels.at(0);
}

// Every encoding of the row, one after another: each split into segments,
// each segment as ByteData or, when its pixels are all equal, as RunData.
struct exhaustive {
    const row_t& row;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    std::size_t encodings = 0;

    void from(std::size_t pos, std::size_t bytes) {
        if (pos == row.size()) {
            ++encodings;
            best = std::min(best, bytes);
            return;
        }
        bool equal = true;
        for (std::size_t end = pos + 1; end <= row.size(); ++end) {
            std::size_t count = end - pos;
            equal = equal && row[end - 1] == row[pos];
            from(end, bytes + rle_byte_data_size(count));
            if (equal)
                from(end, bytes + rle_run_data_size(count));
        }
    }
};

std::size_t exhaustive_min(const row_t& row) {
    exhaustive e{row};
    e.from(0, 0);
    return e.best;
}

// Runs f with each of the encoder's searches.
template <class F> void by_each_search(F f) {
    for (rle_search search : {rle_search::chains, rle_search::words}) {
        rle_encoder_set_search(the_encoder(), search);
        SCOPED_TRACE(search == rle_search::chains ? "search by chains" : "search by words");
        f();
    }
    rle_encoder_set_search(the_encoder(), rle_search::by_row);
}

// Encodes the row by each search and checks the pixels that come back and
// the byte count against `optimum`.
void check_row(const row_t& row, std::size_t optimum) {
    by_each_search([&] {
        std::string data = encode(row);
        EXPECT_EQ(data.size(), optimum) << describe(row);
        EXPECT_EQ(decode_channel(data, row.size()), row) << describe(row);
    });
}

// Runs f at each vector level the machine has.
template <class F> void at_every_level(F f) {
    static const std::vector<simd_level> levels = simd_levels_of_this_machine();
    for (simd_level level : levels) {
        rle_encoder_set_level(the_encoder(), level);
        SCOPED_TRACE(simd_level_name(level));
        f();
    }
    rle_encoder_set_level(the_encoder(), simd_machine_level());
}

// The row at each level, against one optimum.
void check_row_at_every_level(const row_t& row, std::size_t optimum) {
    at_every_level([&] { check_row(row, optimum); });
}

TEST(EncoderOptimality, SizeTableMatchesTheFormat) {
    // ByteData: 2 + count (+1 odd) up to 256, 4 + count (+1 odd) above;
    // RunData: 4 up to 256, 6 above.
    EXPECT_EQ(rle_byte_data_size(1), 4u);
    EXPECT_EQ(rle_byte_data_size(2), 4u);
    EXPECT_EQ(rle_byte_data_size(255), 258u);
    EXPECT_EQ(rle_byte_data_size(256), 258u);
    EXPECT_EQ(rle_byte_data_size(257), 262u);
    EXPECT_EQ(rle_byte_data_size(258), 262u);
    EXPECT_EQ(rle_run_data_size(256), 4u);
    EXPECT_EQ(rle_run_data_size(257), 6u);
    EXPECT_EQ(rle_run_data_size(65536), 6u);
}

// Every row over a small alphabet up to a length, and random rows a little
// longer: the encoder and the reference program against the exhaustive search.
TEST(EncoderOptimality, ShortRowsMatchExhaustiveSearch) {
    struct family {
        unsigned alphabet;
        std::size_t max_len;
    };
    for (family f : {family{2, 10}, family{3, 6}}) {
        for (std::size_t len = 1; len <= f.max_len; ++len) {
            std::size_t total = 1;
            for (std::size_t i = 0; i < len; ++i)
                total *= f.alphabet;
            for (std::size_t code = 0; code < total; ++code) {
                row_t row(len);
                for (std::size_t i = 0, c = code; i < len; ++i, c /= f.alphabet)
                    row[i] = static_cast<std::uint8_t>(c % f.alphabet * 7); // 0, 7, 14
                std::size_t best = exhaustive_min(row);
                ASSERT_EQ(rle_optimal_channel_bytes(row.data(), row.size()), best) << describe(row);
                check_row(row, best);
                if (HasFailure())
                    return;
            }
        }
    }
    prng rng{1};
    for (int k = 0; k < 600; ++k) {
        std::size_t len = 7 + rng.below(6); // 7 .. 12
        unsigned alphabet = 1 + rng.below(4);
        row_t row(len);
        for (auto& v : row)
            v = static_cast<std::uint8_t>(rng.below(alphabet) * 85);
        std::size_t best = exhaustive_min(row);
        ASSERT_EQ(rle_optimal_channel_bytes(row.data(), row.size()), best) << describe(row);
        check_row(row, best);
        if (HasFailure())
            return;
    }
}

// The exhaustive search really visits every encoding: a row of n equal
// pixels has 2 * 3^(n-1) of them (each of the n-1 gaps is either no split,
// or a split; each of the segments picks one of two instructions).
TEST(EncoderOptimality, ExhaustiveSearchCountsEveryEncoding) {
    for (std::size_t n = 1; n <= 8; ++n) {
        row_t row(n, 9);
        exhaustive e{row};
        e.from(0, 0);
        std::size_t expected = 2;
        for (std::size_t i = 1; i < n; ++i)
            expected *= 3;
        EXPECT_EQ(e.encodings, expected) << n;
        EXPECT_EQ(e.best, 4u) << n; // one RunData
    }
    row_t distinct = {1, 2, 3, 4};
    exhaustive e{distinct};
    e.from(0, 0);
    // 8 splits; only 1-pixel segments may also be RunData: 1 + 2*2 + 1 + 3*4 + 16.
    EXPECT_EQ(e.encodings, 34u);
    EXPECT_EQ(e.best, 6u);
}

// Rows built from runs and literals whose lengths sit at the boundaries that
// matter: runs of 1 to 3, around 256 and 512; literals of odd and even
// lengths around the same places.
row_t structured_row(prng& rng, std::size_t max_len) {
    static const std::size_t run_lengths[] = {1, 2, 3, 4, 5, 254, 255, 256, 257, 258, 259, 511, 512, 513, 514};
    static const std::size_t literal_lengths[] = {1, 2, 3, 4, 5, 6, 7, 255, 256, 257, 258, 511, 512, 513};
    row_t row;
    std::size_t target = 1 + rng.below(static_cast<unsigned>(max_len));
    const unsigned alphabet = 2 + rng.below(6);
    while (row.size() < target) {
        std::size_t len;
        if (rng.below(2)) {
            len = run_lengths[rng.below(std::size(run_lengths))];
            row.insert(row.end(), len, static_cast<std::uint8_t>(rng.below(alphabet)));
        } else {
            len = literal_lengths[rng.below(std::size(literal_lengths))];
            for (std::size_t i = 0; i < len; ++i)
                row.push_back(static_cast<std::uint8_t>(rng.below(alphabet)));
        }
    }
    row.resize(std::min(row.size(), max_len));
    return row;
}

TEST(EncoderOptimality, LongStructuredRowsMatchReferenceProgram) {
    prng rng{2};
    for (int k = 0; k < 250; ++k) {
        row_t row = structured_row(rng, 1500);
        check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
        if (HasFailure())
            return;
    }
}

// Rows made of the pieces at which the encoder's shortcuts stop: ByteData
// near the long-form boundary, single runs of 5 to 12 pixels, long and
// short stretches of touching runs of 3 and 4, touching runs of 4 to 6,
// runs of 250 to 261; in every order, so that parity, the long form and the
// runs of 257 and 258 meet the limits of what is taken as sure RunData and
// of which runs of 3 and 4 are searched at all.
row_t shortcut_row(prng& rng) {
    row_t row;
    std::uint8_t v = 0;
    auto literal = [&](std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) {
            v = static_cast<std::uint8_t>((v + 1 + rng.below(3)) % 7 + 10); // never equal neighbours
            row.push_back(v);
        }
    };
    auto run = [&](std::size_t len) {
        v = static_cast<std::uint8_t>((v + 1) % 7 + 20 + rng.below(2) * 7);
        row.insert(row.end(), len, v);
    };
    for (unsigned piece = 0, pieces = 1 + rng.below(6); piece < pieces; ++piece) {
        switch (rng.below(6)) {
        case 0:
            literal(rng.below(2) ? 240 + rng.below(30) : rng.below(6));
            break;
        case 1:
            run(5 + rng.below(8));
            break;
        case 2:
            for (unsigned k = rng.below(14); k > 0; --k)
                run(rng.below(3) ? 3 : 4);
            break;
        case 3:
            for (unsigned k = rng.below(80); k > 0; --k)
                run(rng.below(5) ? 4 : 3);
            break;
        case 4:
            run(250 + rng.below(12));
            break;
        default:
            for (unsigned k = rng.below(8); k > 0; --k)
                run(4 + rng.below(3));
            break;
        }
    }
    if (row.empty())
        row.push_back(1);
    return row;
}

TEST(EncoderOptimality, RowsAtTheShortcutsLimitsMatchReferenceProgram) {
    prng rng{6};
    for (int k = 0; k < 3000; ++k) {
        row_t row = shortcut_row(rng);
        check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
        if (HasFailure())
            return;
    }
}

// The same limits met head on: groups of touching runs between ByteData of
// 0 to 2 pixels or of 255 to 258 (odd and even, short and long form), at the
// ends of the row and inside it, beside runs of 257 and 258.
TEST(EncoderOptimality, ShortcutsLimitsMetHeadOn) {
    auto literal = [](row_t& row, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            row.push_back(static_cast<std::uint8_t>(100 + i % 2 + (i / 2) % 2 * 2)); // no equal neighbours
    };
    auto runs = [](row_t& row, const std::vector<std::size_t>& lengths) {
        std::uint8_t v = 1;
        for (std::size_t len : lengths) {
            row.insert(row.end(), len, v);
            v = static_cast<std::uint8_t>(v % 5 + 1);
        }
    };
    const std::vector<std::vector<std::size_t>> groups = {
        {3},
        {4},
        {5},
        {6},
        {7},
        {8},
        {9},
        {10},
        {6, 6},
        {5, 4},
        {4, 5},
        {4, 4, 4, 5},
        {5, 4, 4, 4},
        {3, 4, 3},
        {5, 3, 4, 3, 5},
        {5, 3, 3, 3, 5},
        {5, 3, 3, 3, 3, 5},
        {4, 257},
        {257, 4},
        {4, 258, 4},
        {5, 257},
        {3, 3, 257},
        {258},
        {257},
        {4, 3, 3, 5},
        {5, 3, 3, 4},
        {3, 4, 3, 3, 6},
    };
    const std::size_t sides[] = {0, 1, 2, 255, 256, 257, 258};
    for (const auto& group : groups)
        for (std::size_t before : sides)
            for (std::size_t after : sides) {
                row_t row;
                literal(row, before);
                runs(row, group);
                literal(row, after);
                check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
                if (HasFailure())
                    return;
            }
}

// Runs of the lengths around 256 and 512 between literals of 0 to 3 pixels
// on each side, and plain literals and plain runs of those lengths.
TEST(EncoderOptimality, RunsAndLiteralsAcrossTheLongFormBoundary) {
    prng rng{3};
    auto literal = [&](std::size_t len) {
        row_t r;
        for (std::size_t i = 0; i < len; ++i)
            r.push_back(static_cast<std::uint8_t>(100 + i % 50)); // no two equal neighbours
        return r;
    };
    std::vector<std::size_t> lengths = {1, 2, 3, 4, 5, 6, 7, 128, 129, 380, 381};
    for (std::size_t len = 250; len <= 262; ++len)
        lengths.push_back(len);
    for (std::size_t len = 507; len <= 517; ++len)
        lengths.push_back(len);
    for (std::size_t len : lengths) {
        for (std::size_t before = 0; before <= 3; ++before)
            for (std::size_t after = 0; after <= 3; ++after) {
                row_t row = literal(before);
                for (std::size_t i = 0; i < len; ++i)
                    row.push_back(7);
                for (std::uint8_t v : literal(after))
                    row.push_back(v);
                check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
            }
        check_row_at_every_level(literal(len), rle_byte_data_size(len));
        check_row_at_every_level(row_t(len, 3), rle_run_data_size(len));
        // Two runs meeting: 1 to 3 pixels of the first run before it.
        row_t twin(len, 1);
        twin.insert(twin.end(), 1 + rng.below(3), 2);
        twin.insert(twin.end(), 1 + rng.below(300), 1);
        check_row_at_every_level(twin, rle_optimal_channel_bytes(twin.data(), twin.size()));
        if (HasFailure())
            return;
    }
}

// The widest row the format holds: pixels still come back, and the two
// extremes take exactly one instruction each.
TEST(EncoderOptimality, WidestRows) {
    const std::size_t n = RLE_MAX_LENGTH;
    prng rng{4};
    row_t mixed;
    while (mixed.size() < n) {
        row_t part = structured_row(rng, 1500);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    mixed.resize(n);
    at_every_level([&] { by_each_search([&] { EXPECT_EQ(decode_channel(encode(mixed), n), mixed); }); });

    check_row_at_every_level(row_t(n, 200), 6);
    row_t literal(n);
    for (std::size_t i = 0; i < n; ++i)
        literal[i] = static_cast<std::uint8_t>(i % 2 ? i % 251 : 255 - i % 3);
    check_row_at_every_level(literal, 4 + n + 1);
}

// The linear reference against the quadratic one, on the rows the tables
// below use it for: structured, long runs, and runs of 257 and 258.
TEST(EncoderOptimality, LinearReferenceMatchesQuadraticReference) {
    prng rng{7};
    for (int k = 0; k < 150; ++k) {
        row_t row = structured_row(rng, 1800);
        ASSERT_EQ(rle_optimal_channel_bytes_windowed(row.data(), row.size()),
                  rle_optimal_channel_bytes(row.data(), row.size()))
            << describe(row);
    }
    for (std::size_t len : {1u, 256u, 257u, 258u, 513u, 1000u}) {
        const row_t same(len, 4);
        EXPECT_EQ(rle_optimal_channel_bytes_windowed(same.data(), len), rle_run_data_size(len)) << len;
    }
}

// Runs whose lengths follow those of a dithered gradient (most of 3 to 20
// pixels, a tail of longer ones, some of 1 and 2), two or three values
// taking turns, over the whole width the format allows.
row_t dithered_row(prng& rng, std::size_t n) {
    static const std::size_t lengths[] = {1, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 9, 11, 13, 16, 19, 24, 40, 90};
    row_t row;
    std::uint8_t v = static_cast<std::uint8_t>(rng.below(200));
    while (row.size() < n) {
        row.insert(row.end(), lengths[rng.below(std::size(lengths))], v);
        v = static_cast<std::uint8_t>(v + (rng.below(4) == 0 ? 2 : 1) * (v & 1 ? 1 : -1));
    }
    row.resize(n);
    return row;
}

TEST(EncoderOptimality, WideRowsMatchLinearReference) {
    prng rng{8};
    for (int k = 0; k < 16; ++k) {
        const std::size_t n = RLE_MAX_LENGTH - rng.below(k < 8 ? 64 : 20000);
        row_t row;
        if (k % 2) {
            row = dithered_row(rng, n);
        } else {
            while (row.size() < n) {
                row_t part = structured_row(rng, 3000);
                row.insert(row.end(), part.begin(), part.end());
            }
            row.resize(n);
        }
        check_row_at_every_level(row, rle_optimal_channel_bytes_windowed(row.data(), row.size()));
        if (HasFailure())
            return;
    }
}

// Runs and chains of touching runs placed at every offset across two word
// boundaries of the bitmaps (pixels 64 and 128), with 0 to 3 literal pixels
// after them: a chain's first and last runs, and its runs of 3 and 9, fall
// on each side of a boundary in turn.
TEST(EncoderOptimality, RunsAndChainsAtEveryOffsetAroundTheWords) {
    const std::vector<std::vector<std::size_t>> patterns = {
        {3},
        {4},
        {5},
        {8},
        {9},
        {12},
        {3, 5},
        {5, 3},
        {4, 4, 5},
        {5, 4, 4, 4, 4},
        {4, 3, 4, 3, 5, 3},
        {9, 3, 3, 9},
        {3, 4, 3, 3, 6},
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
        {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5}};
    auto literal = [](row_t& row, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            row.push_back(static_cast<std::uint8_t>(100 + i % 2 + (i / 2) % 2 * 2)); // no equal neighbours
    };
    for (const auto& pattern : patterns)
        for (std::size_t offset = 0; offset < 136; ++offset)
            for (std::size_t tail = 0; tail < 4; ++tail) {
                row_t row;
                literal(row, offset);
                std::uint8_t v = 1;
                for (std::size_t len : pattern) {
                    row.insert(row.end(), len, v);
                    v = static_cast<std::uint8_t>(v % 3 + 1);
                }
                literal(row, tail);
                check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
                if (HasFailure())
                    return;
            }
}

// Runs of 256 to 259 pixels close together, with short runs and literals
// between them and around them: the runs of 257 and 258 may each give up an
// end pixel, and the choices of neighbours meet in the same ByteData.
TEST(EncoderOptimality, RunsOf257And258CloseTogether) {
    const std::vector<std::vector<int>> between = {{},      {-1},    {-2},        {3},    {4},  {5},
                                                   {-1, 3}, {3, -1}, {-2, 4, -1}, {4, 4}, {-3}, {3, 3}};
    const std::size_t longs[] = {256, 257, 258, 259};
    auto piece = [](row_t& row, const std::vector<int>& parts, std::uint8_t& v) {
        for (int part : parts) { // a negative number: a literal of that many pixels
            for (int i = 0; i < (part < 0 ? -part : part); ++i) {
                if (part < 0)
                    v = static_cast<std::uint8_t>(v + 1);
                row.push_back(v);
            }
            v = static_cast<std::uint8_t>(v + 1);
        }
    };
    auto check = [&](const std::vector<std::size_t>& runs, const std::vector<const std::vector<int>*>& gaps) {
        row_t row;
        std::uint8_t v = 10;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            piece(row, *gaps[i], v);
            row.insert(row.end(), runs[i], v);
            v = static_cast<std::uint8_t>(v + 1);
        }
        piece(row, *gaps.back(), v);
        check_row_at_every_level(row, rle_optimal_channel_bytes_windowed(row.data(), row.size()));
    };
    // Two long runs, every gap between them and at each end of the row.
    for (std::size_t a : longs)
        for (std::size_t b : longs)
            for (const auto& middle : between)
                for (std::size_t ends = 0; ends < 4; ++ends) {
                    check({a, b}, {&between[ends], &middle, &between[3 - ends]});
                    if (HasFailure())
                        return;
                }
    // Three and four long runs, gaps at random.
    prng rng{9};
    for (int k = 0; k < 300; ++k) {
        std::vector<std::size_t> runs(3 + rng.below(2));
        std::vector<const std::vector<int>*> gaps;
        for (auto& len : runs) {
            len = longs[rng.below(4)];
            gaps.push_back(&between[rng.below(static_cast<std::uint32_t>(between.size()))]);
        }
        gaps.push_back(&between[rng.below(static_cast<std::uint32_t>(between.size()))]);
        check(runs, gaps);
        if (HasFailure())
            return;
    }
}

// Where a search over runs meets its limits: a ByteData of 255 to 258 pixels
// after a run that ends at an even or an odd pixel (the lead sets which), so
// that the long form starts from either parity; two runs close together
// before it, whose ends offer the ByteData two sources of equal or nearly
// equal cost; and runs that touch (no pixel between), runs of 3, 4, 257 and
// 258 among them.
TEST(EncoderOptimality, SourcesOfEitherParityAcrossTheLongFormAndTouchingRuns) {
    auto literal = [](row_t& row, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            row.push_back(static_cast<std::uint8_t>(100 + i % 2 + (i / 2) % 2 * 2)); // no equal neighbours
    };
    const std::size_t leads[] = {0, 1}, firsts[] = {3, 4, 257}, near_gaps[] = {0, 1, 2}, seconds[] = {3, 4, 258};
    const std::size_t far_gaps[] = {255, 256, 257, 258};
    for (std::size_t lead : leads)
        for (std::size_t a : firsts)
            for (std::size_t near_gap : near_gaps)
                for (std::size_t b : seconds)
                    for (std::size_t far_gap : far_gaps) {
                        row_t row;
                        literal(row, lead);
                        row.insert(row.end(), a, 1);
                        literal(row, near_gap);
                        row.insert(row.end(), b, 2);
                        literal(row, far_gap);
                        row.insert(row.end(), 3, 3);
                        row.insert(row.end(), 4, 4); // touching the run of 3
                        check_row_at_every_level(row, rle_optimal_channel_bytes(row.data(), row.size()));
                        if (HasFailure())
                            return;
                    }
}

// The longest row rle_encode_channel takes, in one instruction each way,
// and one pixel more, which it refuses without writing.
TEST(EncoderOptimality, LongestRowTheEncoderTakes) {
    const int n = RLE_ENCODE_MAX_PIXELS;
    const row_t same(static_cast<std::size_t>(n), 9);
    row_t literal(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < literal.size(); ++i)
        literal[i] = static_cast<std::uint8_t>(i * 7 % 253);
    at_every_level([&] {
        by_each_search([&] {
            EXPECT_EQ(encode(same), std::string("\x46\x00\xff\xff\x09\x00", 6));
            const std::string data = encode(literal);
            ASSERT_EQ(data.size(), rle_encode_bound(n));
            EXPECT_EQ(data.substr(0, 4), std::string("\x45\x00\xff\xff", 4));
            EXPECT_EQ(std::memcmp(data.data() + 4, literal.data(), literal.size()), 0);
        });
    });

    const row_t over(static_cast<std::size_t>(n) + 1, 9);
    unsigned char sentinel = 0xA5;
    EXPECT_EQ(rle_encode_channel(the_encoder(), over.data(), n + 1, &sentinel), 0u);
    EXPECT_EQ(sentinel, 0xA5);
}

// ---- Whole rows through rle_putrow ---------------------------------------

struct written_image {
    std::string bytes;
    rle_decoded decoded;
};

// Writes `rows` (bottom row first; per row, one plane per channel, alpha
// last) through the writer with the given header settings.
// The rows written through the calls the converter makes, in a run's frame,
// to a named file.
written_image write_rows(int channel_count, bool alpha, std::initializer_list<int> bits, int width,
                         const std::vector<std::vector<row_t>>& rows) {
    struct job {
        int channel_count;
        bool alpha;
        std::initializer_list<int> bits;
        int width;
        const std::vector<std::vector<row_t>>& rows;
        std::string out;
    };
    scratch_dir dir;
    job j{channel_count, alpha, bits, width, rows, dir.path + "/out.rle"};
    const framed_result r = run_in_frame(
        [](void* arg) {
            const job& j = *static_cast<const job*>(arg);
            rle_hdr hdr = *rle_hdr_init(nullptr);
            hdr.out_file = rle_open_f("rleconv", j.out.c_str(), "wb");
            hdr.channel_count = j.channel_count;
            hdr.alpha = j.alpha ? 1 : 0;
            for (int b : j.bits)
                hdr.channel_bits.set(static_cast<std::size_t>(b));
            hdr.x_min = 0;
            hdr.x_max = j.width - 1;
            hdr.y_min = 0;
            hdr.y_max = static_cast<int>(j.rows.size()) - 1;
            hdr.background = 0;
            hdr.comments = {"note=in-process"};
            rle_put_setup(&hdr);
            for (const auto& planes : j.rows) {
                std::vector<rle_pixel*> ptrs(static_cast<std::size_t>(j.channel_count) + 1, nullptr);
                for (int c = 0; c < j.channel_count; ++c)
                    ptrs[static_cast<std::size_t>(c) + 1] =
                        const_cast<rle_pixel*>(planes[static_cast<std::size_t>(c)].data());
                if (j.alpha)
                    ptrs[0] = const_cast<rle_pixel*>(planes.back().data());
                rle_putrow(ptrs.data() + 1, j.width, &hdr);
            }
            rle_puteof(&hdr);
            rle_close_f(&hdr);
        },
        &j);
    EXPECT_EQ(r.status, 0) << r.err;
    written_image w;
    w.bytes = read_file(j.out);
    w.decoded = rle_decode(w.bytes);
    return w;
}

TEST(EncoderPutrow, ChannelsOfEachRowInOrderWithOneSkipBetweenRows) {
    struct layout {
        int channel_count;
        bool alpha;
        std::initializer_list<int> bits;
        std::vector<int> expected_order;
    };
    const layout layouts[] = {
        {1, false, {0}, {0}},
        {3, false, {0, 1, 2}, {0, 1, 2}},
        {3, true, {0, 1, 2, 255}, {-1, 0, 1, 2}},
        {1, true, {0, 255}, {-1, 0}},
        // Flags left over from an earlier image with more channels: only the
        // channels the header counts are written.
        {1, false, {0, 1, 2}, {0}},
        {1, true, {0, 1, 2, 255}, {-1, 0}},
    };
    prng rng{5};
    for (const auto& l : layouts) {
        for (int width : {1, 2, 3, 255, 256, 257, 300, 513}) {
            const int height = 3;
            std::vector<std::vector<row_t>> rows;
            std::size_t data_bytes = 0;
            const std::size_t planes = static_cast<std::size_t>(l.channel_count) + (l.alpha ? 1 : 0);
            for (int y = 0; y < height; ++y) {
                std::vector<row_t> row;
                for (std::size_t c = 0; c < planes; ++c) {
                    row_t p = structured_row(rng, static_cast<std::size_t>(width));
                    p.resize(static_cast<std::size_t>(width), static_cast<std::uint8_t>(c));
                    data_bytes += 2 + rle_optimal_channel_bytes(p.data(), p.size()); // SetColor + data
                    row.push_back(std::move(p));
                }
                rows.push_back(std::move(row));
            }
            written_image w = write_rows(l.channel_count, l.alpha, l.bits, width, rows);
            SCOPED_TRACE("channels " + std::to_string(l.channel_count) + (l.alpha ? " + alpha" : "") + ", width " +
                         std::to_string(width));
            ASSERT_TRUE(w.decoded.ok()) << w.decoded.error;
            ASSERT_EQ(w.decoded.images.size(), 1u);
            const rle_image& img = w.decoded.images[0];
            EXPECT_EQ(img.width, width);
            EXPECT_EQ(img.height, height);
            EXPECT_EQ(img.ncolors, l.channel_count);
            EXPECT_EQ(img.has_alpha, l.alpha);
            EXPECT_EQ(img.comments, std::vector<std::string>{"note=in-process"});
            for (int y = 0; y < height; ++y) {
                EXPECT_EQ(img.row_channels[static_cast<std::size_t>(y)], l.expected_order) << "row " << y;
                for (int c = 0; c < l.channel_count; ++c)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(
                            img.at(c, x, y),
                            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(c)][static_cast<std::size_t>(x)])
                            << "channel " << c << " x " << x << " row " << y;
                if (l.alpha) {
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(img.at(-1, x, y),
                                  rows[static_cast<std::size_t>(y)].back()[static_cast<std::size_t>(x)])
                            << "alpha x " << x << " row " << y;
                }
            }
            // Header 15 + filler 1 + comments (2 + 16), each row's channels at
            // their optimum, SkipLines between rows, EndOfImage.
            const std::size_t header = 15 + 1 + 2 + 16;
            EXPECT_EQ(img.bytes, header + data_bytes + 2 * (height - 1) + 2);
        }
    }
}

} // namespace
