#include "input.h"

#include "fault.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A large buffer: each read is a system call. It holds the largest piece a
// reader takes whole (an RLE colour map of 384 KiB). A regular file smaller
// than that gets a buffer its size.
constexpr std::size_t buffer_most = std::size_t{1} << 20;
constexpr std::size_t buffer_least = 4096;

constexpr const char* msg_read = "read error: %s";
constexpr const char* msg_read_after = "read error after image %d: %s";
constexpr const char* msg_no_buffer = "out of memory for the input's buffer";

std::vector<std::unique_ptr<input>> inputs;

// Closes every stream read this way: for tool_end_run.
void release_inputs() {
    std::vector<std::unique_ptr<input>> closing = std::move(inputs);
    inputs.clear();
    for (auto& in : closing)
        std::fclose(in->file());
}

} // namespace

input::input(FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    capacity_ = buffer_most;
    struct stat st;
    if (const int fd = fileno(file); fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
        capacity_ = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size), buffer_least, buffer_most);
    bytes_.reset(new unsigned char[capacity_]);
}

bool input::need(std::size_t n) {
    while (left() < n) {
        if (at_eof_)
            return false;
        read_more();
    }
    return true;
}

int input::get_after_reading() {
    return need(1) ? bytes_[begin_++] : EOF;
}

std::size_t input::read(void* to, std::size_t n) {
    auto* out = static_cast<unsigned char*>(to);
    std::size_t done = 0;
    while (done < n && need(1)) {
        const std::size_t piece = std::min(n - done, left());
        std::memcpy(out + done, at(), piece);
        skip(piece);
        done += piece;
    }
    return done;
}

long long input::bytes_left() const {
    struct stat st;
    const int fd = fileno(file_);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const off_t read_to = lseek(fd, 0, SEEK_CUR); // where the buffer's bytes end
    if (read_to < 0 || st.st_size < read_to)
        return -1;
    return static_cast<long long>(st.st_size - read_to) + static_cast<long long>(left());
}

void input::seek_back(unsigned long long offset) {
    // The end of the input may have moved on since it was met.
    at_eof_ = false;
    if (offset >= base_) {
        begin_ = static_cast<std::size_t>(offset - base_); // still in the buffer
        return;
    }
    const int fd = fileno(file_);
    const bool moved = fd >= 0 ? lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0
                               : fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
    if (!moved)
        read_failed();
    base_ = offset;
    begin_ = end_ = 0;
}

void input::read_more() {
    if (begin_ > 0) {
        std::memmove(bytes_.get(), at(), left());
        base_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t room = capacity_ - end_;
    std::size_t got;
    if (const int fd = fileno(file_); fd >= 0) {
        // A pipe's bytes are taken as they come, not a whole buffer at a
        // time, so that a stream of images flows through.
        ssize_t n;
        do
            n = ::read(fd, bytes_.get() + end_, room);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            read_failed();
        got = static_cast<std::size_t>(n);
    } else {
        got = std::fread(bytes_.get() + end_, 1, room, file_);
        if (got == 0 && std::ferror(file_))
            read_failed();
    }
    at_eof_ = got == 0;
    end_ += got;
}

// Between images, a read error is a fault of no image.
void input::read_failed() const {
    const int error = errno;
    if (between && image > 0)
        tool_fail(name_.c_str(), 0, msg_read_after, image, std::strerror(error));
    tool_fail(name_.c_str(), between ? 0 : image, msg_read, std::strerror(error));
}

input& input_of(FILE* f, const char* name) {
    for (auto& in : inputs)
        if (in->file() == f)
            return *in;
    tool_on_end_run(release_inputs);
    if (!name)
        name = "input";
    try {
        inputs.push_back(std::make_unique<input>(f, name));
    } catch (const std::bad_alloc&) {
        // Before the first image: a fault of the input, by name.
        tool_fail(name, 0, msg_no_buffer);
    }
    return *inputs.back();
}

void input_forget(FILE* f) {
    std::erase_if(inputs, [f](const auto& in) { return in->file() == f; });
}
