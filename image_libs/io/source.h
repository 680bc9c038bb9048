// A byte source as the readers take it: a descriptor, a stdio stream or
// memory, read through a buffer of its own by large reads (a regular file's
// buffer no larger than the file, a pipe's bytes taken as they come), byte
// by byte or in pieces held whole in the buffer. Memory is read in place.
//
// Every byte lies in the buffer at the same place modulo 64 as it lies in
// the file (or the pipe): the kernel copies at full speed only between
// addresses that agree there, and on some processors at a quarter of it
// otherwise. The buffer is 64-aligned, and bytes kept for the next read
// move to the place their offset asks for.
//
// A read error is thrown as a fault (fault.h) of the image the owner says
// it is in: "read error: <why>", or between images "read error after image
// <n>: <why>".
#pragma once

#include "aligned.h"
#include "fault.h"

#include <cstddef>
#include <cstdio>
#include <memory>

namespace rlc {

class byte_source {
  public:
    byte_source() = default;
    byte_source(const byte_source&) = delete;
    byte_source& operator=(const byte_source&) = delete;

    // What the source reads: a descriptor or a stdio stream (neither owned:
    // the caller closes them; a stream's own buffer is never used), or
    // `size` bytes of memory, read in place (they must outlive the source).
    // Each throws std::bad_alloc.
    void open_fd(int fd);
    void open_file(FILE* f);
    void open_memory(const void* data, std::size_t size);
    bool is_open() const { return kind_ != none; }

    // Where a read error is met, for its message: between images (after
    // image `image`, when it is not 0), or in image `image`.
    int image = 0;
    bool between = true;

    // The largest block the buffer may grow to (rlc_limits.max_memory).
    std::size_t max_memory = 0;

    // The next byte, or EOF at the end of the input.
    int get() { return begin_ < end_ ? data_[begin_++] : get_after_reading(); }
    // Gives back the byte the last get() returned.
    void unget() { --begin_; }

    // Whether n more bytes can be had, all in the buffer at once; the
    // buffer grows to hold them when it is smaller (a fault past
    // max_memory; std::bad_alloc without memory).
    bool need(std::size_t n);
    const unsigned char* at() const { return data_ + begin_; }
    std::size_t left() const { return end_ - begin_; }
    void skip(std::size_t n) { begin_ += n; }
    // The offset of at() in the stream.
    unsigned long long offset() const { return base_ + begin_; }

    // Copies the next n bytes to `to`, or as many as are left; returns how
    // many.
    std::size_t read(void* to, std::size_t n);

    // The bytes a regular file, or memory, holds after offset(); -1 for any
    // other input.
    long long bytes_left() const;

    // Back to `to_offset` of a regular file or memory (at most offset()),
    // to read its bytes again; a failure is a read error.
    void seek_back(unsigned long long to_offset);

  private:
    enum kind { none, descriptor, stream, memory } kind_ = none;
    int fd_ = -1;
    FILE* file_ = nullptr;

    aligned_bytes bytes_;                 // the buffer, when the source has one
    const unsigned char* data_ = nullptr; // the buffer, or the memory read
    unsigned char* buffer() { return bytes_.get(); }
    std::size_t size_ = 0;            // the buffer's bytes
    std::size_t first_ = 0;           // data_[first_, end_) are the stream's, the read ones kept
    std::size_t begin_ = 0, end_ = 0; // the unread bytes
    // The stream offset of data_[0], modulo 2^64: where the stream does not
    // start on a multiple of 64, the first bytes sit past index 0 and this
    // wraps. Offsets come out right all the same.
    unsigned long long base_ = 0;
    unsigned long long start_ = 0; // where offset 0 lies in a regular file
    unsigned phase_ = 0;           // ... modulo 64
    bool at_eof_ = false;

    void open_reading(std::size_t capacity);
    int get_after_reading();
    void read_more();
    void resize(std::size_t size);
    [[noreturn]] void read_failed() const;
};

} // namespace rlc
