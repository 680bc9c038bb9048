/*
 * Hands out zeroed blocks from an anonymous mapping or from calloc; `mapped` carries the choice to
 * big_free, nonzero for munmap, zero for free.
 */
#include "memory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* big_alloc(std::size_t bytes, bool large, std::size_t& mapped) {
    mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    // The bound keeps the rounding and the extra huge page below from overflowing.
    if (large && bytes <= SIZE_MAX - 2 * huge_page) {
        const std::size_t size = (bytes + huge_page - 1) & ~(huge_page - 1);
        // One huge page extra leaves room to align: 3 MiB rounds up to 4, 6 are mapped, and the 2
        // outside the aligned part are unmapped.
        void* raw = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            auto* start = static_cast<unsigned char*>(raw);
            auto* aligned = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(start) + huge_page - 1) &
                                                             ~(huge_page - 1));
            if (aligned > start)
                munmap(start, static_cast<std::size_t>(aligned - start));
            if (auto tail = static_cast<std::size_t>(start + size + huge_page - (aligned + size)))
                munmap(aligned + size, tail);
            madvise(aligned, size, MADV_HUGEPAGE);
            mapped = size;
            return aligned;
        }
    }
#else
    (void)large;
#endif
    // Also reached when mmap fails; asking for at least one byte keeps an empty request from
    // returning null, which callers take for lack of memory.
    return std::calloc(bytes > 0 ? bytes : 1, 1);
}

void big_free(void* block, std::size_t mapped) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped) {
        munmap(block, mapped);
        return;
    }
#endif
    (void)mapped;
    std::free(block);
}
