// The RLE reader: headers, colour maps, comments and the instructions of
// every image, from a buffer of its own, with every count checked against
// the image before a byte is written.

#include "rle.h"

#include "tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

enum : unsigned {
    op_skip_lines = 1,
    op_set_color = 2,
    op_skip_pixels = 3,
    op_byte_data = 5,
    op_run_data = 6,
    op_eof = 7,
    long_form = 0x40,
    flag_clear_first = 0x01,
    flag_no_background = 0x02,
    flag_alpha = 0x04,
    flag_comments = 0x08,
};

constexpr int header_bytes = 15;
constexpr int max_cmaplen = 16;

// A ByteData, its longest instruction, must fit in the buffer whole.
constexpr std::size_t buffer_bytes = std::size_t{1} << 20;

constexpr const char* msg_read = "read error: %s";
constexpr const char* msg_magic = "not an RLE image: bad magic number 0x%02x 0x%02x at byte %llu";
constexpr const char* msg_stray = "not an RLE image: a single byte 0x%02x at byte %llu";
constexpr const char* msg_eof_in = "premature end of file in %s at byte %llu";
constexpr const char* msg_eof_data = "premature end of file at byte %llu, before EndOfImage";
constexpr const char* msg_size = "bad header: %s %d (expected 1 to 32767)";
constexpr const char* msg_bits = "bad header: %d bits a channel value (only 8 can be read)";
constexpr const char* msg_colours =
    "bad header: %d colour channels (only 1 or 3 can be written as PNM or PAM)";
constexpr const char* msg_cmaplen = "bad header: a colour map of 2^%d entries a channel (at most 2^16)";
constexpr const char* msg_ncmap =
    "bad header: %d colour-map channels for %d colour channels (expected 0, 1 for 1, or 3)";
constexpr const char* msg_channel = "SetColor %d at byte %llu: the image has %s";
constexpr const char* msg_long_setcolor = "a long-form SetColor at byte %llu";
constexpr const char* msg_opcode = "unknown opcode %u (byte 0x%02x) at byte %llu";
constexpr const char* msg_past_row = "%s of %d pixels at byte %llu reaches past the end of the row (x %lld of %d)";
constexpr const char* msg_above = "%s at byte %llu lies above the top row (row %lld of %d)";
constexpr const char* msg_map_value = "channel %d holds the value %d, outside its colour map of %d entries";

// One input: a buffer of its own, filled with large reads, and where the
// reader is in the stream.
struct source {
    FILE* file = nullptr;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t begin = 0, end = 0; // unread bytes
    unsigned long long base = 0;    // stream offset of bytes[0]
    bool at_eof = false;
    int image = 0;                  // images started, the current one last
    const char* name = "standard input";

    unsigned long long offset() const { return base + begin; }
    const unsigned char* at() const { return bytes.get() + begin; }
    std::size_t left() const { return end - begin; }

    // Whether n more bytes can be had, all in the buffer at once.
    bool need(std::size_t n) {
        while (left() < n) {
            if (at_eof)
                return false;
            fill();
        }
        return true;
    }

    void fill() {
        if (begin > 0) {
            std::memmove(bytes.get(), at(), left());
            base += begin;
            end -= begin;
            begin = 0;
        }
        const std::size_t room = buffer_bytes - end;
        std::size_t got;
        const int fd = fileno(file);
        if (fd >= 0) {
            // A pipe's bytes are taken as they come, not a whole buffer at
            // a time, so that a stream of images flows through.
            ssize_t n;
            do
                n = read(fd, bytes.get() + end, room);
            while (n < 0 && errno == EINTR);
            if (n < 0)
                tool_fail(name, image, msg_read, std::strerror(errno));
            got = static_cast<std::size_t>(n);
        } else {
            got = std::fread(bytes.get() + end, 1, room, file);
            if (got == 0 && std::ferror(file))
                tool_fail(name, image, msg_read, std::strerror(errno));
        }
        at_eof = got == 0;
        end += got;
    }

