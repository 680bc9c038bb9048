// Fuzz target: the row encoder alone. The first byte chooses the vector
// level (its low two bits, held to what the machine has) and how the rest
// becomes a row (bit 2): its bytes as pixels, or pairs of bytes read as a
// length code and a value, so that runs and literals of chosen lengths (3
// to 9, around 256, and longer) meet one another in any order. The row is
// encoded, written no further than rle_encode_bound, decoded by the strict
// test decoder back to the same pixels, and its size must be the optimum
// that the quadratic reference program finds.
#include "fuzz_support.h"
#include "rle.h"
#include "rle_encoder.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const unsigned how = data[0];
    simd_limit_level(static_cast<simd_level>((how & 3) % (static_cast<unsigned>(simd_machine_level()) + 1)));
    std::vector<std::uint8_t> row = how & 4
                                        ? reshaped(data + 1, size - 1)
                                        : std::vector<std::uint8_t>(data + 1, data + std::min(size, most_pixels + 1));
    if (row.empty())
        return 0;
    const int n = static_cast<int>(row.size());

    const std::size_t bound = rle_encode_bound(n);
    constexpr std::size_t guard = 64;
    std::vector<unsigned char> out(bound + guard, 0xA5);
    static rle_encoder* const encoder = rle_encoder_new();
    const std::size_t used = rle_encode_channel(encoder, row.data(), n, out.data());
    if (used > bound)
        fuzz_fail("%zu bytes for %d pixels, more than rle_encode_bound's %zu", used, n, bound);
    for (std::size_t i = bound; i < out.size(); ++i)
        if (out[i] != 0xA5)
            fuzz_fail("byte %zu written past rle_encode_bound (%zu) for %d pixels", i, bound, n);

    const rle_decoded decoded = rle_decode(image_of(out.data(), used, row.size()));
    if (!decoded.ok())
        fuzz_fail("the strict decoder refuses the row of %d pixels: %s", n, decoded.error.c_str());
    if (decoded.images.size() != 1 || decoded.images[0].channels.at(0) != row)
        fuzz_fail("the row of %d pixels does not decode back to itself", n);

    const std::size_t optimum = rle_optimal_channel_bytes(row.data(), row.size());
    if (used != optimum)
        fuzz_fail("%zu bytes for a row of %d pixels whose optimum is %zu", used, n, optimum);
    return 0;
}
