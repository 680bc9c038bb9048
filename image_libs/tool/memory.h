// Memory for megabytes of pixels at a time (the scanlines the converter
// holds an image in, and unrle's raster).
#pragma once

#include <cstddef>

// An image whose pixels take this many bytes or more is large: its pixels
// are mapped apart, in blocks of at most this size.
constexpr std::size_t big_block_large = std::size_t{1} << 23;

// `bytes` of fresh memory, which reads as zeros until written. A `large`
// block is mapped on its own, aligned to 2 MiB and marked for huge pages
// where the system has them: filling 100 MB then takes some fifty page
// faults instead of twenty-five thousand, and on a virtual machine those
// faults cost more than the work done in the memory. A small one comes from
// the heap, so that it never touches a huge page. Null when there is no
// memory; `mapped` is what big_free needs to know.
void* big_alloc(std::size_t bytes, bool large, std::size_t& mapped);
void big_free(void* block, std::size_t mapped);
