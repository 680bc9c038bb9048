#include "output.h"

#include "fault.h"
#include "program.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A large buffer: on some machines each write is a costly system call. A
// small image gets a buffer its size, no less than the smallest here.
constexpr std::size_t buffer_most = 1 << 20;
constexpr std::size_t buffer_least = 1 << 16;

constexpr const char* msg_open = "cannot open for writing: %s";
constexpr const char* msg_write = "write error: %s";
constexpr const char* msg_write_uncut = "write error: %s; cutting the file back to its last complete image failed: %s";

// Every byte waits in the buffer at the place modulo 64 where it will lie
// in the file (or the pipe), so that the kernel's copy runs at full speed.
constexpr std::size_t align = 64;

struct aligned_free {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{align}); }
};

// An output opened here. Its stdio stream is unbuffered: the writers encode
// straight into `bytes`, which goes out in large writes, so no byte is
// copied on its way out. bytes[first, used) are the bytes not yet written;
// the buffer holds `capacity` of them, and `align` more for their place.
struct output_stream {
    FILE* file = nullptr;
    std::string name;
    bool cut_back = false; // a named regular file
    std::unique_ptr<unsigned char[], aligned_free> bytes;
    std::size_t capacity = 0, first = 0, used = 0;
    unsigned long long start = 0; // where the output begins in a regular file
    unsigned long long written = 0, complete = 0;

    std::size_t place() const { return static_cast<std::size_t>((start + written) % align); }
    // Nothing waits: the next byte goes where its offset puts it.
    void empty() { first = used = place(); }
};

std::vector<std::unique_ptr<output_stream>> outputs;

// The output a signal cuts back: plain values that a signal handler may read.
std::atomic<int> signal_fd{-1};
std::atomic<long long> signal_complete{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free);

void release_outputs() {
    signal_fd = -1;
    std::vector<std::unique_ptr<output_stream>> closing = std::move(outputs);
    outputs.clear();
    for (auto& o : closing)
        std::fclose(o->file);
}

output_stream* find(FILE* f) {
    for (auto& o : outputs)
        if (o->file == f)
            return o.get();
    return nullptr;
}

// Returns 0, or the error that kept the file from being cut back. Nothing
// written after this can land past the cut: the stream holds no bytes of
// its own, and the buffer is only ever written out by drain().
int cut_back(output_stream& o) {
    if (!o.cut_back)
        return 0;
    return ftruncate(fileno(o.file), static_cast<off_t>(o.complete)) == 0 ? 0 : errno;
}

// Writes n bytes to `f`: an output opened here straight to its descriptor,
// so that the bytes go from where they lie to the kernel with no copy on
// the way; any other stream (with a buffer of its own, maybe) through
// stdio. False on a failure, errno telling why.
bool put(bool opened_here, FILE* f, const unsigned char* p, std::size_t n) {
    const int fd = fileno(f);
    if (!opened_here || fd < 0)
        return std::fwrite(p, 1, n, f) == n;
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == 0)
            errno = EIO;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

void drain(output_stream& o) {
    const std::size_t n = o.used - o.first;
    const unsigned char* from = o.bytes.get() + o.first;
    o.empty();
    if (n > 0 && !put(true, o.file, from, n))
        out_write_failed(o.file, errno);
}

// Where a stream opened elsewhere stands: a regular file's position, or
// its end when it appends.
unsigned long long position_of(FILE* f) {
    struct stat st;
    const int fd = fileno(f);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const int flags = fcntl(fd, F_GETFL);
    const off_t at = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
    return at > 0 ? static_cast<unsigned long long>(at) : 0;
}

} // namespace

