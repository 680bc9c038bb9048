// The RLE reader: headers, colour maps, comments and the instructions of
// every image, from a buffer of its own, with every count checked against
// the image before a byte is written.

#include "rle_reader.h"

#include "rle_format.h"
#include "rle_image.h"
#include "rows.h"
#include "small_copy.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace rlc {

namespace {

using namespace rle_format;

constexpr int max_cmaplen = 16;

// Where a cursor moved by skips stops counting: far past any image, and far
// below where adding one more skip could overflow.
constexpr long long cursor_limit = 1ll << 48;

long long moved(long long cursor, long long by) {
    return std::min(cursor + by, cursor_limit);
}

constexpr const char* msg_magic = "not an RLE image: bad magic number 0x%02x 0x%02x at byte %llu";
constexpr const char* msg_stray = "not an RLE image: a single byte 0x%02x at byte %llu";
constexpr const char* msg_eof_in = "premature end of file in %s at byte %llu";
constexpr const char* msg_eof_data = "premature end of file at byte %llu, before EndOfImage";
constexpr const char* msg_size = "bad header: %s %d (expected 1 to 32767)";
constexpr const char* msg_size_limit = "%s %d exceeds the limit of %lld";
constexpr const char* msg_bits = "bad header: %d bits a channel value (only 8 can be read)";
constexpr const char* msg_colours = "bad header: %d colour channels (only 1 or 3 can be written as PNM or PAM)";
constexpr const char* msg_cmaplen = "bad header: a colour map of 2^%d entries a channel (at most 2^16)";
constexpr const char* msg_ncmap =
    "bad header: %d colour-map channel%s for %d colour channel%s (expected 0, 1 for 1, or 3)";
constexpr const char* msg_channel = "SetColor %d at byte %llu: the image has %s";
constexpr const char* msg_long_setcolor = "a long-form SetColor at byte %llu";
constexpr const char* msg_opcode = "unknown opcode %u (byte 0x%02x) at byte %llu";
constexpr const char* msg_past_row = "%s of %d pixel%s at byte %llu reaches past the end of the row (x %lld of %d)";
constexpr const char* msg_above = "%s at byte %llu lies above the top row (row %lld of %d)";
constexpr const char* msg_map_value = "channel %d holds the value %d, outside its colour map of %d entries";
constexpr const char* msg_memory_limit = "a block of %zu bytes exceeds the memory limit of %zu";

unsigned word(const unsigned char* p) {
    return p[0] | p[1] << 8;
}
int signed_word(const unsigned char* p) {
    return static_cast<std::int16_t>(word(p));
}

// The 8-bit values of one colour-map channel.
struct map_table {
    unsigned char value[256];
};

// The instructions of one image, from the source's buffer, into the
// caller's rows.
//
// A grey image without a map, read as grey, is decoded straight into its
// rows. Otherwise each channel is decoded into a row buffer of its own, and
// a row, once finished (at SkipLines or EndOfImage), goes into the caller's
// memory in one pass, through the colour map when there is one, with its
// colours repeated or an opaque alpha added as the caller's format asks:
// each row is written once.
//
// Pixels the data leaves unset keep the background. For each channel,
// [0, filled) of its row holds this row's pixels, [filled, stale) may hold
// an earlier row's, or bytes written past short data (or, decoding in
// place, whatever the caller's memory held), and [stale, width) the
// background; the stale part is put back to the background only where
// this row leaves a gap, so that rows covered whole (as most are) cost no
// fill. Nothing is filled before the data reaches it, so that what a file
// costs follows what it has asked for.
class decoder {
  public:
    decoder(byte_source& s, const rle_header& h, const pixel_request& out, simd_level level, int image,
            std::size_t max_memory)
        : s_(s), h_(h), out_(out), level_(level), image_(image), width_(h.image.width), height_(h.image.height),
          colours_(h.out_colours()), channels_(channels_of(h.image)) {
        const rlc_pixel_format f = out.format;
        out_colours_ = f == RLC_PIXELS_NATIVE ? colours_ : f == RLC_PIXELS_GREY || f == RLC_PIXELS_GREY_ALPHA ? 1 : 3;
        out_alpha_ = f == RLC_PIXELS_NATIVE ? h.image.alpha != 0 : f == RLC_PIXELS_GREY_ALPHA || f == RLC_PIXELS_RGBA;
        depth_ = out_colours_ + (out_alpha_ ? 1 : 0);
        direct_ = channels_ == 1 && h.image.ncmap == 0 && depth_ == 1;
        for (int c = 0; c < channels_; ++c)
            bg_[c] = c < h.image.colours && h.image.background ? h.image.background_values[c] : 0;
        const std::size_t w = static_cast<std::size_t>(width_);
        if (direct_) {
            // A background of 0 is already in zeroed memory; any other, or
            // any memory, is laid in each row as it is reached.
            stale_[0] = bg_[0] || !out.zeroed ? width_ : 0;
        } else {
            const std::size_t bytes = w * static_cast<std::size_t>(channels_ + colours_ + 1);
            if (max_memory > 0 && bytes > max_memory)
                fail(RLC_ERR_LIMIT, msg_memory_limit, bytes, max_memory);
            rows_.resize(bytes);
            for (int c = 0; c < channels_; ++c)
                std::memset(buffer(c), bg_[c], w);
            std::memset(buffer(channels_ + colours_), 255, w); // the alpha of an image without it
        }
        if (h.image.ncmap > 0)
            for (int c = 0; c < colours_; ++c)
                table_[c] = table_of(c);
        locate();
    }

