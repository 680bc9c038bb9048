/*
 * Supplies the checks, input sources and random choices that fuzz targets share. A broken
 * expectation ends in fuzz_fail, which prints through its own stream on descriptor 2 and aborts,
 * so it can still report while stderr_capture has pointed stderr at memory. A fuzz_source opens
 * what its kind needs and, for a pipe, runs a feeder thread that shares the source's bytes and
 * descriptors until the destructor joins it. Piece sizes and other choices come from pure
 * functions of their arguments, so a replayed input repeats them.
 */
#include "fuzz_support.h"

#include "alloc_tracker.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The real standard error, whatever `stderr` points at just now.
FILE* real_stderr() {
    static FILE* err = fdopen(2, "w");
    return err;
}

} // namespace

void fuzz_fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("fuzz expectation broken: ", real_stderr());
    std::vfprintf(real_stderr(), fmt, ap);
    std::fputc('\n', real_stderr());
    // Flushed by hand, since abort need not write out stdio buffers.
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
    // Closing brings buffer_ and length_ up to date, so the text is copied only afterwards. With
    // memory_ then null, a second call, such as the destructor's, returns an empty string.
    std::fclose(memory_);
    memory_ = nullptr;
    std::string text(buffer_, length_);
    std::free(buffer_);
    buffer_ = nullptr;
    return text;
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
    // The first newline must be the last character: with prefix "rleconv: " (9), "rleconv: x\n"
    // has size 11 and its newline at 10. Text without a newline fails too, as find then gives
    // npos.
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.find('\n') != text.size() - 1 || !printable_lines(text))
        fuzz_fail("bad error message: \"%s\"", text.c_str());
}

void check_fault(const char* message, const rlc_fault& parts, rlc_status returned, const std::string& name, int image) {
    if (returned >= 0 || parts.status != returned)
        fuzz_fail("a fault returned %d, kept as %d: %s", returned, parts.status, message);
    if (parts.image != image)
        fuzz_fail("a fault of image %d, expected in image %d: %s", parts.image, image, message);
    if (!parts.text || !*parts.text)
        fuzz_fail("a fault without a text: %s", message);
    std::string want = name + ": ";
    if (image > 1)
        want += "image " + std::to_string(image) + ": ";
    want += parts.text;
    if (want != message || !printable_lines(want + "\n"))
        fuzz_fail("bad message \"%s\", expected \"%s\"", message, want.c_str());
}

// A pipe's writer: each piece written into the empty pipe whole, then
// waited on until the reader has taken it; the write end closed after the
// last, or as soon as the source goes (the reader may stop anywhere).
struct fuzz_source::feeder {
    int write_end = -1, read_end = -1;
    std::atomic<bool> over{false};
    std::thread thread;

    void feed(const std::uint8_t* data, std::size_t size, std::size_t piece) {
        for (std::size_t done = 0; done < size && !over;) {
            const std::size_t n = std::min(piece, size - done);
            for (std::size_t put = 0; put < n && !over;) {
                // The write end does not block, so a full pipe gives an error instead of a wait,
                // and the loop gets to look at `over` again.
                const ssize_t wrote = write(write_end, data + done + put, n - put);
                if (wrote > 0)
                    put += static_cast<std::size_t>(wrote);
                else
                    std::this_thread::yield();
            }
            done += n;
            // FIONREAD counts the bytes not yet read; starting at 1 forces a first look.
            for (int waiting = 1; waiting > 0 && !over;) {
                if (ioctl(read_end, FIONREAD, &waiting) != 0)
                    break;
                if (waiting > 0)
                    std::this_thread::yield();
            }
        }
        close(write_end);
    }
};

fuzz_source::fuzz_source(const std::uint8_t* data, std::size_t size, source_kind kind, std::size_t piece)
    : kind_(size > 0 ? kind : source_kind::memory), data_(data), size_(size) {
    // An in-memory FILE cannot be empty: an empty input is read from memory.
    if (kind_ == source_kind::stream) {
        // fmemopen wants writable memory, so the stream gets a copy, which must last as long as
        // file_.
        copy_.assign(data, data + size);
        file_ = fmemopen(copy_.data(), size, "rb");
        if (!file_)
            fuzz_fail("fmemopen failed");
    } else if (kind_ == source_kind::descriptor) {
        fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
        // pwrite leaves the file offset at 0, where the reader starts.
        if (fd_ < 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size))
            fuzz_fail("cannot make the input file");
    } else if (kind_ == source_kind::pipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0 || fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0)
            fuzz_fail("cannot make the input pipe");
        fd_ = ends[0];
        feeder_ = new feeder;
        feeder_->read_end = ends[0];
        feeder_->write_end = ends[1];
        const alloc_untracked thread_start;
        // A piece of 0 becomes 1, as feed would otherwise never advance. Both descriptors are set
        // before the thread starts, and the caller's bytes must outlive it.
        feeder_->thread = std::thread(
            [this, piece] { feeder_->feed(data_, size_, std::clamp<std::size_t>(piece, 1, pipe_piece_most)); });
    }
}

fuzz_source::~fuzz_source() {
    if (feeder_) {
        // The thread is joined before fd_ is closed below, because it still queries that same read
        // end; it closes the write end itself.
        feeder_->over = true;
        feeder_->thread.join();
        delete feeder_;
    }
    if (file_)
        std::fclose(file_);
    if (fd_ >= 0)
        close(fd_);
}

std::size_t draw_piece(std::uint64_t d, std::size_t size) {
    // The low bit picks the range and the rest the size: d = 7 gives 1 + 3 % 16 = 4, which a size
    // of 12800 raises to 12800 / 128 + 1 = 101.
    const std::size_t piece = d & 1 ? 1 + (d >> 1) % 16 : 1 + (d >> 1) % 5000;
    return std::max(piece, size / 128 + 1);
}

std::uint64_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ull ^ size;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

std::uint64_t draw(std::uint64_t hash, std::uint64_t n) {
    // Using n + 1 moves even draw 0 away from the bare hash. No state is kept, so draws may be
    // taken in any order.
    std::uint64_t z = hash + (n + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void heap_check_start() {
    alloc_tracking_start();
}

void heap_check_end(const char* what) {
    // The sanitizer tells where the first blocks still live were taken.
    if (const std::size_t left = alloc_tracking_stop(true))
        fuzz_fail("%s left %zu heap blocks behind", what, left);
}
