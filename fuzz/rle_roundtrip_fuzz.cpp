// Fuzz target: the round trip through the writer and reader objects
// (rleconv/rle.h). The fuzzer's bytes describe one to three images (size,
// origin, colour channels, alpha, background, which channels and how many
// rows are written, whether a row goes in as planes or interleaved, a
// comment, and the pixel values); the RLE writer writes them to memory, and
// the reader must give back exactly those pixels, with the background (or
// 0, and 0 for alpha) wherever the writer wrote nothing. The writer's output
// must be as long as its parts at their fewest bytes: the header, one
// SkipLines between rows, and each channel of each row in exactly the bytes
// the row encoder writes for it, which the encoder target holds to the
// optimum; each such encoding is made into a buffer of exactly
// rlc_encoder_bound(n) bytes, so that the sanitizer sees a write past it.
// The vector levels of writer and reader, and the reader's row order, are
// drawn from a hash of the input. The heap check holds the objects to
// giving back every block.
#include "fuzz_support.h"
#include "rleconv/encoder.h"
#include "rleconv/rle.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Harness policy: images stay small enough to run fast (though a row may
// be as wide as the format allows).
constexpr int max_pixels = 1 << 14;

// The harness's own loops over pixels carry no coverage feedback: it would
// only slow the fuzzer and tell it nothing about the code under test.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

// The fuzzer's bytes, taken in order; zeros once they run out.
struct bytes_in {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    unsigned byte() { return pos < size ? data[pos++] : 0; }
    unsigned word() { return byte() | byte() << 8; }
};

// Pixel values: a byte below 0xc0 is a value, any other repeats the next
// value up to 64 times, so that the fuzzer can make runs as easily as noise.
struct value_source {
    bytes_in& in;
    unsigned value = 0, repeat = 0;
    NO_COVERAGE std::uint8_t next() {
        if (repeat == 0) {
            const unsigned b = in.byte();
            if (b < 0xc0) {
                value = b;
                repeat = 1;
            } else {
                value = in.byte();
                repeat = b - 0xbf;
            }
        }
        --repeat;
        return static_cast<std::uint8_t>(value);
    }
};

// One image as the writer is told it, and what a reader must see.
struct image_plan {
    int xpos, ypos, width, height, colours;
    bool alpha;
    int background; // 0 none, 1 stored, 2 stored with clear-first
    std::vector<int> bg;
    std::vector<int> channels;     // those written, -1 for alpha
    int rows;                      // rows written, from the bottom
    std::vector<bool> interleaved; // row by row: through write_row_interleaved (every channel written)
    std::string comment;
    // Channel c (colours 0.., alpha last) as written, bottom row first.
    std::vector<std::vector<std::uint8_t>> planes;
};

NO_COVERAGE image_plan plan_image(bytes_in& in) {
    image_plan p;
    const unsigned shape = in.byte();
    p.colours = shape & 1 ? 3 : 1;
    p.alpha = shape & 2;
    p.background = (shape >> 2) % 3;
    const bool partial = shape & 0x10;
    p.width = 1 + static_cast<int>(in.word() % RLC_RLE_MAX_LENGTH);
    p.height = 1 + static_cast<int>(in.word() %
                                    static_cast<unsigned>(std::clamp(max_pixels / p.width, 1, RLC_RLE_MAX_LENGTH)));
    p.xpos = static_cast<std::int16_t>(in.word());
    p.ypos = static_cast<std::int16_t>(in.word());
    for (int c = 0; c < p.colours; ++c)
        p.bg.push_back(static_cast<int>(in.byte()));
    const unsigned chosen = partial ? in.byte() : 0xff;
    for (int c = p.alpha ? -1 : 0; c < p.colours; ++c)
        if (chosen & (1u << (c + 1)))
            p.channels.push_back(c);
    const bool every_channel = p.channels.size() == static_cast<std::size_t>(p.colours + (p.alpha ? 1 : 0));
    p.rows = partial ? static_cast<int>(in.word() % static_cast<unsigned>(p.height + 1)) : p.height;
    for (int r = 0; r < p.rows; ++r)
        p.interleaved.push_back(partial && (in.byte() & 1) && every_channel);
    if (shape & 0x20)
        for (unsigned n = in.byte() % 8; n > 0; --n)
            p.comment += static_cast<char>(in.byte() | 1);
    const std::size_t plane = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
    value_source values{in};
    p.planes.assign(static_cast<std::size_t>(p.colours + (p.alpha ? 1 : 0)), std::vector<std::uint8_t>(plane));
    for (auto& pl : p.planes)
        for (auto& v : pl)
            v = values.next();
    return p;
}

