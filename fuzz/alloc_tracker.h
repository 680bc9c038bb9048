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

// While one lives, blocks this thread takes are not tracked: for the
// harness's own blocks that the C library keeps for reuse (a new thread's
// TLS vector, cached with its stack).
class alloc_untracked {
  public:
    alloc_untracked();
    ~alloc_untracked();
    alloc_untracked(const alloc_untracked&) = delete;
    alloc_untracked& operator=(const alloc_untracked&) = delete;

  private:
    bool was_;
};