    void run() {
        load();
        for (;;) {
            short_data();
            // Every instruction but ByteData takes at most 6 bytes; the last
            // one, EndOfImage, may take only 2.
            if (end_ - p_ < 6) {
                more(6);
                if (end_ - p_ < 2)
                    truncated();
            }
            const unsigned code = p_[0];
            const unsigned op = code & opcode_bits;
            unsigned operand = p_[1];
            std::size_t length = 2;
            if (code & long_form) {
                if (op == op_set_color)
                    fail_at(RLC_ERR_FORMAT, msg_long_setcolor, offset());
                if (end_ - p_ < 4)
                    fail_at(RLC_ERR_TRUNCATED, msg_eof_in, "an instruction", offset());
                operand = word(p_ + 2);
                length = 4;
            }
            switch (op) {
            case op_skip_lines:
                next_row(operand);
                break;
            case op_set_color:
                set_color(operand);
                break;
            case op_skip_pixels:
                x_ = moved(x_, operand);
                break;
            case op_byte_data:
            case op_run_data: {
                const bool run = op == op_run_data;
                const int n = static_cast<int>(operand) + 1;
                const std::size_t bytes = length + data_bytes(run, n);
                unsigned char* to = place(run ? "RunData" : "ByteData", n);
                if (static_cast<std::size_t>(end_ - p_) < bytes && !more(bytes))
                    fail_at(RLC_ERR_TRUNCATED, msg_eof_in, run ? "a RunData" : "a ByteData", offset());
                put_data(run, to, p_ + length, n);
                advance(n);
                length = bytes;
                break;
            }
            case op_eof:
                p_ += length;
                store();
                next_row(height_);
                return;
            default:
                fail_at(RLC_ERR_FORMAT, msg_opcode, op, code, offset());
            }
            p_ += length;
        }
    }

  private:
    byte_source& s_;
    const rle_header& h_;
    const pixel_request& out_;
    const simd_level level_;
    const int image_;
    const int width_, height_;
    const int colours_;  // after the colour map
    const int channels_; // decoded: the colour channels, then alpha
    int out_colours_;    // in the caller's memory: 1 or 3
    bool out_alpha_;     // ... with alpha
    int depth_;          // samples a pixel there
    bool direct_;
    unsigned char bg_[4] = {}; // each channel's value where nothing is set
    int filled_[4] = {}, stale_[4] = {};
    map_table table_[3];
    // A row of each decoded channel, of each channel after the map, and
    // an opaque alpha.
    std::vector<unsigned char> rows_;
    bool bg_checked_ = false;
    int channel_ = 0;
    unsigned char* row_ = nullptr; // the channel's row, null above the top
    // From the lower left corner. Skips may take either far past the image:
    // both stay 64-bit, saturating at cursor_limit, and are narrowed only
    // once checked against the image.
    long long x_ = 0, y_ = 0;
    const unsigned char* p_ = nullptr; // the next instruction, in the source's buffer
    const unsigned char* end_ = nullptr;

    // What ByteData and RunData of n pixels take after their instruction
    // word: the values and a filler, or the value's word.
    static std::size_t data_bytes(bool run, int n) {
        return run ? 2 : static_cast<std::size_t>(n) + static_cast<std::size_t>(n & 1);
    }

