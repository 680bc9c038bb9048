// Tracks the heap blocks that the product code takes with malloc while a
// conversion runs (the target is linked with --wrap=malloc,--wrap=free).
// The converter ends the process on a fault and leaves its buffers to it;
// under the fuzzer the fault throws instead, so those buffers are released
// here, and a conversion that succeeds must have released all of its own.
#pragma once

#include <cstddef>

void alloc_tracking_start();
// Stops tracking; returns how many tracked blocks were still live, after
// releasing them when `release` is set.
std::size_t alloc_tracking_stop(bool release);
