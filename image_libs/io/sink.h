// A byte sink as the writers take it: a descriptor, a stdio stream or
// memory, written through a buffer of its own in large writes, and marked at
// the end of each complete image so that a caller can cut a file back to
// whole images after a fault.
//
// Every byte waits in the buffer at the place modulo 64 where it will lie in
// the file (or pipe), so that the kernel's copy runs at full speed; a caller
// that writes a large block of its own straight out puts it at next_place()
// modulo 64 in memory.
//
// A write that fails is thrown as a fault (fault.h): "write error: <why>".
#pragma once

#include "aligned.h"
#include "fault.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace rlc {

class byte_sink {
  public:
    byte_sink() = default;
    byte_sink(const byte_sink&) = delete;
    byte_sink& operator=(const byte_sink&) = delete;

    // What the sink writes: a descriptor (written with write(2), straight
    // from the buffer), a stdio stream (through stdio: it may have a buffer
    // of its own; flushed at the end of each image), or memory that the
    // sink holds (memory()). Neither a descriptor nor a stream is owned.
    void open_fd(int fd);
    void open_file(FILE* f);
    void open_memory();
    bool is_open() const { return kind_ != none; }

    // The largest block the sink may allocate (rlc_limits.max_memory).
    std::size_t max_memory = 0;

    // A buffer for an image of about `image_bytes`, between 64 KiB and
    // 1 MiB (less under a lower max_memory), and never less than `least`
    // (the largest single piece the writer will ask room for); short of
    // memory, the smallest of those. Throws std::bad_alloc when even that
    // cannot be had.
    void size_buffer(std::size_t image_bytes, std::size_t least);

    // Room for n more bytes, at the end of what waits; placed() then says
    // how many of them were written. The buffer grows when n does not fit.
    unsigned char* room(std::size_t n) {
        if (capacity_ + cache_line - used_ >= n && bytes_)
            return bytes_.get() + used_;
        return make_room(n);
    }
    void placed(std::size_t n) {
        used_ += n;
        written_ += n;
    }
    void write(const void* data, std::size_t n);

    // Everything written since the last mark is a complete image: it goes
    // out now (and a stream is flushed), so that a failed write shows
    // before success is claimed.
    void image_done();
    // What waits goes out.
    void flush();
    // What waits is dropped (after a fault: it can never be written whole).
    void discard();

    unsigned long long written() const { return written_; }
    // The bytes of complete images (from where the sink started).
    unsigned long long complete() const { return complete_; }
    // Where the next byte will lie in its file or pipe, modulo 64.
    std::size_t next_place() const;

    // A memory sink's bytes so far.
    const unsigned char* memory_bytes() const { return bytes_.get() + first_; }
    std::size_t memory_size() const { return used_ - first_; }

  private:
    enum kind { none, descriptor, stream, memory } kind_ = none;
    int fd_ = -1;
    FILE* file_ = nullptr;

    // bytes_[first_, used_) wait to be written; the buffer holds capacity_
    // of them, and a cache line more for their place.
    aligned_bytes bytes_;
    std::size_t capacity_ = 0, first_ = 0, used_ = 0;
    unsigned long long start_ = 0; // where the sink begins in a regular file
    unsigned long long written_ = 0, complete_ = 0;

    void grow(std::size_t capacity);
    std::size_t chosen(std::size_t want, std::size_t need) const;
    unsigned char* make_room(std::size_t n);
    void drain();
    void empty();
    void put(const unsigned char* p, std::size_t n);
};

} // namespace rlc
