// The RLE writer: headers, scanline sets and rows, each channel of a row
// in the fewest bytes the format allows.

#include "rle.h"

#include "fault.h"
#include "memory.h"
#include "output.h"
#include "rle_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t max_comment_bytes = 0xffff; // the block's 16-bit length

using namespace rle_format;

constexpr const char* msg_too_big = "%s %lld exceeds the RLE limit of %d";
constexpr const char* msg_origin = "image %d has its origin at %d,%d, outside the RLE range";
constexpr const char* msg_channels = "image %d has %d colour channels; RLE allows 0 to 255";
constexpr const char* msg_comments = "the comments of image %d take more than 65535 bytes";
constexpr const char* msg_row = "row %d of image %d does not fit its header";

// The most bytes any instructions can take for one channel of a row of n
// pixels: every instruction covers at least one pixel, and none takes more
// than 4 bytes a pixel (ByteData or RunData of one pixel take 4). The writer
// reserves this much rather than what the encoder promises, so that an
// encoder that stops being optimal writes a larger file, never past a buffer.
std::size_t worst_channel_bytes(std::size_t n) {
    return 4 * n;
}

// The most bytes one row of the image takes: SkipLines, then a SetColor and
// the data of each channel.
std::size_t worst_row_bytes(const rle_hdr* hdr, std::size_t width) {
    const std::size_t channels = static_cast<std::size_t>(hdr->channel_count) + (hdr->alpha ? 1 : 0);
    return 2 + channels * (2 + worst_channel_bytes(width));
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

// What the writer keeps of one output while it writes an image.
struct image_in_progress {
    FILE* file = nullptr;
    // The image's header, held back until its first row is written, so that
    // an image whose pixels never arrive leaves nothing of itself behind.
    std::vector<unsigned char> header;
    int rows_written = 0; // for the SkipLines between rows
};

std::vector<image_in_progress> images;

void release_images() {
    images.clear();
}

image_in_progress& image_of(const rle_hdr* hdr) {
    for (image_in_progress& i : images)
        if (i.file == hdr->out_file)
            return i;
    tool_on_end_run(release_images);
    image_in_progress& i = images.emplace_back();
    i.file = hdr->out_file;
    return i;
}

void write_held_header(image_in_progress& image) {
    if (image.header.empty())
        return;
    out_write(image.file, image.header.data(), image.header.size());
    image.header.clear();
}

bool is_history(const std::string& comment) {
    return comment.starts_with("HISTORY=");
}

void check_geometry(const rle_hdr* hdr) {
    long long width = static_cast<long long>(hdr->x_max) - hdr->x_min + 1;
    long long height = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
    int image = hdr->img_num + 1;
    if (width < 1 || width > RLE_MAX_LENGTH)
        tool_fail(hdr->file_name, image, msg_too_big, "width", width, RLE_MAX_LENGTH);
    if (height < 1 || height > RLE_MAX_LENGTH)
        tool_fail(hdr->file_name, image, msg_too_big, "height", height, RLE_MAX_LENGTH);
    if (hdr->x_min < -32768 || hdr->x_min > 32767 || hdr->y_min < -32768 || hdr->y_min > 32767)
        tool_fail(hdr->file_name, 0, msg_origin, image, hdr->x_min, hdr->y_min);
    if (hdr->channel_count < 0 || hdr->channel_count > 255)
        tool_fail(hdr->file_name, 0, msg_channels, image, hdr->channel_count);
    if (comment_bytes(hdr->comments) > max_comment_bytes)
        tool_fail(hdr->file_name, 0, msg_comments, image);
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

FILE* rle_open_f(const char*, const char* file_name, const char* mode) {
    return out_open(file_name, mode && mode[0] == 'a');
}

void rle_addhist(char** argv, const rle_hdr* in_hdr, rle_hdr* hdr) try {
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
} catch (const std::bad_alloc&) {
    tool_no_memory("the history comment");
}

namespace {

// Gives the output a buffer to suit the image about to be written: about
// its size, and room for its largest row whatever the encoder does.
void size_buffer(const rle_hdr* hdr) {
    const std::size_t planes = static_cast<std::size_t>(hdr->channel_count) + (hdr->alpha ? 1 : 0);
    const auto width = static_cast<std::size_t>(hdr->x_max - hdr->x_min + 1);
    const std::size_t pixels = tool_checked_size(width, static_cast<std::size_t>(hdr->y_max - hdr->y_min + 1));
    out_size_buffer(hdr->out_file, tool_checked_size(pixels, planes), worst_row_bytes(hdr, width));
}

} // namespace

void rle_put_setup(rle_hdr* hdr) try {
    check_geometry(hdr);
    size_buffer(hdr);
    std::vector<unsigned char> out;
    out.reserve(64 + comment_bytes(hdr->comments));
    out.insert(out.end(), magic, magic + 2);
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
    image_in_progress& image = image_of(hdr);
    image.header = std::move(out);
    image.rows_written = 0;
} catch (const std::bad_alloc&) {
    tool_no_memory("the RLE header");
}

namespace {

// The pixels of scanline sets are carved, one row after another, from blocks
// of a few mebibytes instead of taking a heap block per row: a heap block
// per row touches a page per row for the allocator's bookkeeping alone, so a
// header that promises tens of thousands of rows would cost a hundred
// megabytes before a single row had been read. A fresh block's pages are
// touched only as its rows are filled. A block is given back when the last
// set carved from it is released. Blocks hold no more than big_block_large
// bytes, so that mapped ones fill their huge pages exactly.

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

void free_block(pixel_block* block) {
    big_free(block->pixels, block->mapped);
    std::free(block);
}

// The block rows are carved from now.
pixel_block* open_block = nullptr;

unsigned char* carve_row(std::size_t row_bytes, std::size_t image_rows, bool large, pixel_block*& owner) {
    pixel_block* block = open_block;
    if (!block || block->row_bytes != row_bytes || block->used == block->capacity) {
        // A small image's block holds just its rows.
        std::size_t capacity = std::max<std::size_t>(1, big_block_large / row_bytes);
        if (image_rows > 0)
            capacity = std::min(capacity, image_rows);
        auto* record = static_cast<pixel_block*>(std::malloc(sizeof(pixel_block)));
        if (!record)
            return nullptr;
        std::size_t mapped;
        void* pixels = big_alloc(capacity * row_bytes, large, mapped);
        if (!pixels) {
            std::free(record);
            return nullptr;
        }
        *record = {row_bytes, capacity, 0, 0, static_cast<unsigned char*>(pixels), mapped};
        block = record;
        open_block = block;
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
    std::size_t pixels = tool_checked_size(width, planes);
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
        bool large = rows > 0 && pixels >= big_block_large / static_cast<std::size_t>(rows);
        p = carve_row(pixels, rows > 0 ? static_cast<std::size_t>(rows) : 0, large, head->block);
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

void rle_row_free(const rle_hdr*, rle_pixel** scan) {
    if (!scan)
        return;
    set_head* head = reinterpret_cast<set_head*>(scan - 1) - 1;
    if (pixel_block* block = head->block; block && --block->live == 0) {
        if (open_block == block)
            open_block = nullptr;
        free_block(block);
    }
    std::free(head);
}

void rle_alloc_error(const char*, const char* what) {
    tool_no_memory(what);
}

void rle_putrow(rle_pixel* rows[], int rowlen, rle_hdr* hdr) {
    const long long width = static_cast<long long>(hdr->x_max) - hdr->x_min + 1;
    const long long height = static_cast<long long>(hdr->y_max) - hdr->y_min + 1;
    image_in_progress& image = image_of(hdr);
    if (rowlen < 1 || rowlen > width || image.rows_written >= height)
        tool_fail(hdr->file_name, 0, msg_row, image.rows_written + 1, hdr->img_num + 1);
    static rle_encoder* const encoder = rle_encoder_new();
    if (!encoder)
        tool_no_memory("the row encoder");

    write_held_header(image);
    const std::size_t bound = worst_row_bytes(hdr, static_cast<std::size_t>(rowlen));
    // An output without a buffer large enough for the row (one the writer
    // did not open, or memory short) gets the row through a spare one.
    static std::vector<unsigned char> spare;
    unsigned char* const start = out_room(hdr->out_file, bound);
    try {
        if (!start && spare.size() < bound)
            spare.resize(bound);
    } catch (const std::bad_alloc&) {
        tool_no_memory("a row's output");
    }
    unsigned char* const first = start ? start : spare.data();
    unsigned char* p = first;
    if (image.rows_written > 0) {
        *p++ = op_skip_lines;
        *p++ = 1;
    }
    auto put_channel = [&](int channel) {
        *p++ = op_set_color;
        *p++ = static_cast<unsigned char>(channel & 0xff);
        const std::size_t n = rle_encode_channel(encoder, rows[channel], rowlen, p);
        if (n == 0)
            tool_no_memory("the row encoder's scratch");
        p += n;
    };
    if (hdr->alpha && hdr->channel_bits[255])
        put_channel(RLE_ALPHA);
    for (int c = 0; c < hdr->channel_count; ++c)
        if (hdr->channel_bits[c])
            put_channel(c);
    if (start)
        out_placed(hdr->out_file, static_cast<std::size_t>(p - first));
    else
        out_write(hdr->out_file, first, static_cast<std::size_t>(p - first));
    ++image.rows_written;
}

void rle_puteof(rle_hdr* hdr) {
    const unsigned char eof[2] = {op_eof, 0};
    write_held_header(image_of(hdr));
    out_write(hdr->out_file, eof, sizeof eof);
    out_image_done(hdr->out_file);
    ++hdr->img_num;
}

void rle_close_f(rle_hdr* hdr) {
    FILE* f = hdr->out_file;
    hdr->out_file = nullptr;
    std::erase_if(images, [f](const image_in_progress& i) { return i.file == f; });
    if (f)
        out_close(f);
}
