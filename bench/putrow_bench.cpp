// The RLE writer's rows alone: bytes of channel data per second, for photo-like rows
// (noise over smooth gradients, few runs), graphics-like rows (flat areas,
// long runs) and rows of a dithered gradient (touching runs of 3 to 40
// pixels), 6000 RGB pixels each, written to /dev/null. The rows come from the
// same generators as bench/run.sh's images.

#include "rleconv/rle.h"
#include "synth.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int width = 6000;
constexpr int sample_rows = 256;

// sample_rows rows of three planes each, taken evenly from an image.
struct row_set {
    std::vector<unsigned char> planes; // row r, channel c at (r * 3 + c) * width
    unsigned char* channel(int r, int c) { return &planes[(static_cast<std::size_t>(r) * 3 + c) * width]; }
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
                set.channel(r, c)[x] = static_cast<unsigned char>(row[static_cast<std::size_t>(x) * 3 + c]);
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
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    rlc_rle_writer* w = rlc_rle_writer_new();
    if (sink < 0 || !w || rlc_rle_writer_set_fd(w, sink, "/dev/null") != RLC_OK) {
        state.SkipWithError("cannot write to /dev/null");
        return;
    }
    rlc_rle_image image{};
    image.width = width;
    image.height = RLC_RLE_MAX_LENGTH;
    image.colours = 3;
    rlc_rle_writer_begin(w, &image);
    int r = 0, written = 0;
    for (auto _ : state) {
        if (written == RLC_RLE_MAX_LENGTH) { // the image is full: the next one starts
            rlc_rle_writer_end(w);
            rlc_rle_writer_begin(w, &image);
            written = 0;
        }
        const unsigned char* planes[3] = {set.channel(r, 0), set.channel(r, 1), set.channel(r, 2)};
        if (rlc_rle_writer_write_row(w, planes) != RLC_OK) {
            state.SkipWithError(rlc_rle_writer_message(w));
            break;
        }
        ++written;
        r = (r + 1) % sample_rows;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3 * width);
    rlc_rle_writer_free(w);
    close(sink);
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
