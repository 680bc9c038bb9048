// Fresh memory mapped the way the programs map a large image (2 MiB-aligned,
// advised for huge pages), so that a floor pays for its page faults as they
// do. Null when there is none.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

inline unsigned char* fresh_memory(std::size_t bytes) {
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    const std::size_t size = (bytes + huge_page - 1) & ~(huge_page - 1);
    void* raw = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto* aligned =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(raw) + huge_page - 1) & ~(huge_page - 1));
#if defined(MADV_HUGEPAGE)
    madvise(aligned, size, MADV_HUGEPAGE);
#endif
    return aligned;
}
