// Fuzz target: the row encoder alone, through its object. The first byte
// chooses how the rest becomes a row (bit 2): its bytes as pixels, or pairs
// of bytes read as a length code and a value, so that runs and literals of
// chosen lengths (3 to 9, around 256, and longer) meet one another in any
// order; and which encoder object encodes it (bits 0 and 1): one kept for
// the whole run, whose scratch (one for each copy of the encoder, portable
// and with bit instructions) already holds the longest row, or one made
// for the input, whose scratch grows from nothing. The row is encoded by
// the search the row goes to and by each of the encoder's two searches, at
// every vector level of the machine, the object told each in turn, and
// once more through the public calls (rleconv/encoder.h) at the level the
// same two bits choose. Each encoding is written no further than
// rle_encode_bound and decoded by the strict test decoder back to the same
// pixels; those of one search must be the same bytes at every level, and
// all must be as long as the optimum that the quadratic reference program
// finds.
#include "fuzz_support.h"
#include "rle_encoder.h"
#include "rleconv/encoder.h"
#include "simd_level.h"
#include "support/rle_decoder.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Harness policy, not the encoder's: rows stop here, so that the quadratic
// reference stays quick; runs of any length up to it can still be drawn.
constexpr std::size_t most_pixels = 1200;

// Lengths for the reshaped rows. A code of 0 to 63 is a run of the length
// the table gives, 64 to 127 a literal of that many pixels (no two neighbours
// equal), 128 to 255 a run of 1 + (code - 128) pixels.
constexpr std::size_t lengths[] = {3, 4, 5, 8, 9, 255, 256, 257, 258, 259, 511, 513, 1000};

std::vector<std::uint8_t> reshaped(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> row;
    for (std::size_t i = 0; i + 1 < size && row.size() < most_pixels; i += 2) {
        const unsigned code = data[i];
        const std::uint8_t value = data[i + 1];
        std::size_t length = code >= 128 ? 1 + (code - 128) : lengths[code % std::size(lengths)];
        length = std::min(length, most_pixels - row.size());
        if (code < 64 || code >= 128)
            row.insert(row.end(), length, value);
        else
            for (std::size_t k = 0; k < length; ++k)
                row.push_back(static_cast<std::uint8_t>(value + k % 2 + k / 2 % 2 * 2));
    }
    return row;
}

void put16(std::string& s, std::size_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8 & 0xff);
}

// One channel's instructions as a one-row grey image, for the strict decoder.
std::string image_of(const unsigned char* data, std::size_t used, std::size_t n) {
    std::string img = "\x52\xcc";
    put16(img, 0);
    put16(img, 0);
    put16(img, n);
    put16(img, 1);
    img += std::string("\x02\x01\x08\x00\x00", 5); // no-background, 1 channel, 8 bits
    img += '\0';                                   // filler
    img += std::string("\x02\x00", 2);             // SetColor 0
    img.append(reinterpret_cast<const char*>(data), used);
    img += std::string("\x07\x00", 2);
    return img;
}

// Encodes the row at `level` into a buffer of the bound between two guards;
// returns the bytes written, the guards checked.
std::vector<unsigned char> encode(rle_encoder* e, simd_level level, const std::vector<std::uint8_t>& row) {
    const int n = static_cast<int>(row.size());
    const std::size_t bound = rle_encode_bound(n);
    constexpr std::size_t guard = 64;
    std::vector<unsigned char> buf(guard + bound + guard, 0xA5);
    rle_encoder_set_level(e, level);
    const std::size_t used = rle_encode_channel(e, row.data(), n, buf.data() + guard);
    if (used == 0 || used > bound)
        fuzz_fail("%zu bytes for %d pixels at level %s, rle_encode_bound says %zu", used, n, simd_level_name(level),
                  bound);
    for (std::size_t i = 0; i < buf.size(); ++i)
        if ((i < guard || i >= guard + bound) && buf[i] != 0xA5)
            fuzz_fail("byte %zu written outside the output (%zu bytes from byte %zu) for %d pixels at level %s", i,
                      bound, guard, n, simd_level_name(level));
    return {buf.begin() + guard, buf.begin() + static_cast<std::ptrdiff_t>(guard + used)};
}