    // The one decoding of ByteData and RunData: n pixels at `to` from the
    // bytes after the instruction word, which the caller has found whole in
    // the buffer and inside the row.
    static void put_data(bool run, unsigned char* to, const unsigned char* data, int n) {
        if (run)
            small_fill(to, data[0], static_cast<std::size_t>(n));
        else
            small_copy(to, data, static_cast<std::size_t>(n));
    }

    // The short-form data that makes most of an image, while the buffer
    // holds the longest of them whole: the one check left is the count
    // against the row's room. The general loop takes anything else, and
    // reports every fault.
    //
    // In a row buffer of its own, from the end of what the row holds so
    // far, data of at most 16 pixels at least 16 from the row's end is
    // written as 16 bytes, with no test of its length: what lies past its
    // pixels the next data writes over, or it is left in the stale part of
    // the row, which is raised to hold it.
    void short_data() {
        if (!row_ || x_ >= width_)
            return;
        const int x = static_cast<int>(x_);
        if (x > filled_[channel_])
            gap(channel_, x);
        unsigned char* to = row_ + x;
        const unsigned char* wide_at = nullptr; // where the last 16 bytes were written
        int room = width_ - x;
        // Only at the row's written end (not back over this row's pixels,
        // after SetColor or SkipLines 0), and not in the caller's memory.
        const int wide_room = direct_ || x < filled_[channel_] ? INT_MAX : 16;
        const unsigned char* p = p_;
        const unsigned char* const last = end_ - (4 + 256 + 1);
        while (p < last) {
            const int n = p[1] + 1;
            if (n > room || (p[0] != op_run_data && p[0] != op_byte_data))
                break;
            const bool run = p[0] == op_run_data;
            if (n <= 16 && room >= wide_room) {
                std::uint64_t half[2];
                if (run)
                    half[0] = half[1] = p[2] * std::uint64_t{0x0101010101010101};
                else
                    std::memcpy(half, p + 2, 16);
                std::memcpy(to, half, 16);
                wide_at = to;
            } else {
                put_data(run, to, p + 2, n);
            }
            p += 2 + data_bytes(run, n);
            to += n;
            room -= n;
        }
        p_ = p;
        x_ = width_ - room;
        filled_[channel_] = std::max(filled_[channel_], width_ - room);
        if (wide_at)
            stale_[channel_] = std::max(stale_[channel_], static_cast<int>(wide_at - row_) + 16);
    }

    unsigned char* buffer(int k) {
        return rows_.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(width_);
    }

    // Row y, counted from the bottom, in the caller's memory.
    unsigned char* out_row(long long y) {
        const auto index = static_cast<std::size_t>(out_.bottom_first ? y : height_ - 1 - y);
        return out_.pixels + index * out_.stride;
    }

    void locate() {
        if (y_ >= height_)
            row_ = nullptr;
        else if (direct_)
            row_ = out_row(y_);
        else
            row_ = buffer(channel_);
    }

    void set_color(unsigned channel) {
        const int colours = h_.image.colours;
        const bool alpha = h_.image.alpha != 0;
        if (channel < static_cast<unsigned>(colours)) {
            channel_ = static_cast<int>(channel);
        } else if (channel == 255 && alpha) {
            channel_ = colours;
        } else {
            const bool one = colours == 1;
            fail_at(RLC_ERR_FORMAT, msg_channel, static_cast<int>(channel), offset(),
                    one ? (alpha ? "1 colour channel and alpha" : "1 colour channel")
                        : (alpha ? "3 colour channels and alpha" : "3 colour channels"));
        }
        x_ = 0;
        locate();
    }

    // The first of n pixels at the cursor, after checking that all lie in
    // the image, with any gap before them set to the background.
    unsigned char* place(const char* what, int n) {
        if (!row_)
            fail_at(RLC_ERR_FORMAT, msg_above, what, offset(), y_ + 1, height_);
        if (x_ + n > width_)
            fail_at(RLC_ERR_FORMAT, msg_past_row, what, n, n == 1 ? "" : "s", offset(), x_ + 1, width_);
        // From here on x_ + n <= width_: the cursor fits an int.
        const int x = static_cast<int>(x_);
        if (x > filled_[channel_])
            gap(channel_, x);
        return row_ + x;
    }

