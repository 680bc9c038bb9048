// Fuzz target: the round trip. The fuzzer's bytes describe one to three
// images (size, origin, colour channels, alpha, background, which channels
// and how much of each row and how many rows are written, a comment, and
// the pixel values); the RLE writer writes them to memory, and the reader
// must give back exactly those pixels, with the background (or 0, and 0 for
// alpha) wherever the writer wrote nothing. Every channel row is also
// encoded on its own into a buffer of exactly rle_encode_bound(n) bytes.
#include "fuzz_support.h"
#include "rle.h"
#include "rle_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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
    std::vector<int> channels; // those written, -1 for alpha
    int rows;                  // rows written, from the bottom
    std::vector<int> row_length;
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
    p.width = 1 + static_cast<int>(in.word() % RLE_MAX_LENGTH);
    p.height =
        1 + static_cast<int>(in.word() % static_cast<unsigned>(std::clamp(max_pixels / p.width, 1, RLE_MAX_LENGTH)));
    p.xpos = static_cast<std::int16_t>(in.word());
    p.ypos = static_cast<std::int16_t>(in.word());
    for (int c = 0; c < p.colours; ++c)
        p.bg.push_back(static_cast<int>(in.byte()));
    const unsigned chosen = partial ? in.byte() : 0xff;
    for (int c = p.alpha ? -1 : 0; c < p.colours; ++c)
        if (chosen & (1u << (c + 1)))
            p.channels.push_back(c);
    p.rows = partial ? static_cast<int>(in.word() % static_cast<unsigned>(p.height + 1)) : p.height;
    for (int r = 0; r < p.rows; ++r)
        p.row_length.push_back(
            partial && (in.byte() & 1) ? 1 + static_cast<int>(in.word() % static_cast<unsigned>(p.width)) : p.width);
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

// Each channel row on its own: never more than the bound.
void check_bound(const std::uint8_t* row, int n) {
    std::vector<unsigned char> out(rle_encode_bound(n));
    static rle_encoder* const encoder = rle_encoder_new();
    const std::size_t used = rle_encode_channel(encoder, row, n, out.data());
    if (used > out.size())
        fuzz_fail("a row of %d pixels took %zu bytes, the bound is %zu", n, used, out.size());
}

void write_image(rle_hdr& w, const image_plan& p) {
    w.x_min = p.xpos;
    w.x_max = p.xpos + p.width - 1;
    w.y_min = p.ypos;
    w.y_max = p.ypos + p.height - 1;
    w.channel_count = p.colours;
    w.alpha = p.alpha ? 1 : 0;
    w.background = p.background;
    w.bg_color = p.bg;
    w.channel_bits.reset();
    for (int c : p.channels)
        w.channel_bits.set(static_cast<std::size_t>(c & 0xff));
    w.comments.clear();
    if (!p.comment.empty())
        w.comments.push_back(p.comment);
    rle_put_setup(&w);
    std::vector<rle_pixel*> slots(static_cast<std::size_t>(p.colours) + 1);
    for (int r = 0; r < p.rows; ++r) {
        const std::size_t from = static_cast<std::size_t>(r) * static_cast<std::size_t>(p.width);
        for (int c = p.alpha ? -1 : 0; c < p.colours; ++c)
            slots[static_cast<std::size_t>(c + 1)] = const_cast<rle_pixel*>(p.planes[plane_index(p, c)].data() + from);
        for (int c : p.channels)
            check_bound(slots[static_cast<std::size_t>(c + 1)], p.row_length[static_cast<std::size_t>(r)]);
        rle_putrow(slots.data() + 1, p.row_length[static_cast<std::size_t>(r)], &w);
    }
    rle_puteof(&w);
}

// The value a reader must find at (x, row from the bottom) of a channel
// that the writer was or was not told to write.
NO_COVERAGE std::uint8_t expected(const image_plan& p, int channel, bool channel_written, int x, int row) {
    const bool written = channel_written && row < p.rows && x < p.row_length[static_cast<std::size_t>(row)];
    if (written)
        return p.planes[plane_index(p, channel)][static_cast<std::size_t>(row) * p.width + x];
    if (channel < 0 || p.background == 0)
        return 0;
    return static_cast<std::uint8_t>(p.bg[static_cast<std::size_t>(channel)]);
}

NO_COVERAGE void read_back(rle_hdr& h, const image_plan& p, std::size_t image) {
    if (!rle_get_setup(&h))
        fuzz_fail("image %zu is missing", image + 1);
    if (h.x_min != p.xpos || h.y_min != p.ypos || h.x_max - h.x_min + 1 != p.width ||
        h.y_max - h.y_min + 1 != p.height || h.channel_count != p.colours || (h.alpha != 0) != p.alpha ||
        h.background != p.background || (p.background && h.bg_color != p.bg))
        fuzz_fail("image %zu: the header read back differs", image + 1);
    if (h.comments != (p.comment.empty() ? std::vector<std::string>{} : std::vector<std::string>{p.comment}))
        fuzz_fail("image %zu: the comments read back differ", image + 1);
    const std::size_t depth = p.planes.size();
    std::vector<rle_pixel> pixels(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * depth, 0);
    rle_getraster(&h, pixels.data());
    for (int c = p.alpha ? -1 : 0; c < p.colours; ++c) {
        const bool written = std::find(p.channels.begin(), p.channels.end(), c) != p.channels.end();
        for (int row = 0; row < p.height; ++row)
            for (int x = 0; x < p.width; ++x) {
                const std::size_t at =
                    static_cast<std::size_t>(p.height - 1 - row) * static_cast<std::size_t>(p.width) +
                    static_cast<std::size_t>(x);
                const std::uint8_t got = pixels[at * depth + plane_index(p, c)];
                const std::uint8_t want = expected(p, c, written, x, row);
                if (got != want)
                    fuzz_fail("image %zu, channel %d, x %d, row %d from the bottom: %u, written %u", image + 1, c, x,
                              row, got, want);
            }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_throwing_exit_handlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bytes_in in{data, size};
    std::vector<image_plan> plans(1 + in.byte() % 3);
    for (image_plan& p : plans)
        p = plan_image(in);

    char* buffer = nullptr;
    std::size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out)
        fuzz_fail("open_memstream failed");
    stderr_capture err;
    try {
        rle_hdr w = *rle_hdr_init(nullptr);
        w.out_file = out;
        w.file_name = "output";
        for (const image_plan& p : plans)
            write_image(w, p);
        std::fclose(out);

        FILE* f = fmemopen(buffer, length, "rb");
        if (!f)
            fuzz_fail("fmemopen failed");
        rle_hdr h = *rle_hdr_init(nullptr);
        h.in_file = f;
        h.file_name = "input";
        for (std::size_t i = 0; i < plans.size(); ++i)
            read_back(h, plans[i], i);
        if (rle_get_setup(&h))
            fuzz_fail("an image after the last one written");
        rle_close_r(f);
    } catch (const fuzz_exit&) {
        fuzz_fail("a fault in a round trip of valid images: %s", err.finish().c_str());
    }
    std::free(buffer);
    return 0;
}
