#include "support/rle_optimum.h"

#include "support/rle_decoder.h"

#include <algorithm>
#include <limits>
#include <vector>

std::size_t rle_optimal_channel_bytes_windowed(const std::uint8_t* pixels, std::size_t n) {
    // best[j]: fewest bytes for pixels [0, j). The last instruction covers
    // [i, j). Up to 256 pixels every i is tried. Above, ByteData costs
    // (best[i] - i) + j + 4 + ((j - i) & 1), so the least best[i] - i over
    // the i of each parity that are 257 or more behind will do; RunData
    // costs best[i] + 6 for the least best[i] with i in the run that holds
    // pixel j - 1, 257 or more behind.
    constexpr std::size_t short_count = 256;
    constexpr long long none = std::numeric_limits<long long>::max() / 4;
    std::vector<long long> best(n + 1, none);
    best[0] = 0;
    long long long_byte[2] = {none, none}; // least best[i] - i by parity of i
    long long long_run = none;             // least best[i] over the run, far enough behind
    std::size_t run_start = 0;             // the first pixel of the run that holds j - 1
    for (std::size_t j = 1; j <= n; ++j) {
        if (j >= 2 && pixels[j - 1] != pixels[j - 2]) {
            run_start = j - 1;
            long_run = none;
        }
        if (j > short_count) {
            const std::size_t i = j - short_count - 1; // now 257 behind
            long_byte[i & 1] = std::min(long_byte[i & 1], best[i] - static_cast<long long>(i));
            if (i >= run_start)
                long_run = std::min(long_run, best[i]);
        }
        long long b = none;
        for (std::size_t i = j > short_count ? j - short_count : 0; i < j; ++i) {
            b = std::min(b, best[i] + static_cast<long long>(rle_byte_data_size(j - i)));
            if (i >= run_start)
                b = std::min(b, best[i] + static_cast<long long>(rle_run_data_size(j - i)));
        }
        for (std::size_t parity = 0; parity < 2; ++parity)
            if (long_byte[parity] < none)
                b = std::min(b, long_byte[parity] + static_cast<long long>(j) + 4 +
                                    static_cast<long long>((j - parity) & 1));
        if (long_run < none)
            b = std::min(b, long_run + 6);
        best[j] = b;
    }
    return static_cast<std::size_t>(best[n]);
}
