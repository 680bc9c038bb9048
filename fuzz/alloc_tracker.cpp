#include "alloc_tracker.h"

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/mman.h>

namespace {

// The live blocks, in a hash table of its own memory (mapped, never from
// the heap, so that the hooks never call back into themselves), open
// addressing with linear probing. Slot keys: 0 empty, 1 a block forgotten.
constexpr std::uintptr_t empty = 0, forgotten = 1;

struct table {
    std::uintptr_t* keys = nullptr;
    std::size_t capacity = 0; // a power of two
    std::size_t live = 0, used = 0;
};

table blocks;
std::atomic_flag lock = ATOMIC_FLAG_INIT;
std::atomic<bool> tracking{false};
thread_local bool tracking_thread = false;

struct held {
    held() {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~held() { lock.clear(std::memory_order_release); }
};

std::size_t slot_of(std::uintptr_t key, std::size_t capacity) {
    return static_cast<std::size_t>((key >> 4) * 0x9e3779b97f4a7c15ull) & (capacity - 1);
}

void put(table& t, std::uintptr_t key) {
    std::size_t i = slot_of(key, t.capacity);
    while (t.keys[i] != empty && t.keys[i] != forgotten)
        i = (i + 1) & (t.capacity - 1);
    if (t.keys[i] == empty)
        ++t.used;
    t.keys[i] = key;
    ++t.live;
}

[[noreturn]] void no_table() {
    std::fputs("alloc_tracker: cannot map its table\n", stderr);
    std::abort();
}

constexpr std::size_t first_capacity = std::size_t{1} << 16;

// Fresh slots, all empty.
table new_table(std::size_t capacity) {
    table t;
    t.capacity = capacity;
    void* memory =
        mmap(nullptr, capacity * sizeof(std::uintptr_t), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        no_table();
    t.keys = static_cast<std::uintptr_t*>(memory);
    return t;
}

void drop(table& t) {
    if (t.keys)
        munmap(t.keys, t.capacity * sizeof(std::uintptr_t));
    t = table{};
}

// A table twice as large when live blocks fill it, else as large, without
// the forgotten slots.
void rehash() {
    table bigger = new_table(4 * blocks.live > blocks.capacity ? 2 * blocks.capacity : blocks.capacity);
    for (std::size_t i = 0; i < blocks.capacity; ++i)
        if (blocks.keys[i] != empty && blocks.keys[i] != forgotten)
            put(bigger, blocks.keys[i]);
    drop(blocks);
    blocks = bigger;
}

void taken(const volatile void* p, std::size_t) {
    if (!p || !tracking_thread || !tracking.load(std::memory_order_relaxed))
        return;
    held h;
    if (2 * (blocks.used + 1) > blocks.capacity)
        rehash();
    put(blocks, reinterpret_cast<std::uintptr_t>(p));
}

void given_back(const volatile void* p) {
    if (!p || !tracking.load(std::memory_order_relaxed))
        return;
    held h;
    const auto key = reinterpret_cast<std::uintptr_t>(p);
    if (blocks.capacity == 0)
        return;
    for (std::size_t i = slot_of(key, blocks.capacity); blocks.keys[i] != empty; i = (i + 1) & (blocks.capacity - 1))
        if (blocks.keys[i] == key) {
            blocks.keys[i] = forgotten;
            --blocks.live;
            return;
        }
}

// The hooks go in before main, while the process has one thread.
const bool installed = __sanitizer_install_malloc_and_free_hooks(taken, given_back) != 0;

} // namespace

void alloc_tracking_start() {
    if (!installed)
        no_table();
    held h;
    // Fresh pages rather than a cleared table: after an input of a million
    // blocks, clearing would cost more than the next input.
    drop(blocks);
    blocks = new_table(first_capacity);
    tracking_thread = true;
    tracking = true;
}

std::size_t alloc_tracking_stop(bool describe) {
    tracking = false;
    tracking_thread = false;
    held h;
    if (describe) {
        int told = 0;
        for (std::size_t i = 0; i < blocks.capacity && told < 3; ++i)
            if (blocks.keys[i] != empty && blocks.keys[i] != forgotten) {
                __asan_describe_address(reinterpret_cast<void*>(blocks.keys[i]));
                ++told;
            }
    }
    return blocks.live;
}

alloc_untracked::alloc_untracked() : was_(tracking_thread) {
    tracking_thread = false;
}

alloc_untracked::~alloc_untracked() {
    tracking_thread = was_;
}
