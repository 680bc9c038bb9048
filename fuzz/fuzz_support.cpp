#include "fuzz_support.h"

#include "fault.h"

#include <cstdarg>
#include <cstdlib>

namespace {

[[noreturn]] void throw_exit(int status) {
    throw fuzz_exit{status};
}

// The real standard error, whatever `stderr` points at just now.
FILE* real_stderr() {
    static FILE* err = fdopen(2, "w");
    return err;
}

} // namespace

void install_throwing_exit_handlers() {
    tool_exit_handler = throw_exit;
}

void fuzz_fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("fuzz expectation broken: ", real_stderr());
    std::vfprintf(real_stderr(), fmt, ap);
    std::fputc('\n', real_stderr());
    std::fflush(real_stderr());
    va_end(ap);
    std::abort();
}

stderr_capture::stderr_capture() {
    memory_ = open_memstream(&buffer_, &length_);
    if (!memory_)
        fuzz_fail("open_memstream failed");
    saved_ = stderr;
    stderr = memory_;
}

stderr_capture::~stderr_capture() {
    finish();
}

std::string stderr_capture::finish() {
    if (!memory_)
        return {};
    stderr = saved_;
    std::fclose(memory_);
    memory_ = nullptr;
    std::string text(buffer_, length_);
    std::free(buffer_);
    buffer_ = nullptr;
    return text;
}

FILE* open_input_copy(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& copy) {
    copy.assign(data, data + size);
    FILE* f = fmemopen(copy.data(), size, "rb");
    if (!f)
        fuzz_fail("fmemopen failed");
    return f;
}

bool printable_lines(const std::string& text) {
    if (!text.empty() && text.back() != '\n')
        return false;
    for (unsigned char c : text)
        if (c != '\n' && (c < 0x20 || c > 0x7e))
            return false;
    return true;
}

void check_error_message(const std::string& text, const std::string& prefix) {
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.find('\n') != text.size() - 1 || !printable_lines(text))
        fuzz_fail("bad error message: \"%s\"", text.c_str());
}
