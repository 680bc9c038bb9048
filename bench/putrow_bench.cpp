// rle_putrow alone: bytes of channel data per second, for photo-like rows
// (noise over smooth gradients, few runs), graphics-like rows (flat areas,
// long runs) and rows of a dithered gradient (touching runs of 3 to 40
// pixels), 6000 RGB pixels each, written to /dev/null. The rows come from the
// same generators as bench/run.sh's images.

#include "rle.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int width = 6000;
constexpr int sample_rows = 256;

// sample_rows rows of three planes each, taken evenly from an image.
struct row_set {
    std::vector<rle_pixel> planes; // row r, channel c at (r * 3 + c) * width
    rle_pixel* channel(int r, int c) { return &planes[(static_cast<std::size_t>(r) * 3 + c) * width]; }
};

// The first sample_rows rows that `rows(sink)` hands to the sink, samples
// interleaved, split into planes.
template <class Rows> row_set split_rows(Rows rows) {
    row_set set;
    set.planes.resize(static_cast<std::size_t>(sample_rows) * 3 * width);
    int r = 0;
    rows([&](const std::vector<int>& row) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                set.channel(r, c)[x] = static_cast<rle_pixel>(row[static_cast<std::size_t>(x) * 3 + c]);
        ++r;
    });
    return set;
}

row_set photo_rows() {
    return split_rows([](auto sink) { synth::photo_rows(width, sample_rows, 3, 255, 7, sink); });
}

row_set dithered_rows() {
    return split_rows([](auto sink) { synth::dithered_rows(width, sample_rows, sink); });
}

row_set graphics_rows() {
    const int height = 6000;
    synth::canvas cv = synth::draw_graphics(width, height, 1.0);
    row_set set;
    set.planes.resize(static_cast<std::size_t>(sample_rows) * 3 * width);
    for (int r = 0; r < sample_rows; ++r) {
        const unsigned char* src = &cv.px[static_cast<std::size_t>(r * (height / sample_rows)) * width * 3];
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                set.channel(r, c)[x] = src[x * 3 + c];
    }
    return set;
}

void put_rows(benchmark::State& state, row_set& set) {
    FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    rle_hdr hdr;
    rle_hdr_init(&hdr);
    rle_names(&hdr, "putrow_bench", "/dev/null", 0);
    hdr.out_file = sink;
    hdr.channel_count = 3;
    hdr.channel_bits.set(0).set(1).set(2);
    hdr.x_max = width - 1;
    hdr.y_max = RLE_MAX_LENGTH - 1;
    rle_put_setup(&hdr);
    std::vector<rle_pixel*> rows(static_cast<std::size_t>(sample_rows) * 3);
    for (int r = 0; r < sample_rows; ++r)
        for (int c = 0; c < 3; ++c)
            rows[static_cast<std::size_t>(r) * 3 + c] = set.channel(r, c);
    int r = 0, written = 0;
    for (auto _ : state) {
        if (written == RLE_MAX_LENGTH) { // the image is full: the next one starts
            rle_puteof(&hdr);
            rle_put_setup(&hdr);
            written = 0;
        }
        rle_putrow(&rows[static_cast<std::size_t>(r) * 3], width, &hdr);
        ++written;
        r = (r + 1) % sample_rows;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * width);
    std::fclose(sink);
}

void photo_like(benchmark::State& state) {
    static row_set set = photo_rows();
    put_rows(state, set);
}

void dithered(benchmark::State& state) {
    static row_set set = dithered_rows();
    put_rows(state, set);
}

void graphics_like(benchmark::State& state) {
    static row_set set = graphics_rows();
    put_rows(state, set);
}

} // namespace

BENCHMARK(photo_like)->Name("rle_putrow/photo_like/6000x3");
BENCHMARK(graphics_like)->Name("rle_putrow/graphics_like/6000x3");
BENCHMARK(dithered)->Name("rle_putrow/dithered/6000x3");

BENCHMARK_MAIN();
