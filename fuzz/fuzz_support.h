// What the fuzz targets share: exit handlers that throw instead of ending
// the process, a capture of what the library code writes to standard error,
// and a hard stop for a broken expectation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Thrown by the libraries' exit handlers, so that one input's fault ends
// only that input.
struct fuzz_exit {
    int status;
};

// Installs the throwing handlers into both libraries.
void install_throwing_exit_handlers();

// The fuzzer's bytes as an input stream of their own, read from `copy`,
// which must outlive the stream.
FILE* open_input_copy(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& copy);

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

// An error message as the libraries write it: one printable line that
// starts with `prefix`.
void check_error_message(const std::string& text, const std::string& prefix);
