// An input stream as both readers take it: through a buffer of its own,
// filled by large reads (a regular file's buffer no larger than the file, a
// pipe's bytes taken as they come), byte by byte or in pieces held whole in
// the buffer, with a read error reported alike.
//
// Every byte lies in the buffer at the same place modulo 64 as it lies in
// the file (or the pipe): the kernel copies at full speed only between
// addresses that agree there, and on some processors at a quarter of it
// otherwise. The buffer is 64-aligned, and bytes kept for the next read move
// to the place their offset asks for.
//
// Each FILE* read this way has one record, made when first asked for and
// kept until input_forget (or tool_end_run); the reader never uses the
// stream's stdio buffer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

class input {
  public:
    input(FILE* file, std::string name); // throws std::bad_alloc
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    FILE* file() const { return file_; }
    const std::string& name() const { return name_; }

    // Where a read error is met, for its message: between images (after
    // image `image`, when it is not 0), or in image `image`.
    int image = 0;
    bool between = true;

    // The next byte, or EOF at the end of the input.
    int get() { return begin_ < end_ ? bytes_[begin_++] : get_after_reading(); }
    // Gives back the byte the last get() returned.
    void unget() { --begin_; }

    // Whether n more bytes can be had, all in the buffer at once; the
    // buffer grows to hold them when it is smaller (throws std::bad_alloc).
    bool need(std::size_t n);
    const unsigned char* at() const { return bytes_.get() + begin_; }
    std::size_t left() const { return end_ - begin_; }
    void skip(std::size_t n) { begin_ += n; }
    // The offset of at() in the stream.
    unsigned long long offset() const { return base_ + begin_; }

    // Copies the next n bytes to `to`, or as many as are left; returns how
    // many.
    std::size_t read(void* to, std::size_t n);

    // The bytes a regular file holds after offset(); -1 for any other input.
    long long bytes_left() const;

    // Back to `to_offset` of a regular file (at most offset()), to read its
    // bytes again; a failure is a read error.
    void seek_back(unsigned long long to_offset);

  private:
    FILE* file_;
    std::string name_;
    struct aligned_free {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char[], aligned_free> bytes_;
    std::size_t size_ = 0;            // the buffer's bytes
    std::size_t first_ = 0;           // bytes_[first_, end_) are the stream's, the read ones kept
    std::size_t begin_ = 0, end_ = 0; // the unread bytes
    // The stream offset of bytes_[0], modulo 2^64: where the stream does
    // not start on a multiple of 64, the first bytes sit past index 0 and
    // this wraps. Offsets come out right all the same.
    unsigned long long base_ = 0;
    unsigned long long start_ = 0; // where offset 0 lies in a regular file
    unsigned phase_ = 0;           // ... modulo 64
    bool at_eof_ = false;

    int get_after_reading();
    void read_more();
    void resize(std::size_t size);
    [[noreturn]] void read_failed() const;
};

// The record of `f`, made on first use and named `name` in messages. Memory
// for it that cannot be had is a fault.
input& input_of(FILE* f, const char* name);
// Forgets `f`'s record; the stream is left open.
void input_forget(FILE* f);
