// The fewest bytes of ByteData and RunData that cover a row, by a dynamic
// program over positions that looks back one position at a time over the
// short instructions (up to 256 pixels) and through running minima over the
// long ones: linear in the row, so that rows as wide as the format allows
// can be checked. Held against the quadratic rle_optimal_channel_bytes in
// the tests.
#pragma once

#include <cstddef>
#include <cstdint>

std::size_t rle_optimal_channel_bytes_windowed(const std::uint8_t* pixels, std::size_t n);