    // After place(n): the n pixels lie in the row.
    void advance(int n) {
        const int x = static_cast<int>(x_) + n;
        x_ = x;
        filled_[channel_] = std::max(filled_[channel_], x);
    }

    // Pixels up to x that this row skipped: the background where an earlier
    // row may have left its own.
    void gap(int channel, int x) {
        const int end = std::min(x, stale_[channel]);
        if (filled_[channel] < end)
            std::memset(row_of(channel) + filled_[channel], bg_[channel],
                        static_cast<std::size_t>(end - filled_[channel]));
        filled_[channel] = x;
    }

    unsigned char* row_of(int channel) { return direct_ ? row_ : buffer(channel); }

    // SkipLines: the current row is finished, the rows skipped keep the
    // background, and decoding goes on n rows up (past the top, data is a
    // fault; y counts in 64 bits, which no file's skips can overflow).
    // SkipLines 0 only takes x back.
    void next_row(long long n) {
        if (y_ < height_ && n > 0) {
            finish_row();
            const long long next = std::min<long long>(y_ + n, height_);
            for (long long y = y_ + 1; y < next; ++y)
                background_row(y);
        }
        y_ = moved(y_, n);
        x_ = 0;
        locate();
    }

    void finish_row() {
        for (int c = 0; c < channels_; ++c) {
            const int written = filled_[c];
            gap(c, width_);
            stale_[c] = direct_ ? stale_[c] : written;
            filled_[c] = 0;
        }
        if (direct_)
            return;
        const unsigned char* rows[4];
        for (int c = 0; c < channels_; ++c)
            rows[c] = buffer(c);
        if (h_.image.ncmap > 0)
            map_row(rows);
        interleave_planes(level_, out_planes(rows).data(), depth_, static_cast<std::size_t>(width_), out_row(y_));
    }

    // The planes of the caller's format from the colour planes (after the
    // map) and alpha: grey repeated for colour, an opaque alpha where the
    // image has none, its alpha left out where none is asked for.
    std::array<const unsigned char*, 4> out_planes(const unsigned char* const rows[]) {
        std::array<const unsigned char*, 4> planes{};
        for (int c = 0; c < out_colours_; ++c)
            planes[static_cast<std::size_t>(c)] = rows[colours_ == 1 ? 0 : c];
        if (out_alpha_)
            planes[static_cast<std::size_t>(out_colours_)] =
                h_.image.alpha ? rows[colours_] : buffer(channels_ + colours_);
        return planes;
    }

    // The colour channels of the finished row through the map, into the
    // mapped rows; alpha after them as it is.
    void map_row(const unsigned char* rows[]) {
        const int colours = h_.image.colours;
        const auto w = static_cast<std::size_t>(width_);
        for (int c = 0; c < colours; ++c)
            check_in_map(c, rows[c], w);
        const unsigned char* decoded[4];
        std::copy(rows, rows + channels_, decoded);
        for (int c = 0; c < colours_; ++c) {
            const unsigned char* from = decoded[colours == 1 ? 0 : c];
            unsigned char* to = buffer(channels_ + c);
            for (std::size_t x = 0; x < w; ++x)
                to[x] = table_[c].value[from[x]];
            rows[c] = to;
        }
        if (h_.image.alpha)
            rows[colours_] = decoded[colours];
    }

    // A row the data never reached: the background (through the map), alpha
    // 0, or opaque for an image without alpha. Zeroed memory needs no zeros.
    void background_row(long long y) {
        if (direct_) {
            if (bg_[0] || !out_.zeroed)
                std::memset(out_row(y), bg_[0], static_cast<std::size_t>(width_));
            return;
        }
        const int colours = h_.image.colours;
        unsigned char colour[3];
        for (int c = 0; c < colours_; ++c)
            colour[c] = bg_[colours == 1 ? 0 : c];
        if (h_.image.ncmap > 0) {
            if (!bg_checked_)
                for (int c = 0; c < colours; ++c)
                    check_in_map(c, &bg_[c], 1);
            bg_checked_ = true;
            for (int c = 0; c < colours_; ++c)
                colour[c] = table_[c].value[colour[c]];
        }
        unsigned char pixel[4];
        for (int c = 0; c < out_colours_; ++c)
            pixel[c] = colour[colours_ == 1 ? 0 : c];
        if (out_alpha_)
            pixel[out_colours_] = h_.image.alpha ? 0 : 255;
        bool zero = true;
        for (int c = 0; c < depth_; ++c)
            zero = zero && pixel[c] == 0;
        if (zero && out_.zeroed)
            return;
        unsigned char* out = out_row(y);
        if (depth_ == 1)
            return (void)std::memset(out, pixel[0], static_cast<std::size_t>(width_));
        for (int x = 0; x < width_; ++x, out += depth_)
            std::memcpy(out, pixel, static_cast<std::size_t>(depth_));
    }

