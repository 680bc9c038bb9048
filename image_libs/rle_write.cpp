#include "rle.h"

#include "pnm.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void (*rle_exit_handler)(int status) = std::exit;

namespace {

// A large output buffer: on some machines each write is a costly system call.
// A small image gets a buffer its size, no less than the smallest here.
constexpr std::size_t output_buffer_size = 1 << 20;
constexpr std::size_t output_buffer_least = 1 << 16;
constexpr std::size_t max_comment_bytes = 0xffff; // the block's 16-bit length

enum : unsigned char {
    op_skip_lines = 1,
    op_set_color = 2,
    op_eof = 7,
    flag_clear_first = 0x01,
    flag_no_background = 0x02,
    flag_alpha = 0x04,
    flag_comments = 0x08,
};

constexpr const char* msg_open = "cannot open for writing: %s";
constexpr const char* msg_write = "write error: %s";
constexpr const char* msg_write_uncut = "write error: %s; cutting the file back to its last complete image failed: %s";
constexpr const char* msg_too_big = "image %d is %lld pixels %s, more than the RLE limit of %d";
constexpr const char* msg_origin = "image %d has its origin at %d,%d, outside the RLE range";
constexpr const char* msg_channels = "image %d has %d colour channels; RLE allows 0 to 255";
constexpr const char* msg_comments = "the comments of image %d take more than 65535 bytes";
constexpr const char* msg_row = "row %d of image %d does not fit its header";
constexpr const char* msg_alloc = "out of memory allocating %s";

[[noreturn]] void fail(const char* command, const char* name, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (name)
        std::fprintf(stderr, "%s: %s: %s\n", command, name, text);
    else
        std::fprintf(stderr, "%s: %s\n", command, text);
    rle_exit_handler(1);
    std::abort(); // an exit handler must not return
}

// An output opened here has a buffer of its own, and the stream itself none:
// rows are encoded straight into the buffer, which goes out in large writes,
// so no byte is copied on its way out and few system calls are made.
struct output_buffer {
    FILE* file;
    std::unique_ptr<unsigned char[]> bytes; // none until the first image
    std::size_t capacity = 0, used = 0;
};
std::vector<output_buffer> output_buffers;

output_buffer* buffer_of(FILE* f) {
    for (auto& b : output_buffers)
        if (b.file == f)
            return &b;
    return nullptr;
}

// Closes an output, then frees its buffer; what the buffer still holds is
// dropped.
int close_output(FILE* f) {
    const int status = std::fclose(f);
    std::erase_if(output_buffers, [f](const output_buffer& b) { return b.file == f; });
    return status;
}

// Cuts a named output file back to the end of its last complete image.
// Returns 0, or the error that kept the cut from being made. The stream is
// closed first, through a second descriptor, so that no byte still in its
// buffer can land after the cut.
int cut_back(rle_hdr* hdr) {
    FILE* f = hdr->out_file;
    struct stat st;
    if (f == stdout || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    int fd = dup(fileno(f));
    if (fd < 0)
        return errno;
    close_output(f);
    hdr->out_file = nullptr;
    int error = ftruncate(fd, static_cast<off_t>(hdr->bytes_complete)) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// A write that fails part way through an image would leave a file that
// ends in the middle of it: a named output file keeps exactly its complete
// images. Standard output and anything but a regular file are left as they
// are.
[[noreturn]] void fail_write(rle_hdr* hdr) {
    const int error = errno;
    if (int cut_error = cut_back(hdr))
        fail(hdr->command, hdr->file_name, msg_write_uncut, std::strerror(error), std::strerror(cut_error));
    fail(hdr->command, hdr->file_name, msg_write, std::strerror(error));
}

// Writes out what the output's buffer holds.
void drain(rle_hdr* hdr) {
    output_buffer* b = buffer_of(hdr->out_file);
    if (!b || b->used == 0)
        return;
    const std::size_t n = b->used;
    b->used = 0;
    if (std::fwrite(b->bytes.get(), 1, n, hdr->out_file) != n)
        fail_write(hdr);
}

// Room for n more bytes in the output's buffer, or none when the output
// has no buffer of its own or the bytes would not fit in it.
unsigned char* room(rle_hdr* hdr, std::size_t n) {
    output_buffer* b = buffer_of(hdr->out_file);
    if (!b || n > b->capacity)
        return nullptr;
    if (b->capacity - b->used < n)
        drain(hdr);
    return b->bytes.get() + b->used;
}

// The n bytes placed at room() are part of the output.
void placed(rle_hdr* hdr, std::size_t n) {
    buffer_of(hdr->out_file)->used += n;
    hdr->bytes_written += n;
}

void write_bytes(rle_hdr* hdr, const void* data, std::size_t n) {
    if (unsigned char* p = room(hdr, n)) {
        std::memcpy(p, data, n);
        return placed(hdr, n);
    }
    drain(hdr);
    if (std::fwrite(data, 1, n, hdr->out_file) != n)
        fail_write(hdr);
    hdr->bytes_written += n;
}

void put16(std::vector<unsigned char>& out, long long v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

std::size_t comment_bytes(const std::vector<std::string>& comments) {
    std::size_t total = 0;
    for (const auto& c : comments)
        total += c.size() + 1;
    return total;
}

void write_pending_header(rle_hdr* hdr) {
    if (hdr->pending_header.empty())
        return;
    write_bytes(hdr, hdr->pending_header.data(), hdr->pending_header.size());
    hdr->pending_header.clear();
}

bool is_history(const std::string& comment) { return comment.starts_with("HISTORY="); }

void check_geometry(const rle_hdr* hdr) {
    long long width = static_cast<long long>(hdr->x_max) - hdr->x_min + 1;
    long long height = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
    int image = hdr->img_num + 1;
    if (width < 1 || width > RLE_MAX_LENGTH)
        fail(hdr->command, hdr->file_name, msg_too_big, image, width, "wide", RLE_MAX_LENGTH);
    if (height < 1 || height > RLE_MAX_LENGTH)
        fail(hdr->command, hdr->file_name, msg_too_big, image, height, "high", RLE_MAX_LENGTH);
    if (hdr->x_min < -32768 || hdr->x_min > 32767 || hdr->y_min < -32768 || hdr->y_min > 32767)
        fail(hdr->command, hdr->file_name, msg_origin, image, hdr->x_min, hdr->y_min);
    if (hdr->channel_count < 0 || hdr->channel_count > 255)
        fail(hdr->command, hdr->file_name, msg_channels, image, hdr->channel_count);
    if (comment_bytes(hdr->comments) > max_comment_bytes)
        fail(hdr->command, hdr->file_name, msg_comments, image);
}

} // namespace

rle_hdr* rle_hdr_init(rle_hdr* hdr) {
    static rle_hdr defaults;
    if (!hdr)
        return &defaults;
    *hdr = rle_hdr{};
    return hdr;
}

void rle_names(rle_hdr* hdr, const char* command, const char* file_name, int img_num) {
    hdr->command = command ? command : "rleconv";
    hdr->file_name = file_name && std::strcmp(file_name, "-") != 0 ? file_name : "standard output";
    hdr->img_num = img_num;
}

FILE* rle_open_f(const char* command, const char* file_name, const char* mode) {
    FILE* f = stdout;
    if (file_name && std::strcmp(file_name, "-") != 0) {
        f = std::fopen(file_name, mode);
        if (!f)
            fail(command, file_name, msg_open, std::strerror(errno));
    }
    if (std::setvbuf(f, nullptr, _IONBF, 0) == 0)
        output_buffers.push_back({f, nullptr});
    return f;
}

void rle_addhist(char** argv, const rle_hdr* in_hdr, rle_hdr* hdr) {
    std::string history = "HISTORY=";
    if (in_hdr) {
        for (const auto& c : in_hdr->comments)
            if (is_history(c))
                history = c + "\n\t";
    }
    for (int i = 0; argv && argv[i]; ++i) {
        if (i > 0)
            history += ' ';
        history += argv[i];
    }
    auto& comments = hdr->comments;
    auto old = std::find_if(comments.begin(), comments.end(), is_history);
    if (old != comments.end())
        old->clear();
    // Shorten the history so that the comment block's length cannot wrap.
    std::size_t others = comment_bytes(comments) - (old != comments.end() ? 1 : 0);
    std::size_t room = others + 1 < max_comment_bytes ? max_comment_bytes - others - 1 : 0;
    if (history.size() > room)
        history.resize(room);
    if (old != comments.end())
        *old = std::move(history);
    else if (!history.empty())
        comments.push_back(std::move(history));
}

namespace {

// Gives the output a buffer to suit the image about to be written: about its
// size, up to output_buffer_size.
void size_buffer(const rle_hdr* hdr) {
    output_buffer* b = buffer_of(hdr->out_file);
    if (!b || b->used > 0)
        return;
    const std::size_t planes = static_cast<std::size_t>(hdr->channel_count) + (hdr->alpha ? 1 : 0);
    const std::size_t pixels = pm_checked_size(static_cast<std::size_t>(hdr->x_max - hdr->x_min + 1),
                                               static_cast<std::size_t>(hdr->y_max - hdr->y_min + 1));
    const std::size_t want = std::clamp(pm_checked_size(pixels, planes), output_buffer_least, output_buffer_size);
    if (b->capacity >= want)
        return;
    b->bytes.reset(new (std::nothrow) unsigned char[want]);
    b->capacity = b->bytes ? want : 0;
}

} // namespace

void rle_put_setup(rle_hdr* hdr) {
    check_geometry(hdr);
    size_buffer(hdr);
    std::vector<unsigned char> out;
    out.reserve(64 + comment_bytes(hdr->comments));
    out.push_back(0x52);
    out.push_back(0xcc);
    put16(out, hdr->x_min);
    put16(out, hdr->y_min);
    put16(out, static_cast<long long>(hdr->x_max) - hdr->x_min + 1);
    put16(out, static_cast<long long>(hdr->y_max) - hdr->y_min + 1);
    unsigned char flags = 0;
    if (hdr->background == 0)
        flags |= flag_no_background;
    else if (hdr->background == 2)
        flags |= flag_clear_first;
    if (hdr->alpha)
        flags |= flag_alpha;
    if (!hdr->comments.empty())
        flags |= flag_comments;
    out.push_back(flags);
    out.push_back(static_cast<unsigned char>(hdr->channel_count));
    out.push_back(8); // bits per channel value
    out.push_back(0); // no colour map
    out.push_back(0);
    if (hdr->background == 0) {
        out.push_back(0);
    } else {
        for (int c = 0; c < hdr->channel_count; ++c) {
            int v = c < static_cast<int>(hdr->bg_color.size()) ? hdr->bg_color[c] : 0;
            out.push_back(static_cast<unsigned char>(v));
        }
        if (hdr->channel_count % 2 == 0)
            out.push_back(0);
    }
    if (!hdr->comments.empty()) {
        std::size_t length = comment_bytes(hdr->comments);
        put16(out, static_cast<long long>(length));
        for (const auto& c : hdr->comments)
            out.insert(out.end(), c.c_str(), c.c_str() + c.size() + 1);
        if (length & 1)
            out.push_back(0);
    }
    hdr->pending_header = std::move(out);
    hdr->rows_written = 0;
}

namespace {

// The pixels of scanline sets are carved, one row after another, from blocks
// of a few mebibytes instead of taking a heap block per row: a heap block
// per row touches a page per row for the allocator's bookkeeping alone, so a
// header that promises tens of thousands of rows would cost a hundred
// megabytes before a single row had been read. A fresh block's pages are
// touched only as its rows are filled. A block is given back when the last
// set carved from it is released.
constexpr std::size_t pixel_block_bytes = std::size_t{1} << 23;

struct pixel_block {
    std::size_t row_bytes; // every row carved from this block has this size
    std::size_t capacity;  // rows it can hold
    std::size_t used;      // rows carved so far
    std::size_t live;      // rows not yet released
    unsigned char* pixels; // the rows, apart from this record: writing the
                           // record must not touch a page of pixels
    std::size_t mapped;    // bytes mapped for the pixels, or 0 on the heap
};

// What sits in front of a set's channel pointers.
struct set_head {
    pixel_block* block; // none when the set has no pixels
};

// The blocks of a large image are mapped on their own, aligned to 2 MiB and
// marked for huge pages where the system has them: filling 100 MB of rows
// then takes some fifty page faults instead of twenty-five thousand, and on
// a virtual machine those faults cost more than the rest of the conversion.
// A small image keeps heap blocks, so that it never touches a huge page.
void* new_block(std::size_t bytes, bool large, std::size_t& mapped) {
    mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge_page = std::size_t{1} << 21;
    if (large) {
        std::size_t size = (bytes + huge_page - 1) & ~(huge_page - 1);
        void* raw = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (raw != MAP_FAILED) {
            auto* start = static_cast<unsigned char*>(raw);
            auto* aligned = reinterpret_cast<unsigned char*>(
                (reinterpret_cast<std::uintptr_t>(start) + huge_page - 1) & ~(huge_page - 1));
            if (aligned > start)
                munmap(start, static_cast<std::size_t>(aligned - start));
            if (std::size_t tail = static_cast<std::size_t>(start + size + huge_page - (aligned + size)))
                munmap(aligned + size, tail);
            madvise(aligned, size, MADV_HUGEPAGE);
            mapped = size;
            return aligned;
        }
    }
#else
    (void)large;
#endif
    return std::malloc(bytes);
}

void free_block(pixel_block* block) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block->mapped)
        munmap(block->pixels, block->mapped);
    else
#endif
        std::free(block->pixels);
    std::free(block);
}

unsigned char* carve_row(rle_row_pool& pool, std::size_t row_bytes, std::size_t image_rows, bool large,
                         pixel_block*& owner) {
    auto* block = static_cast<pixel_block*>(pool.open);
    if (!block || block->row_bytes != row_bytes || block->used == block->capacity) {
        // The pixels stay within pixel_block_bytes, so that mapped ones fill
        // their huge pages exactly.
        // A small image's block holds just its rows.
        std::size_t capacity = std::max<std::size_t>(1, pixel_block_bytes / row_bytes);
        if (image_rows > 0)
            capacity = std::min(capacity, image_rows);
        auto* record = static_cast<pixel_block*>(std::malloc(sizeof(pixel_block)));
        if (!record)
            return nullptr;
        std::size_t mapped;
        void* pixels = new_block(capacity * row_bytes, large, mapped);
        if (!pixels) {
            std::free(record);
            return nullptr;
        }
        *record = {row_bytes, capacity, 0, 0, static_cast<unsigned char*>(pixels), mapped};
        block = record;
        pool.open = block;
    }
    unsigned char* row = block->pixels + block->used * row_bytes;
    ++block->used;
    ++block->live;
    owner = block;
    return row;
}

} // namespace

int rle_row_alloc(const rle_hdr* hdr, rle_pixel*** scanp) {
    // The set: its head, then the channel pointers (alpha first, so that it
    // sits at index -1); the pixels of all its channels lie in one row of a
    // pixel block.
    if (hdr->x_max < 0 || hdr->channel_count < 0 || hdr->channel_count > 255)
        return -1;
    std::size_t width = static_cast<std::size_t>(hdr->x_max) + 1;
    std::size_t planes = static_cast<std::size_t>(hdr->channel_count) + (hdr->alpha ? 1 : 0);
    std::size_t slots = static_cast<std::size_t>(hdr->channel_count) + 1;
    std::size_t pixels = pm_checked_size(width, planes);
    if (planes > 0 && (pixels == 0 || pixels > SIZE_MAX / 2))
        return -1;
    void* memory = std::malloc(sizeof(set_head) + slots * sizeof(rle_pixel*));
    if (!memory)
        return -1;
    auto* head = static_cast<set_head*>(memory);
    head->block = nullptr;
    rle_pixel* p = nullptr;
    if (pixels > 0) {
        long long rows = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
        bool large = rows > 0 && pixels >= pixel_block_bytes / static_cast<std::size_t>(rows);
        p = carve_row(hdr->row_pool, pixels, rows > 0 ? static_cast<std::size_t>(rows) : 0, large,
                      head->block);
        if (!p) {
            std::free(memory);
            return -1;
        }
    }
    auto** slot = reinterpret_cast<rle_pixel**>(head + 1);
    slot[0] = nullptr;
    if (hdr->alpha) {
        slot[0] = p;
        p += width;
    }
    for (std::size_t c = 1; c < slots; ++c, p += width)
        slot[c] = p;
    *scanp = slot + 1;
    return 0;
}

void rle_row_free(const rle_hdr* hdr, rle_pixel** scan) {
    if (!scan)
        return;
    set_head* head = reinterpret_cast<set_head*>(scan - 1) - 1;
    if (pixel_block* block = head->block; block && --block->live == 0) {
        if (hdr && hdr->row_pool.open == block)
            hdr->row_pool.open = nullptr;
        free_block(block);
    }
    std::free(head);
}

void rle_alloc_error(const char* command, const char* what) {
    fail(command ? command : "rleconv", nullptr, msg_alloc, what);
}

void rle_putrow(rle_pixel* rows[], int rowlen, rle_hdr* hdr) {
    long long width = static_cast<long long>(hdr->x_max) - hdr->x_min + 1;
    long long height = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
    if (rowlen < 1 || rowlen > width || hdr->rows_written >= height)
        fail(hdr->command, hdr->file_name, msg_row, hdr->rows_written + 1, hdr->img_num + 1);

    write_pending_header(hdr);
    static std::vector<unsigned char> spare; // for an output with no buffer of its own
    std::size_t channels = static_cast<std::size_t>(hdr->channel_count) + (hdr->alpha ? 1 : 0);
    std::size_t bound = 2 + channels * (2 + rle_encode_bound(rowlen));
    unsigned char* const start = room(hdr, bound);
    if (!start && spare.size() < bound)
        spare.resize(bound);
    unsigned char* p = start ? start : spare.data();
    if (hdr->rows_written > 0) {
        *p++ = op_skip_lines;
        *p++ = 1;
    }
    auto put_channel = [&](int channel) {
        *p++ = op_set_color;
        *p++ = static_cast<unsigned char>(channel & 0xff);
        p += rle_encode_channel(rows[channel], rowlen, p);
    };
    if (hdr->alpha && hdr->channel_bits[255])
        put_channel(RLE_ALPHA);
    for (int c = 0; c < hdr->channel_count; ++c)
        if (hdr->channel_bits[c])
            put_channel(c);
    if (start)
        placed(hdr, static_cast<std::size_t>(p - start));
    else
        write_bytes(hdr, spare.data(), static_cast<std::size_t>(p - spare.data()));
    ++hdr->rows_written;
}

void rle_puteof(rle_hdr* hdr) {
    const unsigned char eof[2] = {op_eof, 0};
    write_pending_header(hdr);
    write_bytes(hdr, eof, sizeof eof);
    // Each image is flushed whole, so a failed write shows before success is
    // claimed and every earlier image is complete on the output.
    drain(hdr);
    if (std::fflush(hdr->out_file) != 0 || std::ferror(hdr->out_file))
        fail_write(hdr);
    hdr->bytes_complete = hdr->bytes_written;
    ++hdr->img_num;
}

void rle_close_f(rle_hdr* hdr) {
    drain(hdr);
    FILE* f = hdr->out_file;
    hdr->out_file = nullptr;
    if (f && close_output(f) != 0)
        fail(hdr->command, hdr->file_name, msg_write, std::strerror(errno));
}