// The public calls at `level`: the same bytes as the internal ones.
void check_public(simd_level level, const std::vector<std::uint8_t>& row, const std::vector<unsigned char>& want) {
    const int n = static_cast<int>(row.size());
    rlc_encoder* e = rlc_encoder_new();
    if (!e || rlc_encoder_set_vector_level(e, static_cast<rlc_vector_level>(level)) != RLC_OK)
        fuzz_fail("no encoder");
    if (rlc_encoder_bound(n) != rle_encode_bound(n))
        fuzz_fail("rlc_encoder_bound(%d) is %zu, rle_encode_bound %zu", n, rlc_encoder_bound(n), rle_encode_bound(n));
    std::vector<unsigned char> out(rlc_encoder_bound(n));
    const std::size_t used = rlc_encode_row(e, row.data(), n, out.data());
    rlc_encoder_free(e);
    out.resize(std::min(used, out.size()));
    if (out != want)
        fuzz_fail("rlc_encode_row at level %s: %zu bytes, not the %zu of rle_encode_channel", simd_level_name(level),
                  used, want.size());
}

// The encoder kept for the run, its scratch made for the longest row
// before any input is tracked.
rle_encoder* kept_encoder = nullptr;

void check_row(unsigned how, const std::vector<std::uint8_t>& row) {
    const int n = static_cast<int>(row.size());
    const bool fresh = how & 2;
    rle_encoder* e = fresh ? rle_encoder_new(simd_level::scalar) : kept_encoder;
    if (!e)
        fuzz_fail("no encoder");
    const auto top = static_cast<int>(simd_machine_level());
    std::vector<unsigned char> chosen; // by the search the row goes to, which the public calls take too
    for (rle_search search : {rle_search::by_row, rle_search::chains, rle_search::words}) {
        const char* const name = search == rle_search::by_row   ? "by row"
                                 : search == rle_search::chains ? "by chains"
                                                                : "by words";
        rle_encoder_set_search(e, search);
        const std::vector<unsigned char> first = encode(e, simd_level::scalar, row);
        for (int level = 1; level <= top; ++level)
            if (encode(e, static_cast<simd_level>(level), row) != first)
                fuzz_fail("the row of %d pixels encodes otherwise at level %s than at level scalar, search %s", n,
                          simd_level_name(static_cast<simd_level>(level)), name);

        const rle_decoded decoded = rle_decode(image_of(first.data(), first.size(), row.size()));
        if (!decoded.ok())
            fuzz_fail("the strict decoder refuses the row of %d pixels, search %s: %s", n, name, decoded.error.c_str());
        if (decoded.images.size() != 1 || decoded.images[0].channels.at(0) != row)
            fuzz_fail("the row of %d pixels does not decode back to itself, search %s", n, name);
        if (chosen.empty())
            chosen = first;
        else if (first.size() != chosen.size())
            fuzz_fail("%zu bytes for a row of %d pixels by search %s, %zu by row", first.size(), n, name,
                      chosen.size());
    }
    rle_encoder_set_search(e, rle_search::by_row);
    if (fresh)
        rle_encoder_free(e);
    check_public(simd_usable_level(static_cast<int>(how & 3)), row, chosen);

    const std::size_t optimum = rle_optimal_channel_bytes(row.data(), row.size());
    if (chosen.size() != optimum)
        fuzz_fail("%zu bytes for a row of %d pixels whose optimum is %zu", chosen.size(), n, optimum);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The longest row at every level by each search: each copy of the
    // encoder the levels take, and each of its searches, has its own scratch.
    kept_encoder = rle_encoder_new(simd_level::scalar);
    if (!kept_encoder)
        fuzz_fail("no encoder");
    const std::vector<std::uint8_t> longest(most_pixels, 0);
    std::vector<unsigned char> out(rle_encode_bound(static_cast<int>(most_pixels)));
    for (rle_search search : {rle_search::chains, rle_search::words})
        for (int level = 0; level <= static_cast<int>(simd_machine_level()); ++level) {
            rle_encoder_set_search(kept_encoder, search);
            rle_encoder_set_level(kept_encoder, static_cast<simd_level>(level));
            if (rle_encode_channel(kept_encoder, longest.data(), static_cast<int>(most_pixels), out.data()) == 0)
                fuzz_fail("no encoder");
        }
    rle_encoder_set_search(kept_encoder, rle_search::by_row);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    with_heap_checked("a row's encoding", [&] {
        const unsigned how = data[0];
        const std::vector<std::uint8_t> row =
            how & 4 ? reshaped(data + 1, size - 1)
                    : std::vector<std::uint8_t>(data + 1, data + std::min(size, most_pixels + 1));
        if (!row.empty())
            check_row(how, row);
    });
    return 0;
}