    map_table table_of(int channel) const {
        map_table t{};
        const int entries = 1 << h_.image.cmaplen;
        const std::uint16_t* map = h_.cmap.data() + (static_cast<std::size_t>(channel) << h_.image.cmaplen);
        for (int v = 0; v < 256 && v < entries; ++v)
            t.value[v] = static_cast<unsigned char>(map[v] >> 8);
        return t;
    }

    // Every value of a channel lies in the map, or the image is a fault.
    void check_in_map(int channel, const unsigned char* values, std::size_t n) {
        const int entries = 1 << h_.image.cmaplen;
        if (entries >= 256 || n == 0)
            return;
        const unsigned char top = *std::max_element(values, values + n);
        if (top >= entries)
            fail(RLC_ERR_FORMAT, msg_map_value, channel, top, entries);
    }

    void load() {
        p_ = s_.at();
        end_ = p_ + s_.left();
    }
    void store() { s_.skip(static_cast<std::size_t>(p_ - s_.at())); }
    unsigned long long offset() const { return s_.offset() + static_cast<std::size_t>(p_ - s_.at()); }

    // Whether n bytes from the next instruction on can be had.
    bool more(std::size_t n) {
        store();
        const bool got = s_.need(n);
        load();
        return got;
    }

    [[noreturn]] void truncated() {
        if (p_ == end_)
            fail_at(RLC_ERR_TRUNCATED, msg_eof_data, offset());
        fail_at(RLC_ERR_TRUNCATED, msg_eof_in, "an instruction", offset());
    }

    template <class... Args> [[noreturn]] void fail(rlc_status status, const char* fmt, Args... args) {
        store();
        fault f = make_fault(status, image_, fmt, args...);
        throw f;
    }
    // A fault at the next instruction, whose offset the message gives.
    template <class... Args> [[noreturn]] void fail_at(rlc_status status, const char* fmt, Args... args) {
        store();
        fault f = make_fault(status, image_, fmt, args...);
        f.offset = static_cast<long long>(offset());
        throw f;
    }
};

} // namespace

void rle_reader::fail(rlc_status status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fault f = make_vfault(status, image_, fmt, ap);
    va_end(ap);
    throw f;
}

// The next n bytes of a header part, or a fault naming the part.
const unsigned char* rle_reader::take(std::size_t n, const char* part) {
    if (!in.need(n)) {
        const unsigned long long at = in.offset();
        fault f = make_fault(RLC_ERR_TRUNCATED, image_, msg_eof_in, part, at);
        f.offset = static_cast<long long>(at);
        throw f;
    }
    const unsigned char* p = in.at();
    in.skip(n);
    return p;
}

void rle_reader::read_background() {
    rlc_rle_image& image = header_.image;
    if (image.flags & flag_no_background) {
        take(1, "the background block");
        image.background = 0;
        return;
    }
    const int n = image.colours;
    const unsigned char* p = take(static_cast<std::size_t>(n + (n % 2 == 0 ? 1 : 0)), "the background block");
    std::memcpy(image.background_values, p, static_cast<std::size_t>(n));
    image.background = image.flags & flag_clear_first ? 2 : 1;
}

void rle_reader::read_colour_map() {
    // At most 3 x 2^16 words: the buffer grows to hold the largest map whole.
    const std::size_t words = static_cast<std::size_t>(header_.image.ncmap) << header_.image.cmaplen;
    if (limits.max_memory > 0 && 2 * words > limits.max_memory)
        fail(RLC_ERR_LIMIT, msg_memory_limit, 2 * words, limits.max_memory);
    const unsigned char* p = take(2 * words, "the colour map");
    header_.cmap.resize(words);
    for (std::size_t k = 0; k < words; ++k)
        header_.cmap[k] = static_cast<std::uint16_t>(word(p + 2 * k));
}

