// A header may promise far more pixels than its file holds. All scanline
// sets of an image are allocated before its first row is read, so that
// allocation must leave the pixel memory untouched: pages are only faulted in
// as rows are filled. Whether a page has been touched is asked of the kernel
// (mincore), so this is a yes-or-no property of the allocation, not a
// measurement.
#include "rle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

bool resident(const void* p) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
    unsigned char vec = 0;
    return mincore(start, page, &vec) == 0 && (vec & 1);
}

TEST(HugeHeader, AllocatingTheScanlinesTouchesNoPixelPage) {
    rle_hdr hdr = *rle_hdr_init(nullptr);
    hdr.x_max = hdr.y_max = RLE_MAX_LENGTH - 1;
    hdr.channel_count = 3;
    hdr.alpha = 1;
    std::vector<rle_pixel**> sets(RLE_MAX_LENGTH);
    for (auto& set : sets)
        ASSERT_EQ(rle_row_alloc(&hdr, &set), 0);

    std::size_t touched = 0;
    for (rle_pixel** set : sets)
        for (int c = RLE_ALPHA; c < 3; ++c)
            touched += resident(set[c]) + resident(set[c] + RLE_MAX_LENGTH - 1);
    EXPECT_EQ(touched, 0u);

    // The check can see a touch: fill one row.
    for (int c = RLE_ALPHA; c < 3; ++c)
        for (int x = 0; x < RLE_MAX_LENGTH; ++x)
            sets[100][c][x] = static_cast<rle_pixel>(x);
    EXPECT_TRUE(resident(sets[100][0]));

    for (rle_pixel** set : sets)
        rle_row_free(&hdr, set);
}

} // namespace
