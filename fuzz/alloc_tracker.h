// Tracks the heap blocks that the product code takes with malloc while a
// conversion runs (the target is linked with --wrap=malloc,--wrap=free), so
// that a conversion, whether it succeeds or a fault ends it by throwing,
// is seen to give back all of its own.
#pragma once

#include <cstddef>

void alloc_tracking_start();
// Stops tracking; returns how many tracked blocks were still live, after
// releasing them when `release` is set.
std::size_t alloc_tracking_stop(bool release);