std::size_t plane_index(const image_plan& p, int channel) {
    return static_cast<std::size_t>(channel < 0 ? p.colours : channel);
}

struct writer_free {
    void operator()(rlc_rle_writer* w) const { rlc_rle_writer_free(w); }
};
struct reader_free {
    void operator()(rlc_rle_reader* r) const { rlc_rle_reader_free(r); }
};
struct encoder_free {
    void operator()(rlc_encoder* e) const { rlc_encoder_free(e); }
};

// One channel of one row on its own, into exactly the bound: the bytes it
// takes, which the writer must take for it too.
std::size_t encoded_bytes(rlc_encoder* e, const std::uint8_t* row, int n) {
    std::vector<unsigned char> out(rlc_encoder_bound(n));
    const std::size_t used = rlc_encode_row(e, row, n, out.data());
    if (used == 0 || used > out.size())
        fuzz_fail("a row of %d pixels took %zu bytes, the bound is %zu", n, used, out.size());
    return used;
}

// The header's bytes: the fixed part, the background block, the comments.
std::size_t header_bytes(const image_plan& p) {
    std::size_t n = 15 + (p.background == 0 ? 1 : static_cast<std::size_t>(p.colours | 1));
    if (!p.comment.empty()) {
        const std::size_t length = p.comment.size() + 1;
        n += 2 + length + (length & 1);
    }
    return n;
}

void check(rlc_rle_writer* w, rlc_status status, const char* what, std::size_t image) {
    if (status != RLC_OK)
        fuzz_fail("image %zu: %s refused (%d): %s", image + 1, what, status, rlc_rle_writer_message(w));
}

// Writes the image; returns the bytes it must take.
std::size_t write_image(rlc_rle_writer* w, rlc_encoder* e, const image_plan& p, std::size_t image) {
    rlc_rle_image h{};
    h.width = p.width;
    h.height = p.height;
    h.xpos = p.xpos;
    h.ypos = p.ypos;
    h.colours = p.colours;
    h.alpha = p.alpha ? 1 : 0;
    h.background = p.background;
    for (int c = 0; c < p.colours; ++c)
        h.background_values[c] = static_cast<unsigned char>(p.bg[static_cast<std::size_t>(c)]);
    const char* comments[1] = {p.comment.c_str()};
    h.comment_count = p.comment.empty() ? 0 : 1;
    h.comments = comments;
    check(w, rlc_rle_writer_begin(w, &h), "the header", image);
    std::size_t bytes = header_bytes(p) + 2; // and the EndOfImage
    const std::size_t depth = p.planes.size();
    const auto width = static_cast<std::size_t>(p.width);
    std::vector<const unsigned char*> planes(depth);
    std::vector<unsigned char> pixels;
    for (int r = 0; r < p.rows; ++r) {
        const std::size_t from = static_cast<std::size_t>(r) * width;
        std::fill(planes.begin(), planes.end(), nullptr);
        for (int c : p.channels) {
            const unsigned char* row = p.planes[plane_index(p, c)].data() + from;
            planes[plane_index(p, c)] = row;
            bytes += 2 + encoded_bytes(e, row, p.width);
        }
        bytes += r > 0 ? 2 : 0;
        if (p.interleaved[static_cast<std::size_t>(r)]) {
            pixels.resize(width * depth);
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < depth; ++c)
                    pixels[x * depth + c] = planes[c][x];
            check(w, rlc_rle_writer_write_row_interleaved(w, pixels.data()), "an interleaved row", image);
        } else {
            check(w, rlc_rle_writer_write_row(w, planes.data()), "a row", image);
        }
    }
    check(w, rlc_rle_writer_end(w), "the end", image);
    return bytes;
}

// The value a reader must find at (x, row from the bottom) of a channel
// that the writer was or was not told to write.
NO_COVERAGE std::uint8_t expected(const image_plan& p, int channel, bool channel_written, int x, int row) {
    if (channel_written && row < p.rows)
        return p.planes[plane_index(p, channel)][static_cast<std::size_t>(row) * p.width + x];
    if (channel < 0 || p.background == 0)
        return 0;
    return static_cast<std::uint8_t>(p.bg[static_cast<std::size_t>(channel)]);
}

