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
// The alignment of every read and its kept bytes (a cache line).
constexpr std::size_t align = 64;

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

void input::aligned_free::operator()(unsigned char* p) const {
    ::operator delete[](p, std::align_val_t{align});
}

input::input(FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    std::size_t capacity = buffer_most;
    struct stat st;
    const int fd = fileno(file);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        capacity = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size), buffer_least, buffer_most);
        const off_t at = lseek(fd, 0, SEEK_CUR); // a file may be read from anywhere
        start_ = at > 0 ? static_cast<unsigned long long>(at) : 0;
        phase_ = static_cast<unsigned>(start_ % align);
    }
    // Room for kept bytes moved up to their place modulo 64.
    resize(capacity + align);
    first_ = begin_ = end_ = phase_;
    base_ = 0 - static_cast<unsigned long long>(phase_);
}

void input::resize(std::size_t size) {
    auto* bigger = static_cast<unsigned char*>(::operator new[](size, std::align_val_t{align}));
    std::unique_ptr<unsigned char[], aligned_free> held(bigger);
    if (bytes_)
        std::memcpy(bigger + first_, bytes_.get() + first_, end_ - first_);
    bytes_ = std::move(held);
    size_ = size;
}

bool input::need(std::size_t n) {
    while (left() < n) {
        if (at_eof_)
            return false;
        if (n > size_ - align)
            resize(n + align); // read_more moves what is left below align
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

void input::seek_back(unsigned long long to_offset) {
    // The end of the input may have moved on since it was met.
    at_eof_ = false;
    if (offset() - to_offset <= begin_ - first_) {
        begin_ -= static_cast<std::size_t>(offset() - to_offset); // still in the buffer
        return;
    }
    const int fd = fileno(file_);
    const auto to = static_cast<off_t>(start_ + to_offset);
    const bool moved = fd >= 0 ? lseek(fd, to, SEEK_SET) >= 0 : fseeko(file_, to, SEEK_SET) == 0;
    if (!moved)
        read_failed();
    first_ = begin_ = end_ = static_cast<std::size_t>((phase_ + to_offset) % align);
    base_ = to_offset - begin_;
}

void input::read_more() {
    // The unread bytes move to where their offset puts them modulo 64, so
    // that the next read lands where the file's bytes lie.
    const unsigned long long at_offset = offset();
    const auto place = static_cast<std::size_t>((phase_ + at_offset) % align);
    if (begin_ != place) {
        std::memmove(bytes_.get() + place, at(), left());
        end_ = place + left();
        begin_ = place;
        base_ = at_offset - place;
    }
    first_ = begin_;
    const std::size_t room = size_ - end_;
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
