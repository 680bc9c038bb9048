// Deterministic synthetic images for the benchmarks: integer arithmetic and
// a fixed-seed generator only, so the same call gives the same pixels on
// every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace synth {

struct rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

inline int clamp_to(int v, int hi) {
    return std::clamp(v, 0, hi);
}

// A triangle wave of the given period and amplitude: a smooth, cheap bump.
inline int triangle(int t, int period, int amplitude) {
    int p = t % period;
    int half = period / 2;
    int d = p < half ? p : period - p;
    return d * amplitude / half;
}

// Smooth tone of channel c at (x, y), 0..maxval, before noise.
inline int gradient(int x, int y, int c, int w, int h, int maxval) {
    long long fx = static_cast<long long>(x) * maxval / w;
    long long fy = static_cast<long long>(y) * maxval / h;
    long long base;
    if (c == 0)
        base = (3 * fx + fy) / 5;
    else if (c == 1)
        base = (fx + 3 * fy) / 5;
    else
        base = (2 * (maxval - fx) + fy) / 4;
    base += triangle(x + 2 * y + 977 * c, 1531, maxval / 6);
    return static_cast<int>(base);
}

// Photo-like samples: gradient plus uniform noise of +-noise.
template <class Sink> void photo_rows(int w, int h, int channels, int maxval, int noise, Sink sink) {
    rng r{0x70686f746fULL + static_cast<std::uint64_t>(maxval)};
    std::vector<int> row(static_cast<std::size_t>(w) * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int n = static_cast<int>(r.next() % static_cast<std::uint64_t>(2 * noise + 1)) - noise;
                row[static_cast<std::size_t>(x) * channels + c] = clamp_to(gradient(x, y, c, w, h, maxval) + n, maxval);
            }
        sink(row);
    }
}

// An RGB canvas with rectangle fills, for the graphics-like image.
struct canvas {
    int w, h;
    std::vector<unsigned char> px;
    canvas(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height * 3) {}
    void fill(int x0, int y0, int x1, int y1, const unsigned char* rgb) {
        x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w);
        y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
        for (int y = y0; y < y1; ++y) {
            unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x0) * 3];
            for (int x = x0; x < x1; ++x, p += 3)
                std::memcpy(p, rgb, 3);
        }
    }
};

// The graphics-like image: flat panels, colour-ramp banners (no runs), thin
// lines and blocks of text-like strokes. `scale` thins the strokes out with
// the area, so that a small image looks like a crop of a large one.
inline canvas draw_graphics(int w, int h, double scale) {
    rng r{0x6772617068ULL};
    canvas cv(w, h);
    unsigned char palette[16][3];
    for (auto& c : palette)
        for (auto& v : c)
            v = static_cast<unsigned char>(r.below(256));
    cv.fill(0, 0, w, h, palette[0]);
    int big = std::max(2, w / 5);
    for (int i = 0; i < 300; ++i) { // panels and shapes
        int x = r.below(w), y = r.below(h);
        cv.fill(x, y, x + r.between(1, big), y + r.between(1, big), palette[r.below(16)]);
    }
    for (int i = 0; i < 40; ++i) { // banners with a horizontal colour ramp: no runs
        int x = r.below(w), y = r.below(h), bw = r.between(1, big), bh = r.between(1, w / 60 + 1);
        for (int k = 0; k < bw; ++k) {
            unsigned char c[3] = {static_cast<unsigned char>(k * 7), static_cast<unsigned char>(k * 3),
                                  static_cast<unsigned char>(255 - k * 5)};
            cv.fill(x + k, y, x + k + 1, y + bh, c);
        }
    }
    for (int i = 0; i < 1500; ++i) { // thin lines
        int x = r.below(w), y = r.below(h), len = r.between(1, big), t = r.between(1, 3);
        if (r.below(2))
            cv.fill(x, y, x + len, y + t, palette[r.below(16)]);
        else
            cv.fill(x, y, x + t, y + len, palette[r.below(16)]);
    }
    int blocks = std::max(1, static_cast<int>(300 * scale * scale));
    for (int i = 0; i < blocks; ++i) { // text-like blocks: short strokes
        int x0 = r.below(w), y0 = r.below(h), bw = r.between(40, 400), lines = r.between(1, 5);
        const unsigned char* ink = palette[r.below(16)];
        for (int l = 0; l < lines; ++l) {
            int y = y0 + l * 18;
            for (int x = x0; x < x0 + bw;) {
                int stroke = r.between(1, 3), gap = r.between(2, 9);
                cv.fill(x, y + r.below(4), x + stroke, y + 10 + r.below(4), ink);
                x += stroke + gap;
            }
        }
    }
    return cv;
}

// floor(sqrt(v)), exactly: the double estimate is corrected in integers,
// so the result does not depend on the platform's floating point.
inline std::uint64_t isqrt(std::uint64_t v) {
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r > 0 && r * r > v)
        --r;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// A rendered background: per channel, rings around a centre outside the