NO_COVERAGE void read_back(rlc_rle_reader* r, const image_plan& p, std::size_t image, bool bottom_first) {
    rlc_rle_image h{};
    if (rlc_rle_reader_next(r, &h) != RLC_OK)
        fuzz_fail("image %zu is missing: %s", image + 1, rlc_rle_reader_message(r));
    bool same_background = true;
    for (int c = 0; c < p.colours && p.background; ++c)
        same_background = same_background && h.background_values[c] == p.bg[static_cast<std::size_t>(c)];
    if (h.xpos != p.xpos || h.ypos != p.ypos || h.width != p.width || h.height != p.height || h.colours != p.colours ||
        (h.alpha != 0) != p.alpha || h.background != p.background || !same_background || h.ncmap != 0 || h.cmaplen != 0)
        fuzz_fail("image %zu: the header read back differs", image + 1);
    const char* text = nullptr;
    const std::size_t n = rlc_rle_reader_comment(r, 0, &text);
    if (h.comment_count != (p.comment.empty() ? 0u : 1u) || (!p.comment.empty() && (!text || text != p.comment)) ||
        (p.comment.empty() && n != 0))
        fuzz_fail("image %zu: the comments read back differ", image + 1);
    const std::size_t depth = p.planes.size();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * depth,
                                      0xa5);
    if (rlc_rle_reader_read_image(r, pixels.data(), 0, RLC_PIXELS_NATIVE, bottom_first ? RLC_READ_BOTTOM_FIRST : 0) !=
        RLC_OK)
        fuzz_fail("image %zu does not read back: %s", image + 1, rlc_rle_reader_message(r));
    for (int c = p.alpha ? -1 : 0; c < p.colours; ++c) {
        const bool written = std::find(p.channels.begin(), p.channels.end(), c) != p.channels.end();
        for (int row = 0; row < p.height; ++row)
            for (int x = 0; x < p.width; ++x) {
                const std::size_t y = static_cast<std::size_t>(bottom_first ? row : p.height - 1 - row);
                const std::size_t at = y * static_cast<std::size_t>(p.width) + static_cast<std::size_t>(x);
                const std::uint8_t got = pixels[at * depth + plane_index(p, c)];
                const std::uint8_t want = expected(p, c, written, x, row);
                if (got != want)
                    fuzz_fail("image %zu, channel %d, x %d, row %d from the bottom: %u, written %u", image + 1, c, x,
                              row, got, want);
            }
    }
}

rlc_vector_level level_of(std::uint64_t d) {
    return static_cast<rlc_vector_level>(d % (static_cast<unsigned>(rlc_machine_vector_level()) + 1));
}

void round_trip(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t hash = input_hash(data, size);
    bytes_in in{data, size};
    std::vector<image_plan> plans(1 + in.byte() % 3);
    for (image_plan& p : plans)
        p = plan_image(in);

    std::unique_ptr<rlc_rle_writer, writer_free> w(rlc_rle_writer_new());
    std::unique_ptr<rlc_encoder, encoder_free> e(rlc_encoder_new());
    if (!w || !e || rlc_rle_writer_set_memory(w.get(), "output") != RLC_OK ||
        rlc_rle_writer_set_vector_level(w.get(), level_of(draw(hash, 1))) != RLC_OK ||
        rlc_encoder_set_vector_level(e.get(), level_of(draw(hash, 1))) != RLC_OK)
        fuzz_fail("no writer");
    stderr_capture err;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < plans.size(); ++i)
        bytes += write_image(w.get(), e.get(), plans[i], i);
    std::size_t length = 0;
    const unsigned char* out = rlc_rle_writer_memory(w.get(), &length);
    if (length != bytes || rlc_rle_writer_complete_bytes(w.get()) != bytes)
        fuzz_fail("the writer wrote %zu bytes (%llu complete), its parts take %zu", length,
                  rlc_rle_writer_complete_bytes(w.get()), bytes);

    std::unique_ptr<rlc_rle_reader, reader_free> r(rlc_rle_reader_new());
    if (!r || rlc_rle_reader_set_memory(r.get(), out, length, "input") != RLC_OK ||
        rlc_rle_reader_set_vector_level(r.get(), level_of(draw(hash, 2))) != RLC_OK)
        fuzz_fail("no reader");
    const bool bottom_first = draw(hash, 3) & 1;
    for (std::size_t i = 0; i < plans.size(); ++i)
        read_back(r.get(), plans[i], i, bottom_first);
    rlc_rle_image h{};
    if (rlc_rle_reader_next(r.get(), &h) != RLC_END)
        fuzz_fail("an image after the last one written: %s", rlc_rle_reader_message(r.get()));
    const std::string printed = err.finish();
    if (!printed.empty())
        fuzz_fail("the writer or the reader wrote to standard error: %s", printed.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    with_heap_checked("a round trip", [&] { round_trip(data, size); });
    return 0;
}
