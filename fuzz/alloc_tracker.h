// Tracks the heap blocks that one input takes while a target handles it,
// through the sanitizer's allocation hooks: malloc, calloc, realloc,
// operator new and the C library's own blocks alike, on the thread that
// started tracking. A block taken while tracking and given back at any time
// (on any thread) is forgotten; what is left when tracking stops was kept,
// by the code under test or by the harness.
#pragma once

#include <cstddef>

void alloc_tracking_start();
// Stops tracking and returns how many blocks taken since the start are still
// live; with `describe`, the sanitizer tells where the first few were taken.
std::size_t alloc_tracking_stop(bool describe);