    void skip(std::size_t n) { begin += n; }
};

std::vector<std::unique_ptr<source>> sources;

source& source_of(FILE* f, const char* name) {
    for (auto& s : sources)
        if (s->file == f) {
            s->name = name;
            return *s;
        }
    try {
        auto s = std::make_unique<source>();
        s->file = f;
        s->name = name;
        s->bytes.reset(new unsigned char[buffer_bytes]);
        sources.push_back(std::move(s));
    } catch (const std::bad_alloc&) {
        tool_no_memory("the input's buffer");
    }
    // The reader buffers the stream itself; stdio's buffer would only copy.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return *sources.back();
}

unsigned word(const unsigned char* p) { return p[0] | p[1] << 8; }
int signed_word(const unsigned char* p) { return static_cast<std::int16_t>(word(p)); }

[[noreturn]] void fail(const source& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(const source& s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tool_vfail(s.name, s.image, fmt, ap);
}

// The next n bytes of a header part, or a fault naming the part.
const unsigned char* take(source& s, std::size_t n, const char* part) {
    if (!s.need(n))
        fail(s, msg_eof_in, part, s.offset());
    const unsigned char* p = s.at();
    s.skip(n);
    return p;
}

void read_background(source& s, rle_hdr* hdr) {
    if (hdr->flags & flag_no_background) {
        take(s, 1, "the background block");
        hdr->background = 0;
        return;
    }
    const int n = hdr->channel_count;
    const unsigned char* p = take(s, static_cast<std::size_t>(n + (n % 2 == 0 ? 1 : 0)), "the background block");
    hdr->bg_color.assign(p, p + n);
    hdr->background = hdr->flags & flag_clear_first ? 2 : 1;
}

void read_colour_map(source& s, rle_hdr* hdr) {
    const std::size_t words = static_cast<std::size_t>(hdr->ncmap) << hdr->cmaplen;
    hdr->cmap.resize(words);
    for (std::size_t i = 0; i < words;) {
        // In pieces: a map may be larger than the buffer.
        const std::size_t n = std::min<std::size_t>(words - i, 4096);
        const unsigned char* p = take(s, 2 * n, "the colour map");
        for (std::size_t k = 0; k < n; ++k)
            hdr->cmap[i + k] = static_cast<std::uint16_t>(word(p + 2 * k));
        i += n;
    }
}

void read_comments(source& s, rle_hdr* hdr) {
    const unsigned length = word(take(s, 2, "the comments"));
    const unsigned char* p = take(s, length + (length & 1), "the comments");
    // Strings end with a NUL; a last one without it runs to the block's end.
    for (unsigned i = 0; i < length;) {
        const auto* start = reinterpret_cast<const char*>(p + i);
        const std::size_t n = strnlen(start, length - i);
        hdr->comments.emplace_back(start, n);
        i += static_cast<unsigned>(n) + 1;
    }
}

void read_header(source& s, rle_hdr* hdr) {
    const unsigned long long at = s.offset();
    const unsigned char* p = take(s, header_bytes, "the header");
    if (p[0] != 0x52 || p[1] != 0xcc)
        fail(s, msg_magic, p[0], p[1], at);
    const int xpos = signed_word(p + 2), ypos = signed_word(p + 4);
    const int xlen = signed_word(p + 6), ylen = signed_word(p + 8);
    hdr->flags = p[10];
    const int ncolors = p[11], pixelbits = p[12];
    hdr->ncmap = p[13];
    hdr->cmaplen = p[14];
    if (xlen < 1)
        fail(s, msg_size, "width", xlen);
    if (ylen < 1)
        fail(s, msg_size, "height", ylen);
    if (pixelbits != 8)
        fail(s, msg_bits, pixelbits);
    if (ncolors != 1 && ncolors != 3)
        fail(s, msg_colours, ncolors);
    if (hdr->cmaplen > max_cmaplen)
        fail(s, msg_cmaplen, hdr->cmaplen);
    if (hdr->ncmap != 0 && hdr->ncmap != 3 && !(hdr->ncmap == 1 && ncolors == 1))
        fail(s, msg_ncmap, hdr->ncmap, ncolors);
    hdr->x_min = xpos;
    hdr->x_max = xpos + xlen - 1;
    hdr->y_min = ypos;
    hdr->y_max = ypos + ylen - 1;
    hdr->channel_count = ncolors;
    hdr->alpha = hdr->flags & flag_alpha ? 1 : 0;
    hdr->channel_bits.reset();
    for (int c = 0; c < ncolors; ++c)
        hdr->channel_bits.set(static_cast<std::size_t>(c));
    if (hdr->alpha)
        hdr->channel_bits.set(255);
    hdr->bg_color.clear();
    hdr->cmap.clear();
    hdr->comments.clear();
    read_background(s, hdr);
    if (hdr->ncmap > 0)
        read_colour_map(s, hdr);
    if (hdr->flags & flag_comments)
        read_comments(s, hdr);
}

// Where decoding is in the image: the channel being written, and the pixel
// the next data goes to, counted from the image's lower left corner. Skips
// may carry x and y far past the image; data there is a fault.
struct cursor {
    int width, height;
    rle_pixel* plane;
    long long x = 0, y = 0;

    // The first of n pixels at the cursor, after checking they lie in the
    // image; the rows are stored top row first.
    rle_pixel* place(source& s, const char* what, int n, unsigned long long at) const {
        if (y >= height)
            fail(s, msg_above, what, at, y + 1, height);
        if (x + n > width)
            fail(s, msg_past_row, what, n, at, x + 1, width);
        return plane + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
};

void decode(source& s, const rle_hdr* hdr, rle_pixel* const planes[]) {
    const int colours = rle_out_colours(hdr);
    cursor c{hdr->x_max - hdr->x_min + 1, hdr->y_max - hdr->y_min + 1, planes[0]};
    for (;;) {
        if (!s.need(2))
            fail(s, msg_eof_data, s.offset());
        const unsigned long long at = s.offset();
        const unsigned char* p = s.at();
        const unsigned code = p[0];
        const unsigned op = code & ~long_form;
        unsigned operand = p[1];
        std::size_t length = 2;
        if (code & long_form) {
            if (op == op_set_color)
                fail(s, msg_long_setcolor, at);
            if (!s.need(4))
                fail(s, msg_eof_in, "an instruction", at);
            p = s.at();
            operand = word(p + 2);
            length = 4;
        }
        switch (op) {
        case op_skip_lines:
            // Far past the top, y stops growing: any data there is a fault.
            c.y = std::min<long long>(c.y + operand, c.height);
            c.x = 0;
            break;
        case op_set_color:
            if (operand < static_cast<unsigned>(hdr->channel_count))
                c.plane = planes[operand];
            else if (operand == 255 && hdr->alpha)
                c.plane = planes[colours];
            else
                fail(s, msg_channel, static_cast<int>(operand), at,
                     hdr->channel_count == 1 ? (hdr->alpha ? "1 colour channel and alpha" : "1 colour channel")
                                             : (hdr->alpha ? "3 colour channels and alpha" : "3 colour channels"));
            c.x = 0;
            break;
        case op_skip_pixels:
            c.x = std::min<long long>(c.x + operand, c.width + 1LL);
            break;
        case op_byte_data: {
            const int n = static_cast<int>(operand) + 1;
            const std::size_t bytes = length + static_cast<std::size_t>(n) + (n & 1);
            rle_pixel* to = c.place(s, "ByteData", n, at);
            if (!s.need(bytes))
                fail(s, msg_eof_in, "a ByteData", at);
            std::memcpy(to, s.at() + length, static_cast<std::size_t>(n));
            c.x += n;
            length = bytes;
            break;
        }
        case op_run_data: {
            const int n = static_cast<int>(operand) + 1;
            rle_pixel* to = c.place(s, "RunData", n, at);
            if (!s.need(length + 2))
                fail(s, msg_eof_in, "a RunData", at);
            std::memset(to, s.at()[length], static_cast<std::size_t>(n));
            c.x += n;
            length += 2;
            break;
        }
        case op_eof:
            s.skip(length);
            return;
        default:
            fail(s, msg_opcode, op, code, at);
        }
        s.skip(length);
    }
}

// The 8-bit values of one colour-map channel, and the number of entries.
struct map_table {
    rle_pixel value[256];
    int entries;
};

map_table table_of(const rle_hdr* hdr, int channel) {
    map_table t{};
    t.entries = 1 << hdr->cmaplen;
    const std::uint16_t* map = hdr->cmap.data() + (static_cast<std::size_t>(channel) << hdr->cmaplen);
    for (int v = 0; v < 256 && v < t.entries; ++v)
        t.value[v] = static_cast<rle_pixel>(map[v] >> 8);
    return t;
}

// Every value of a channel lies in the map, or the image is a fault.
void check_in_map(source& s, const rle_pixel* plane, std::size_t n, int channel, int entries) {
    if (entries >= 256)
        return;
    const rle_pixel top = n ? *std::max_element(plane, plane + n) : 0;
    if (top >= entries)
        fail(s, msg_map_value, channel, top, entries);
}

void map_plane(const map_table& t, const rle_pixel* from, rle_pixel* to, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        to[i] = t.value[from[i]];
}

void apply_colour_map(source& s, const rle_hdr* hdr, rle_pixel* const planes[], std::size_t n) {
    if (hdr->ncmap == 0)
        return;
    for (int c = 0; c < hdr->channel_count; ++c)
        check_in_map(s, planes[c], n, c, 1 << hdr->cmaplen);
    if (hdr->channel_count == 1 && hdr->ncmap == 3) {
        // Grey indexes colour: green and blue first, while the index is
        // still in plane 0.
        map_plane(table_of(hdr, 1), planes[0], planes[1], n);
        map_plane(table_of(hdr, 2), planes[0], planes[2], n);
    }
    for (int c = 0; c < hdr->channel_count; ++c)
        map_plane(table_of(hdr, c), planes[c], planes[c], n);
}

} // namespace

FILE* rle_open_r(const char* file_name) { return tool_open_input(file_name); }

void rle_close_r(FILE* f) {
    if (f != stdin)
        std::fclose(f);
    std::erase_if(sources, [f](const auto& s) { return s->file == f; });
}

int rle_get_setup(rle_hdr* hdr) {
    source& s = source_of(hdr->in_file, hdr->file_name);
    // After an image, the input ends or the next one starts.
    s.need(2);
    if (s.left() == 0)
        return 0;
    ++s.image;
    hdr->img_num = s.image - 1;
    tool_set_context(s.name, s.image);
    if (s.left() == 1)
        fail(s, msg_stray, s.at()[0], s.offset());
    try {
        read_header(s, hdr);
    } catch (const std::bad_alloc&) {
        tool_no_memory("the header of the image");
    }
    return 1;
}

int rle_out_colours(const rle_hdr* hdr) { return hdr->ncmap == 3 ? 3 : hdr->channel_count; }

void rle_getraster(rle_hdr* hdr, rle_pixel* const planes[]) {
    source& s = source_of(hdr->in_file, hdr->file_name);
    const auto width = static_cast<std::size_t>(hdr->x_max - hdr->x_min + 1);
    const auto height = static_cast<std::size_t>(hdr->y_max - hdr->y_min + 1);
    const std::size_t n = width * height;
    // Unset colour pixels take the background; the planes start at 0.
    if (hdr->background != 0)
        for (int c = 0; c < hdr->channel_count; ++c)
            if (const int v = hdr->bg_color[static_cast<std::size_t>(c)])
                std::memset(planes[c], v, n);
    decode(s, hdr, planes);
    apply_colour_map(s, hdr, planes, n);
}
