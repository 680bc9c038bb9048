#include "source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace rlc {

namespace {

// A buffer large enough that its reads cost little as system calls, and
// small enough that the bytes a read brings in are still in the
// processor's second-level cache when the reader takes them: raw images
// ran 1 to 2 % faster at 256 KiB than at 1 MiB, and slower again at 128 or
// 512. A piece a reader takes whole that is larger (an RLE colour map of
// up to 384 KiB) grows it. A regular file smaller than that gets a buffer
// its size.
constexpr std::size_t buffer_most = std::size_t{1} << 18;
constexpr std::size_t buffer_least = 4096;
// The alignment of every read and its kept bytes.
constexpr std::size_t align = cache_line;

constexpr const char* msg_read = "read error: %s";
constexpr const char* msg_read_after = "read error after image %d: %s";
constexpr const char* msg_too_large = "a block of %zu bytes exceeds the memory limit of %zu";

} // namespace

void byte_source::open_fd(int fd) {
    kind_ = descriptor;
    fd_ = fd;
    std::size_t capacity = buffer_most;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) {
        capacity = std::clamp<std::size_t>(static_cast<std::size_t>(st.st_size), buffer_least, buffer_most);
        const off_t at = lseek(fd, 0, SEEK_CUR); // a file may be read from anywhere
        start_ = at > 0 ? static_cast<unsigned long long>(at) : 0;
        phase_ = static_cast<unsigned>(start_ % align);
    }
    open_reading(capacity);
}

void byte_source::open_file(FILE* f) {
    // A stream with a descriptor is read through it, past stdio's buffer.
    if (const int fd = fileno(f); fd >= 0)
        return open_fd(fd);
    kind_ = stream;
    file_ = f;
    open_reading(buffer_most);
}

void byte_source::open_memory(const void* data, std::size_t size) {
    kind_ = memory;
    data_ = static_cast<const unsigned char*>(data);
    first_ = begin_ = 0;
    end_ = size;
    base_ = 0;
    at_eof_ = true;
}

void byte_source::open_reading(std::size_t capacity) {
    // Room for kept bytes moved up to their place modulo 64.
    resize(capacity + align);
    first_ = begin_ = end_ = phase_;
    base_ = 0 - static_cast<unsigned long long>(phase_);
}

void byte_source::resize(std::size_t size) {
    if (max_memory > 0 && size > max_memory)
        fail(RLC_ERR_LIMIT, between ? 0 : image, msg_too_large, size, max_memory);
    aligned_bytes bigger = aligned_block(size);
    if (bytes_)
        std::memcpy(bigger.get() + first_, bytes_.get() + first_, end_ - first_);
    bytes_ = std::move(bigger);
    data_ = bytes_.get();
    size_ = size;
}

bool byte_source::need(std::size_t n) {
    while (left() < n) {
        if (at_eof_)
            return false;
        if (n > size_ - align)
            resize(n + align); // read_more moves what is left below align
        read_more();
    }
    return true;
}

int byte_source::get_after_reading() {
    return need(1) ? data_[begin_++] : EOF;
}

std::size_t byte_source::read(void* to, std::size_t n) {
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

long long byte_source::bytes_left() const {
    if (kind_ == memory)
        return static_cast<long long>(left());
    struct stat st;
    if (kind_ != descriptor || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const off_t read_to = lseek(fd_, 0, SEEK_CUR); // where the buffer's bytes end
    if (read_to < 0 || st.st_size < read_to)
        return -1;
    return static_cast<long long>(st.st_size - read_to) + static_cast<long long>(left());
}

void byte_source::seek_back(unsigned long long to_offset) {
    if (offset() - to_offset <= begin_ - first_) {
        begin_ -= static_cast<std::size_t>(offset() - to_offset); // still in the buffer
        at_eof_ = kind_ == memory;
        return;
    }
    // The end of the input may have moved on since it was met.
    at_eof_ = false;
    const auto to = static_cast<off_t>(start_ + to_offset);
    const bool moved = kind_ == descriptor ? lseek(fd_, to, SEEK_SET) >= 0 : fseeko(file_, to, SEEK_SET) == 0;
    if (!moved)
        read_failed();
    first_ = begin_ = end_ = static_cast<std::size_t>((phase_ + to_offset) % align);
    base_ = to_offset - begin_;
}

void byte_source::read_more() {
    // The unread bytes move to where their offset puts them modulo 64, so
    // that the next read lands where the file's bytes lie.
    const unsigned long long at_offset = offset();
    const auto place = static_cast<std::size_t>((phase_ + at_offset) % align);
    if (begin_ != place) {
        std::memmove(buffer() + place, at(), left());
        end_ = place + left();
        begin_ = place;
        base_ = at_offset - place;
    }
    first_ = begin_;
    const std::size_t room = size_ - end_;
    std::size_t got;
    if (kind_ == descriptor) {
        // A pipe's bytes are taken as they come, not a whole buffer at a
        // time, so that a stream of images flows through.
        ssize_t n;
        do
            n = ::read(fd_, buffer() + end_, room);
        while (n < 0 && errno == EINTR);
        if (n < 0)
            read_failed();
        got = static_cast<std::size_t>(n);
    } else {
        got = std::fread(buffer() + end_, 1, room, file_);
        if (got == 0 && std::ferror(file_))
            read_failed();
    }
    at_eof_ = got == 0;
    end_ += got;
}

// Between images, a read error is a fault of no image.
void byte_source::read_failed() const {
    const int error = errno;
    if (between && image > 0)
        fail(RLC_ERR_READ, 0, msg_read_after, image, std::strerror(error));
    fail(RLC_ERR_READ, between ? 0 : image, msg_read, std::strerror(error));
}

} // namespace rlc
