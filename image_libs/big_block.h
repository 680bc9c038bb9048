// Memory for megabytes of pixels at a time, shared by the RLE writer's
// scanlines and the RLE reader's planes.
#pragma once

#include <cstddef>

// `bytes` of fresh memory, which reads as zeros until written. A `large`
// block is mapped on its own, aligned to 2 MiB and marked for huge pages
// where the system has them: filling 100 MB then takes some fifty page
// faults instead of twenty-five thousand, and on a virtual machine those
// faults cost more than the work done in the memory. A small one comes from
// the heap, so that it never touches a huge page. Null when there is no
// memory; `mapped` is what big_free needs to know.
void* big_alloc(std::size_t bytes, bool large, std::size_t& mapped);
void big_free(void* block, std::size_t mapped);