void rle_reader::read_comments() {
    const unsigned length = word(take(2, "the comments"));
    const unsigned char* p = take(length + (length & 1), "the comments");
    // Strings end with a NUL; a last one without it runs to the block's end.
    for (unsigned i = 0; i < length;) {
        const auto* start = reinterpret_cast<const char*>(p + i);
        const std::size_t n = strnlen(start, length - i);
        header_.comments.emplace_back(start, n);
        i += static_cast<unsigned>(n) + 1;
    }
}

// The caller has seen that two bytes follow.
void rle_reader::read_header() {
    const unsigned long long at = in.offset();
    if (in.at()[0] != magic[0] || in.at()[1] != magic[1]) {
        fault f = make_fault(RLC_ERR_FORMAT, image_, msg_magic, in.at()[0], in.at()[1], at);
        f.offset = static_cast<long long>(at);
        throw f;
    }
    const unsigned char* p = take(header_bytes, "the header");
    rlc_rle_image& image = header_.image;
    image = rlc_rle_image{};
    image.image = image_;
    image.xpos = signed_word(p + 2);
    image.ypos = signed_word(p + 4);
    image.width = signed_word(p + 6);
    image.height = signed_word(p + 8);
    image.flags = p[10];
    const int ncolors = p[11], pixelbits = p[12];
    image.ncmap = p[13];
    image.cmaplen = p[14];
    if (image.width < 1)
        fail(RLC_ERR_FORMAT, msg_size, "width", image.width);
    if (image.height < 1)
        fail(RLC_ERR_FORMAT, msg_size, "height", image.height);
    if (image.width > limit_or(limits.max_width, RLC_RLE_MAX_LENGTH))
        fail(RLC_ERR_LIMIT, msg_size_limit, "width", image.width, static_cast<long long>(limits.max_width));
    if (image.height > limit_or(limits.max_height, RLC_RLE_MAX_LENGTH))
        fail(RLC_ERR_LIMIT, msg_size_limit, "height", image.height, static_cast<long long>(limits.max_height));
    if (pixelbits != 8)
        fail(RLC_ERR_FORMAT, msg_bits, pixelbits);
    if (ncolors != 1 && ncolors != 3)
        fail(RLC_ERR_FORMAT, msg_colours, ncolors);
    if (image.cmaplen > max_cmaplen)
        fail(RLC_ERR_FORMAT, msg_cmaplen, image.cmaplen);
    if (image.ncmap != 0 && image.ncmap != 3 && !(image.ncmap == 1 && ncolors == 1))
        fail(RLC_ERR_FORMAT, msg_ncmap, image.ncmap, image.ncmap == 1 ? "" : "s", ncolors, ncolors == 1 ? "" : "s");
    image.colours = ncolors;
    image.alpha = image.flags & flag_alpha ? 1 : 0;
    header_.cmap.clear();
    header_.comments.clear();
    read_background();
    if (image.ncmap > 0)
        guarded(image_, "the header of the image", [&] { read_colour_map(); });
    if (image.flags & flag_comments)
        guarded(image_, "the header of the image", [&] { read_comments(); });
    image.comment_count = header_.comments.size();
}

bool rle_reader::next() {
    if (in_image_)
        skip_image();
    // After an image, the input ends or the next one starts.
    in.between = true;
    in.image = image_;
    in.max_memory = limits.max_memory;
    in.need(2);
    if (in.left() == 0)
        return false;
    in.between = false;
    ++image_;
    in.image = image_;
    if (in.left() == 1) {
        fault f = make_fault(RLC_ERR_FORMAT, image_, msg_stray, in.at()[0], in.offset());
        f.offset = static_cast<long long>(in.offset());
        throw f;
    }
    read_header();
    in_image_ = true;
    return true;
}

// The pixels of an image nobody asked for, read and checked all the same,
// every row into one row of scratch.
void rle_reader::skip_image() {
    std::vector<unsigned char> row;
    guarded(image_, "the rows of the image", [&] {
        row.resize(static_cast<std::size_t>(header_.image.width) * static_cast<std::size_t>(header_.out_channels()));
    });
    read_image({row.data(), 0, RLC_PIXELS_NATIVE, false, false});
}

void rle_reader::read_image(const pixel_request& request) {
    if (!in_image_)
        fail(RLC_ERR_ARGUMENT, "pixels asked for before a header, or twice");
    in_image_ = false;
    guarded(image_, "the rows of the image", [&] {
        decoder d(in, header_, request, level, image_, limits.max_memory);
        d.run();
    });
}

} // namespace rlc
