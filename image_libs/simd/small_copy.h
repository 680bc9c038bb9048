// Copies and fills of a few bytes, as most runs and literals of a row are:
// inline, in at most two overlapping moves, rather than a library call.
#pragma once

#include <cstdint>
#include <cstring>

// One chunk is moved from the front and one ending at the last byte: for count = 11, bytes 0 to 7,
// then 3 to 10. The second load follows the first store, so `out` and `p` must not overlap.
inline void small_copy(unsigned char* out, const unsigned char* p, std::size_t count) {
    auto move = [&](auto chunk) {
        constexpr std::size_t size = sizeof chunk;
        std::memcpy(&chunk, p, size);
        std::memcpy(out, &chunk, size);
        std::memcpy(&chunk, p + count - size, size);
        std::memcpy(out + count - size, &chunk, size);
    };
    if (count > 32) {
        std::memcpy(out, p, count);
    } else if (count >= 16) {
        struct sixteen {
            std::uint64_t a, b;
        };
        move(sixteen{});
    } else if (count >= 8) {
        move(std::uint64_t{});
    } else if (count >= 4) {
        move(std::uint32_t{});
    } else if (count > 0) {
        // Three positions cover counts 1 to 3: count 2 uses 0, 1, 1 and count 1 uses 0 three
        // times.
        const unsigned char first = p[0], middle = p[count / 2], last = p[count - 1];
        out[0] = first;
        out[count / 2] = middle;
        out[count - 1] = last;
    }
}

inline void small_fill(unsigned char* out, unsigned char v, std::size_t count) {
    const std::uint64_t w = 0x0101010101010101ull * v;
    if (count > 16) {
        if (count > 512) {
            std::memset(out, v, count);
            return;
        }
        // Up to 512 bytes, moves of 16, the last ending with the fill:
        // memset, as a call or as the string instruction the compiler
        // makes of it, takes longer to start than this takes.
        const std::uint64_t pair[2] = {w, w};
        for (std::size_t k = 0; k + 16 < count; k += 16)
            std::memcpy(out + k, pair, 16);
        std::memcpy(out + count - 16, pair, 16);
        return;
    }
    if (count >= 8) {
        std::memcpy(out, &w, 8);
        std::memcpy(out + count - 8, &w, 8);
    } else if (count >= 4) {
        std::memcpy(out, &w, 4);
        std::memcpy(out + count - 4, &w, 4);
    } else if (count > 0) {
        out[0] = v;
        out[count / 2] = v;
        out[count - 1] = v;
    }
}
