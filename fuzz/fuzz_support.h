// What the fuzz targets share: a hard stop for a broken expectation, the
// check of a library object's fault and message, a capture of what the code
// under test writes to standard error, sources of every kind over the
// fuzzer's bytes, and the check that an input leaves no heap block behind.
#pragma once

#include "rleconv/common.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Reports a broken expectation on the real standard error and aborts, which
// the fuzzer records as a crash with the input that caused it.
[[noreturn]] void fuzz_fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Redirects `stderr` to memory from construction until finish().
class stderr_capture {
  public:
    stderr_capture();
    ~stderr_capture();
    stderr_capture(const stderr_capture&) = delete;
    stderr_capture& operator=(const stderr_capture&) = delete;
    std::string finish();

  private:
    FILE* saved_ = nullptr;
    FILE* memory_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t length_ = 0;
};

// True when `text` is whole lines of printable ASCII: no control byte other
// than the newline that ends each line.
bool printable_lines(const std::string& text);

// An error message as a program writes it: one printable line, ended by a
// newline, that starts with `prefix`.
void check_error_message(const std::string& text, const std::string& prefix);

// A fault as an object keeps it, against what the harness expects: a
// status below 0, `status` itself when given; the image `image` (1 and up);
// a text; and the message, one printable line without a newline,
// "<name>: [image <n>: ]<text>" with the image from the second on. `message`
// and `parts` are the object's *_message and *_fault.
void check_fault(const char* message, const rlc_fault& parts, rlc_status returned, const std::string& name, int image);

// The fuzzer's bytes as the source of a reader: memory (read in place), a
// stdio stream with no descriptor (an in-memory FILE), a descriptor of a
// regular file in memory, or the read end of a pipe that a thread of its
// own fills `piece` bytes at a time, each piece taken before the next is
// written, so that every read the reader makes ends where a piece ends.
// Owns what it opens; the pipe's thread ends with it.
enum class source_kind { memory, stream, descriptor, pipe };
class fuzz_source {
  public:
    fuzz_source(const std::uint8_t* data, std::size_t size, source_kind kind, std::size_t piece = 0);
    ~fuzz_source();
    fuzz_source(const fuzz_source&) = delete;
    fuzz_source& operator=(const fuzz_source&) = delete;
    source_kind kind() const { return kind_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    FILE* file() const { return file_; }
    int fd() const { return fd_; }
    // Points `set_*` of a reader of either library at the source.
    template <class Reader, class SetFile, class SetFd, class SetMemory>
    rlc_status give_to(Reader* r, SetFile set_file, SetFd set_fd, SetMemory set_memory) const {
        switch (kind_) {
        case source_kind::stream:
            return set_file(r, file_, "input");
        case source_kind::descriptor:
        case source_kind::pipe:
            return set_fd(r, fd_, "input");
        case source_kind::memory:
            break;
        }
        return set_memory(r, data_, size_, "input");
    }

  private:
    source_kind kind_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::vector<std::uint8_t> copy_; // what the FILE reads
    FILE* file_ = nullptr;
    int fd_ = -1;
    struct feeder;
    feeder* feeder_ = nullptr;
};

// The largest input a pipe takes: the feeder writes each piece whole into an
// empty pipe.
constexpr std::size_t pipe_piece_most = 65536;

// A piece size for a pipe of `size` bytes drawn from `d`: now a few bytes,
// now a few thousand, and never so small that the pipe takes more than 128.
std::size_t draw_piece(std::uint64_t d, std::size_t size);

// A hash of the input, from which a target draws the choices that are not
// part of the format it reads (layouts, sources, levels): any mutation may
// change them, and the fuzzer keeps the inputs whose choices reach new code.
std::uint64_t input_hash(const std::uint8_t* data, std::size_t size);
// The n-th draw of 64 bits from a hash.
std::uint64_t draw(std::uint64_t hash, std::uint64_t n);

// Runs `body` with the heap tracked (alloc_tracker.h): every block taken
// while it runs, by the code under test or the harness, must be given back
// by the time it returns. `what` names the input's handling in the report.
template <class Body> void with_heap_checked(const char* what, Body body);

void heap_check_start();
void heap_check_end(const char* what);

template <class Body> void with_heap_checked(const char* what, Body body) {
    heap_check_start();
    body();
    heap_check_end(what);
}
