#include "sink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rlc {

namespace {

// A large buffer: on some machines each write is a costly system call. A
// small image gets a buffer its size, no less than the smallest here.
constexpr std::size_t buffer_most = 1 << 20;
constexpr std::size_t buffer_least = 1 << 16;
constexpr std::size_t align = cache_line;

constexpr const char* msg_write = "write error: %s";
constexpr const char* msg_too_large = "a block of %zu bytes exceeds the memory limit of %zu";

// Where a descriptor stands: a regular file's position, or its end when it
// appends; 0 for anything else.
unsigned long long position_of(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
    return at > 0 ? static_cast<unsigned long long>(at) : 0;
}

} // namespace

void byte_sink::open_fd(int fd) {
    kind_ = descriptor;
    fd_ = fd;
    start_ = position_of(fd);
    empty();
}

void byte_sink::open_file(FILE* f) {
    kind_ = stream;
    file_ = f;
    const int fd = fileno(f);
    start_ = fd >= 0 ? position_of(fd) : 0;
    empty();
}

void byte_sink::open_memory() {
    kind_ = memory;
    empty();
}

std::size_t byte_sink::next_place() const {
    return static_cast<std::size_t>((start_ + written_) % align);
}

// Nothing waits: the next byte goes where its offset puts it.
void byte_sink::empty() {
    first_ = used_ = kind_ == memory ? 0 : next_place();
}

void byte_sink::grow(std::size_t capacity) {
    if (max_memory > 0 && capacity + align > max_memory)
        fail(RLC_ERR_LIMIT, 0, msg_too_large, capacity + align, max_memory);
    aligned_bytes bigger = aligned_block(capacity + align);
    if (bytes_)
        std::memcpy(bigger.get() + first_, bytes_.get() + first_, used_ - first_);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
}

// A buffer's size is a choice, not a need: `want` bytes, or fewer where the
// memory limit is lower, but never fewer than the `need`ed.
std::size_t byte_sink::chosen(std::size_t want, std::size_t need) const {
    if (max_memory > 0 && want + align > max_memory)
        want = max_memory > align ? max_memory - align : 0;
    return std::max(want, need);
}

void byte_sink::size_buffer(std::size_t image_bytes, std::size_t least) {
    if (kind_ == memory)
        return;
    const std::size_t want = chosen(std::max(std::clamp(image_bytes, buffer_least, buffer_most), least), least);
    if (capacity_ >= want)
        return;
    drain();
    // Short of memory, the least buffer that works will do.
    try {
        grow(want);
    } catch (const std::bad_alloc&) {
        const std::size_t enough = chosen(buffer_least, least);
        if (capacity_ >= enough && bytes_)
            return;
        grow(enough);
    }
}

// room() when the buffer lacks it: what waits goes out, and the buffer
// grows if it is still too small.
unsigned char* byte_sink::make_room(std::size_t n) {
    if (kind_ == memory) {
        // Memory keeps every byte: it grows by half again, at least.
        const std::size_t want = used_ + n;
        if (want < n)
            throw std::bad_alloc();
        grow(std::max({want, capacity_ + capacity_ / 2, buffer_least}));
    } else {
        drain();
        if (capacity_ < n || !bytes_)
            grow(std::max(chosen(buffer_least, n), capacity_));
    }
    return bytes_.get() + used_;
}

void byte_sink::put(const unsigned char* p, std::size_t n) {
    if (kind_ == stream) {
        if (std::fwrite(p, 1, n, file_) != n)
            fail(RLC_ERR_WRITE, 0, msg_write, std::strerror(errno));
        return;
    }
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == 0)
            errno = EIO;
        if (done <= 0)
            fail(RLC_ERR_WRITE, 0, msg_write, std::strerror(errno));
        p += done;
        n -= static_cast<std::size_t>(done);
    }
}

void byte_sink::drain() {
    if (kind_ == memory)
        return;
    const std::size_t n = used_ - first_;
    const unsigned char* from = bytes_.get() + first_;
    empty();
    if (n > 0)
        put(from, n);
}

void byte_sink::write(const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (kind_ == memory || n <= capacity_) {
        std::memcpy(room(n), bytes, n);
        return placed(n);
    }
    drain();
    // A large piece (a whole raster) goes out a buffer's worth at a time, as
    // encoded output does, so that a signal that ends the program finds it
    // between writes, where a named output can be cut back.
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, buffer_most);
        put(bytes + done, piece);
        done += piece;
        written_ += piece;
    }
    empty();
}

void byte_sink::flush() {
    drain();
}

void byte_sink::image_done() {
    drain();
    if (kind_ == stream && (std::fflush(file_) != 0 || std::ferror(file_)))
        fail(RLC_ERR_WRITE, 0, msg_write, std::strerror(errno));
    complete_ = written_;
}

void byte_sink::discard() {
    if (kind_ == memory) {
        written_ = complete_;
        used_ = static_cast<std::size_t>(complete_);
        return;
    }
    written_ -= used_ - first_;
    empty();
}

} // namespace rlc