// image, quantised to 8 bits and folded back at 0 and 255. Each channel has
// its own centre and slope, so runs fall at different places in each
// channel, drift from row to row, and grow from 2 or 3 pixels where the
// rings cross a row steeply to dozens where they turn; most are 2 to 12
// pixels long. No noise: the steps are those of a clean 8-bit gradient.
template <class Sink> void gradient_rows(int w, int h, Sink sink) {
    struct ring {
        long long cx, cy;
        long long per_pixel; // value steps per pixel of distance, in 1/65536
        long long offset;
    };
    const ring rings[3] = {{w * 3 / 10, -h * 4 / 5, 39322, 40}, // 0.6 a pixel
                           {w * 3 / 4, h * 8 / 5, 26214, 170},  // 0.4
                           {-w * 3 / 20, h / 5, 19661, 90}};    // 0.3
    std::vector<int> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < 3; ++c) {
            const ring& g = rings[c];
            long long dy = y - g.cy;
            for (int x = 0; x < w; ++x) {
                long long dx = x - g.cx;
                // distance in 1/256 pixel, then value steps
                auto d = static_cast<long long>(isqrt(static_cast<std::uint64_t>(dx * dx + dy * dy) << 16));
                long long v = ((d * g.per_pixel) >> 24) + g.offset;
                int t = static_cast<int>(v % 510);
                row[static_cast<std::size_t>(x) * 3 + c] = t < 256 ? t : 509 - t;
            }
        }
        sink(row);
    }
}

// A smooth gradient dithered to 8 bits, as renderers and wallpapers hide
// the banding of 8-bit gradients: per channel, rings around a centre
// outside the image at about 0.01 to 0.02 steps a pixel, folded back at 0
// and 255, kept in 1/65536 steps and quantised by error diffusion. The
// error goes mostly to the row below (weights 1 right, 17 below left, 32
// below, 14 below right, of 64), which draws the dither into short
// horizontal runs: by share of pixels about 2.5 % in runs of 1, 5 % of 2,
// 6 % each of 3, 4 and 5, 14 % of 6 to 8, 25 % of 9 to 19 and 37 % longer.
template <class Sink> void dithered_rows(int w, int h, Sink sink) {
    struct ring {
        long long cx, cy;
        long long per_pixel; // steps per pixel of distance, in 1/65536
        long long offset;    // steps
    };
    const ring rings[3] = {
        {w * 3 / 10, -h * 4 / 5, 900, 30}, {w * 3 / 4, h * 8 / 5, 1300, 120}, {-w * 3 / 20, h / 5, 700, 70}};
    constexpr long long one = 1 << 16, fold = 510 * one;
    // Error carried into this row and the next, per channel, with a pixel of
    // margin on each side.
    std::vector<long long> here[3], below[3];
    for (int c = 0; c < 3; ++c) {
        here[c].assign(static_cast<std::size_t>(w) + 2, 0);
        below[c].assign(static_cast<std::size_t>(w) + 2, 0);
    }
    std::vector<int> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int c = 0; c < 3; ++c) {
            const ring& g = rings[c];
            std::vector<long long>& err = here[c];
            std::vector<long long>& next = below[c];
            std::fill(next.begin(), next.end(), 0);
            const long long dy = y - g.cy;
            for (int x = 0; x < w; ++x) {
                const long long dx = x - g.cx;
                // distance in 1/256 pixel, then steps in 1/65536, folded
                const auto d = static_cast<long long>(isqrt(static_cast<std::uint64_t>(dx * dx + dy * dy) << 16));
                long long smooth = ((d * g.per_pixel) >> 8) + g.offset * one;
                smooth %= fold;
                if (smooth > 255 * one)
                    smooth = fold - smooth;
                const long long v = smooth + err[static_cast<std::size_t>(x) + 1];
                const long long q = std::clamp<long long>((v + one / 2) >> 16, 0, 255);
                const long long e = v - q * one;
                const long long right = e / 64, below_left = e * 17 / 64, straight = e * 32 / 64;
                err[static_cast<std::size_t>(x) + 2] += right;
                next[static_cast<std::size_t>(x)] += below_left;
                next[static_cast<std::size_t>(x) + 1] += straight;
                next[static_cast<std::size_t>(x) + 2] += e - right - below_left - straight;
                row[static_cast<std::size_t>(x) * 3 + c] = static_cast<int>(q);
            }
            std::swap(err, next);
        }
        sink(row);
    }
}

// A photograph with large flat areas: photo-like texture (gradient and
// noise) lifted into a blown-out sky at the top, where every sample clips at
// 255, and pushed into a dark backdrop that clips at 0 around a textured
// subject; the edges between them are soft, so clipping starts pixel by
// pixel there as it does in a real photograph.
template <class Sink> void flat_photo_rows(int w, int h, Sink sink) {
    rng r{0x666c6174ULL};
    const long long sx = w * 11 / 20, sy = h * 17 / 25; // the subject, an ellipse
    const long long rx = w / 4, ry = h * 3 / 10;
    std::vector<int> row(static_cast<std::size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int skyline = h * 3 / 10 + triangle(x + 700, 2400, h / 8) - h / 16;
            int lift = 0;
            if (y < skyline) {
                lift = std::min(300, (skyline - y) * 2);
            } else {
                long long dx = x - sx, dy = y - sy;
                // (dx/rx)^2 + (dy/ry)^2 - 1, in 1/1024
                long long e = (dx * dx * 1024) / (rx * rx) + (dy * dy * 1024) / (ry * ry) - 1024;
                if (e > 0)
                    lift = -static_cast<int>(std::min<long long>(300, e / 2));
            }
            for (int c = 0; c < 3; ++c) {
                int n = r.below(15) - 7;
                row[static_cast<std::size_t>(x) * 3 + c] = clamp_to(gradient(x, y, c, w, h, 255) + n + lift, 255);
            }
        }
        sink(row);
    }
}

} // namespace synth