FILE* out_open(const char* name, bool keep) {
    FILE* f = stdout;
    if (tool_names_a_file(name)) {
        // Kept: created when missing, else left as it is (nothing is
        // written); append mode is the one that neither empties nor fails.
        f = std::fopen(name, keep ? "ab" : "wb");
        if (!f)
            tool_fail(name, 0, msg_open, std::strerror(errno));
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    tool_on_end_run(release_outputs);
    // A fault cuts every named output back, and so does a signal the last.
    tool_on_exit(out_cut_back_all);
    tool_on_signal(out_signal_cut_back);
    try {
        auto o = std::make_unique<output_stream>();
        o->file = f;
        o->name = f == stdout ? "standard output" : name;
        // A kept file is never cut: nothing is written to it, and its bytes
        // are the user's, whatever ends the run.
        struct stat st;
        o->cut_back = !keep && f != stdout && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
        o->start = position_of(f);
        o->empty();
        outputs.push_back(std::move(o));
    } catch (const std::bad_alloc&) {
        tool_no_memory("the output's record");
    }
    if (outputs.back()->cut_back) {
        signal_complete = 0;
        signal_fd = fileno(f);
    }
    return f;
}

const char* out_name(FILE* f) {
    const output_stream* o = find(f);
    return o ? o->name.c_str() : "output";
}

std::size_t out_next_place(FILE* f) {
    const output_stream* o = find(f);
    return o ? static_cast<std::size_t>((o->start + o->written) % align) : 0;
}

void out_size_buffer(FILE* f, std::size_t image_bytes, std::size_t least) {
    output_stream* o = find(f);
    if (!o)
        return;
    const std::size_t want = std::max(std::clamp(image_bytes, buffer_least, buffer_most), least);
    if (o->capacity >= want)
        return;
    drain(*o);
    auto* bigger = static_cast<unsigned char*>(::operator new[](want + align, std::align_val_t{align}, std::nothrow));
    if (bigger) {
        o->bytes.reset(bigger);
        o->capacity = want;
    }
}

unsigned char* out_room(FILE* f, std::size_t n) {
    output_stream* o = find(f);
    if (!o || n > o->capacity)
        return nullptr;
    if (o->capacity + align - o->used < n)
        drain(*o);
    return o->bytes.get() + o->used;
}

void out_placed(FILE* f, std::size_t n) {
    output_stream* o = find(f);
    o->used += n;
    o->written += n;
}

void out_write(FILE* f, const void* data, std::size_t n) {
    if (unsigned char* p = out_room(f, n)) {
        std::memcpy(p, data, n);
        return out_placed(f, n);
    }
    output_stream* o = find(f);
    if (o)
        drain(*o);
    // A large piece (a whole raster) goes out a buffer's worth at a time, as
    // encoded output does, so that a signal that ends the program finds it
    // between writes, where a named output can be cut back.
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, buffer_most);
        if (!put(o != nullptr, f, bytes + done, piece))
            out_write_failed(f, errno);
        done += piece;
        if (o)
            o->written += piece;
    }
    if (o)
        o->empty();
}

void out_image_done(FILE* f) {
    output_stream* o = find(f);
    if (o)
        drain(*o);
    if (std::fflush(f) != 0 || std::ferror(f))
        out_write_failed(f, errno);
    if (!o)
        return;
    o->complete = o->written;
    if (o->cut_back && signal_fd == fileno(f))
        signal_complete = static_cast<long long>(o->complete);
}

void out_close(FILE* f) {
    output_stream* o = find(f);
    char name[4096];
    std::snprintf(name, sizeof name, "%s", out_name(f));
    if (o) {
        drain(*o);
        if (signal_fd == fileno(f))
            signal_fd = -1;
    }
    std::erase_if(outputs, [f](const auto& p) { return p->file == f; });
    const int status = std::fclose(f);
    const int error = errno;
    if (status != 0)
        tool_fail(name, 0, msg_write, std::strerror(error));
}

void out_write_failed(FILE* f, int error) {
    output_stream* o = find(f);
    if (o) {
        o->empty(); // what the buffer still holds can never be written now
        if (int cut_error = cut_back(*o))
            tool_fail(o->name.c_str(), 0, msg_write_uncut, std::strerror(error), std::strerror(cut_error));
    }
    tool_fail(out_name(f), 0, msg_write, std::strerror(error));
}

void out_cut_back_all() noexcept {
    for (auto& o : outputs) {
        o->empty();
        cut_back(*o);
    }
}

void out_signal_cut_back() noexcept {
    const int fd = signal_fd;
    if (fd >= 0)
        (void)ftruncate(fd, static_cast<off_t>(signal_complete.load()));
}
