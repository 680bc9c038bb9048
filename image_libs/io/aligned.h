// Blocks that start on a cache line: the buffers of sources and sinks,
// which keep each byte at the place, modulo `cache_line`, where it lies in
// its file (the kernel copies at full speed only between addresses that
// agree there).
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace rlc {

constexpr std::size_t cache_line = 64;

struct aligned_free {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{cache_line}); }
};
using aligned_bytes = std::unique_ptr<unsigned char[], aligned_free>;

// n bytes; throws std::bad_alloc.
inline aligned_bytes aligned_block(std::size_t n) {
    return aligned_bytes(static_cast<unsigned char*>(::operator new[](n, std::align_val_t{cache_line})));
}

} // namespace rlc
