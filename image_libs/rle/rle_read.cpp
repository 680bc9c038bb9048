// The RLE reader: headers, colour maps, comments and the instructions of
// every image, from a buffer of its own, with every count checked against
// the image before a byte is written.

#include "rle.h"

#include "fault.h"
#include "input.h"
#include "program.h"
#include "rows.h"
#include "small_copy.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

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

unsigned word(const unsigned char* p) {
    return p[0] | p[1] << 8;
}
int signed_word(const unsigned char* p) {
    return static_cast<std::int16_t>(word(p));
}

[[noreturn]] void fail(const input& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(const input& s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tool_vfail(s.name().c_str(), s.image, fmt, ap);
}

// The next n bytes of a header part, or a fault naming the part.
const unsigned char* take(input& s, std::size_t n, const char* part) {
    if (!s.need(n))
        fail(s, msg_eof_in, part, s.offset());
    const unsigned char* p = s.at();
    s.skip(n);
    return p;
}

void read_background(input& s, rle_hdr* hdr) {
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

void read_colour_map(input& s, rle_hdr* hdr) {
    // At most 3 x 2^16 words: the buffer holds the largest map whole.
    const std::size_t words = static_cast<std::size_t>(hdr->ncmap) << hdr->cmaplen;
    const unsigned char* p = take(s, 2 * words, "the colour map");
    hdr->cmap.resize(words);
    for (std::size_t k = 0; k < words; ++k)
        hdr->cmap[k] = static_cast<std::uint16_t>(word(p + 2 * k));
}

void read_comments(input& s, rle_hdr* hdr) {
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

// The caller has seen that two bytes follow.
void read_header(input& s, rle_hdr* hdr) {
    const unsigned long long at = s.offset();
    if (s.at()[0] != magic[0] || s.at()[1] != magic[1])
        fail(s, msg_magic, s.at()[0], s.at()[1], at);
    const unsigned char* p = take(s, header_bytes, "the header");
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
        fail(s, msg_ncmap, hdr->ncmap, hdr->ncmap == 1 ? "" : "s", ncolors, ncolors == 1 ? "" : "s");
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

// The 8-bit values of one colour-map channel.
struct map_table {
    rle_pixel value[256];
};

// The instructions of one image, from the input's buffer, into the image's
// interleaved raster.
//
// A grey image without a map is decoded straight into its rows. Otherwise
// each channel is decoded into a row buffer of its own, and a row, once
// finished (at SkipLines or EndOfImage), goes into the raster in one pass,
// through the colour map when there is one: the raster is written once,
// row by row.
//
// Pixels the data leaves unset keep the background. For each channel,
// [0, filled) of its row holds this row's pixels, [filled, stale) may hold
// an earlier row's (or, decoding in place, the zeros of fresh memory where
// the background is not 0), and [stale, width) the background; the stale
// part is put back to the background only where this row leaves a gap, so
// that rows covered whole (as most are) cost no fill. Nothing is filled
// before the data reaches it, so that what a file costs follows what it
// has asked for.
class decoder {
  public:
    decoder(input& s, const rle_hdr* hdr, rle_pixel* image)
        : s_(s), hdr_(hdr), image_(image), width_(hdr->x_max - hdr->x_min + 1), height_(hdr->y_max - hdr->y_min + 1),
          colours_(rle_out_colours(hdr)), depth_(colours_ + (hdr->alpha ? 1 : 0)),
          channels_(hdr->channel_count + (hdr->alpha ? 1 : 0)), direct_(depth_ == 1 && hdr->ncmap == 0) {
        for (int c = 0; c < channels_; ++c)
            bg_[c] = c < hdr->channel_count && hdr->background ? static_cast<rle_pixel>(hdr->bg_color[c]) : 0;
        const std::size_t w = static_cast<std::size_t>(width_);
        if (direct_) {
            // The raster is fresh zeros: a background of 0 is there already,
            // any other is laid in each row as it is reached.
            stale_[0] = bg_[0] ? width_ : 0;
        } else {
            rows_.resize(w * static_cast<std::size_t>(channels_ + depth_));
            for (int c = 0; c < channels_; ++c)
                std::memset(buffer(c), bg_[c], w);
        }
        if (hdr->ncmap > 0)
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
                    fail(msg_long_setcolor, offset());
                if (end_ - p_ < 4)
                    fail(msg_eof_in, "an instruction", offset());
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
                rle_pixel* to = place(run ? "RunData" : "ByteData", n);
                if (static_cast<std::size_t>(end_ - p_) < bytes && !more(bytes))
                    fail(msg_eof_in, run ? "a RunData" : "a ByteData", offset());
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
                fail(msg_opcode, op, code, offset());
            }
            p_ += length;
        }
    }

  private:
    input& s_;
    const rle_hdr* hdr_;
    rle_pixel* const image_;
    const int width_, height_;
    const int colours_;  // in the output, after the colour map
    const int depth_;    // samples a pixel of the output
    const int channels_; // decoded: the colour channels, then alpha
    const bool direct_;
    rle_pixel bg_[4] = {}; // each channel's value where nothing is set
    int filled_[4] = {}, stale_[4] = {};
    map_table table_[3];
    std::vector<rle_pixel> rows_; // a row of each decoded channel, then of each output one
    bool bg_checked_ = false;
    int channel_ = 0;
    rle_pixel* row_ = nullptr; // the channel's row, null above the top
    // From the lower left corner. Skips may take either far past the image:
    // both stay 64-bit, saturating at cursor_limit, and are narrowed only
    // once checked against the image.
    long long x_ = 0, y_ = 0;
    const unsigned char* p_ = nullptr; // the next instruction, in the input's buffer
    const unsigned char* end_ = nullptr;

    // What ByteData and RunData of n pixels take after their instruction
    // word: the values and a filler, or the value's word.
    static std::size_t data_bytes(bool run, int n) {
        return run ? 2 : static_cast<std::size_t>(n) + static_cast<std::size_t>(n & 1);
    }

    // The one decoding of ByteData and RunData: n pixels at `to` from the
    // bytes after the instruction word, which the caller has found whole in
    // the buffer and inside the row.
    static void put_data(bool run, rle_pixel* to, const unsigned char* data, int n) {
        if (run)
            small_fill(to, data[0], static_cast<std::size_t>(n));
        else
            small_copy(to, data, static_cast<std::size_t>(n));
    }

    // The short-form data that makes most of an image, while the buffer
    // holds the longest of them whole: the one check left is the count
    // against the row's room. The general loop takes anything else, and
    // reports every fault.
    void short_data() {
        if (!row_ || x_ >= width_)
            return;
        const int x = static_cast<int>(x_);
        if (x > filled_[channel_])
            gap(channel_, x);
        rle_pixel* to = row_ + x;
        int room = width_ - x;
        const unsigned char* p = p_;
        const unsigned char* const last = end_ - (4 + 256 + 1);
        while (p < last) {
            const int n = p[1] + 1;
            if (n > room || (p[0] != op_run_data && p[0] != op_byte_data))
                break;
            const bool run = p[0] == op_run_data;
            put_data(run, to, p + 2, n);
            p += 2 + data_bytes(run, n);
            to += n;
            room -= n;
        }
        p_ = p;
        x_ = width_ - room;
        filled_[channel_] = std::max(filled_[channel_], width_ - room);
    }

    rle_pixel* buffer(int channel) {
        return rows_.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(width_);
    }

    void locate() {
        if (y_ >= height_)
            row_ = nullptr;
        else if (direct_)
            row_ = image_ + static_cast<std::size_t>(height_ - 1 - y_) * static_cast<std::size_t>(width_);
        else
            row_ = buffer(channel_);
    }

    void set_color(unsigned channel) {
        if (channel < static_cast<unsigned>(hdr_->channel_count)) {
            channel_ = static_cast<int>(channel);
        } else if (channel == 255 && hdr_->alpha) {
            channel_ = hdr_->channel_count;
        } else {
            const bool one = hdr_->channel_count == 1;
            fail(msg_channel, static_cast<int>(channel), offset(),
                 one ? (hdr_->alpha ? "1 colour channel and alpha" : "1 colour channel")
                     : (hdr_->alpha ? "3 colour channels and alpha" : "3 colour channels"));
        }
        x_ = 0;
        locate();
    }

    // The first of n pixels at the cursor, after checking that all lie in
    // the image, with any gap before them set to the background.
    rle_pixel* place(const char* what, int n) {
        if (!row_)
            fail(msg_above, what, offset(), y_ + 1, height_);
        if (x_ + n > width_)
            fail(msg_past_row, what, n, n == 1 ? "" : "s", offset(), x_ + 1, width_);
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

    rle_pixel* row_of(int channel) { return direct_ ? row_ : buffer(channel); }

    // SkipLines: the current row is finished, the rows skipped keep the
    // background, and decoding goes on n rows up (past the top, data is a
    // fault; y counts in 64 bits, which no file's skips can overflow).
    // SkipLines 0 only takes x back.
    void next_row(long long n) {
        if (y_ < height_ && n > 0) {
            finish_row();
            const long long next = std::min<long long>(y_ + n, height_);
            for (long long y = y_ + 1; y < next; ++y)
                background_row(static_cast<int>(y));
        }
        y_ = moved(y_, n);
        x_ = 0;
        locate();
    }

    rle_pixel* raster_row(int y) {
        return image_ + static_cast<std::size_t>(height_ - 1 - y) * static_cast<std::size_t>(width_) *
                            static_cast<std::size_t>(depth_);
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
        const rle_pixel* rows[4];
        for (int c = 0; c < channels_; ++c)
            rows[c] = buffer(c);
        if (hdr_->ncmap > 0)
            map_row(rows);
        interleave_planes(rows, depth_, static_cast<std::size_t>(width_), raster_row(static_cast<int>(y_)));
    }

    // The colour channels of the finished row through the map, into the
    // output rows; alpha as it is.
    void map_row(const rle_pixel* rows[]) {
        const auto w = static_cast<std::size_t>(width_);
        for (int c = 0; c < hdr_->channel_count; ++c)
            check_in_map(c, rows[c], w);
        const rle_pixel* decoded[4];
        std::copy(rows, rows + channels_, decoded);
        for (int c = 0; c < colours_; ++c) {
            const rle_pixel* from = decoded[hdr_->channel_count == 1 ? 0 : c];
            rle_pixel* to = buffer(channels_ + c);
            for (std::size_t x = 0; x < w; ++x)
                to[x] = table_[c].value[from[x]];
            rows[c] = to;
        }
        if (hdr_->alpha)
            rows[colours_] = decoded[hdr_->channel_count];
    }

    // A row the data never reached. The raster starts as zeros, so only a
    // background other than 0 (through the map) is written.
    void background_row(int y) {
        if (direct_) {
            if (bg_[0])
                std::memset(raster_row(y), bg_[0], static_cast<std::size_t>(width_));
            return;
        }
        rle_pixel pixel[4];
        for (int c = 0; c < colours_; ++c)
            pixel[c] = bg_[hdr_->channel_count == 1 ? 0 : c];
        if (hdr_->ncmap > 0) {
            if (!bg_checked_)
                for (int c = 0; c < hdr_->channel_count; ++c)
                    check_in_map(c, &bg_[c], 1);
            bg_checked_ = true;
            for (int c = 0; c < colours_; ++c)
                pixel[c] = table_[c].value[pixel[c]];
        }
        if (hdr_->alpha)
            pixel[colours_] = 0;
        bool zero = true;
        for (int c = 0; c < depth_; ++c)
            zero = zero && pixel[c] == 0;
        if (zero)
            return;
        rle_pixel* out = raster_row(y);
        for (int x = 0; x < width_; ++x, out += depth_)
            std::memcpy(out, pixel, static_cast<std::size_t>(depth_));
    }

    map_table table_of(int channel) const {
        map_table t{};
        const int entries = 1 << hdr_->cmaplen;
        const std::uint16_t* map = hdr_->cmap.data() + (static_cast<std::size_t>(channel) << hdr_->cmaplen);
        for (int v = 0; v < 256 && v < entries; ++v)
            t.value[v] = static_cast<rle_pixel>(map[v] >> 8);
        return t;
    }

    // Every value of a channel lies in the map, or the image is a fault.
    void check_in_map(int channel, const rle_pixel* values, std::size_t n) {
        const int entries = 1 << hdr_->cmaplen;
        if (entries >= 256 || n == 0)
            return;
        const rle_pixel top = *std::max_element(values, values + n);
        if (top >= entries)
            fail(msg_map_value, channel, top, entries);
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
            fail(msg_eof_data, offset());
        fail(msg_eof_in, "an instruction", offset());
    }

    template <class... Args> [[noreturn]] void fail(const char* fmt, Args... args) {
        store();
        ::fail(s_, fmt, args...);
    }
};

} // namespace

FILE* rle_open_r(const char* file_name) {
    return tool_open_input(file_name);
}

void rle_close_r(FILE* f) {
    input_forget(f);
    if (f != stdin)
        std::fclose(f);
}

int rle_get_setup(rle_hdr* hdr) {
    input& s = input_of(hdr->in_file, hdr->file_name);
    // After an image, the input ends or the next one starts.
    s.between = true;
    s.need(2);
    if (s.left() == 0)
        return 0;
    s.between = false;
    ++s.image;
    hdr->img_num = s.image - 1;
    tool_set_context(s.name().c_str(), s.image);
    if (s.left() == 1)
        fail(s, msg_stray, s.at()[0], s.offset());
    try {
        read_header(s, hdr);
    } catch (const std::bad_alloc&) {
        tool_no_memory("the header of the image");
    }
    return 1;
}

int rle_out_colours(const rle_hdr* hdr) {
    return hdr->ncmap == 3 ? 3 : hdr->channel_count;
}

void rle_getraster(rle_hdr* hdr, rle_pixel* pixels) {
    input& s = input_of(hdr->in_file, hdr->file_name);
    try {
        decoder d(s, hdr, pixels);
        d.run();
    } catch (const std::bad_alloc&) {
        tool_no_memory("the rows of the image");
    }
}
