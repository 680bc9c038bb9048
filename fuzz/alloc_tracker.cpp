/*
 * Keeps the set of blocks that the wrapped malloc has handed out and the wrapped free has not
 * taken back; start empties it, stop counts what remains.
 */
#include "alloc_tracker.h"

#include <unordered_set>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void __real_free(void* p);

namespace {

bool tracking = false;
bool inside = false; // the set's own allocations are not tracked

std::unordered_set<void*>& live() {
    // Never destroyed, so the wrappers can still use it while other statics are torn down.
    static auto* set = new std::unordered_set<void*>;
    return *set;
}

} // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    void* p = __real_malloc(size);
    if (tracking && p && !inside) {
        inside = true;
        live().insert(p);
        inside = false;
    }
    return p;
}

extern "C" void __wrap_free(void* p) {
    if (tracking && p && !inside) {
        inside = true;
        // A block taken before tracking began is not in the set; erasing it does nothing.
        live().erase(p);
        inside = false;
    }
    __real_free(p);
}

void alloc_tracking_start() {
    inside = true;
    live().clear();
    inside = false;
    tracking = true;
}

std::size_t alloc_tracking_stop(bool release) {
    tracking = false;
    std::size_t left = live().size();
    if (release)
        for (void* p : live())
            __real_free(p);
    live().clear();
    return left;
}
