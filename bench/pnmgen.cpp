// Writes the benchmark's input images, deterministically: the same kind and
// scale always give the same bytes, on any machine (integer arithmetic and a
// fixed-seed generator only).
//
//   pnmgen KIND OUTFILE [SCALE]
//
// KIND is one of
//   photo     raw 8-bit PPM: noise over smooth gradients, few runs
//   graphics  raw 8-bit PPM: flat areas, rectangles, thin lines and text-like
//             strokes, long runs
//   gray16    raw 16-bit PGM (maxval 65535): noise over smooth gradients
//   plain     plain (text) 8-bit PPM: noise over smooth gradients
//   bitmap    raw PBM: a drawing of filled shapes, lines and text-like blocks
//   rgba      8-bit RGB_ALPHA PAM: photo-like colour under a mask of
//             soft-edged discs (opaque inside, clear outside, ramps between);
//             the same byte size as `photo`
//   tiny      raw 8-bit PPM of 1 x 1 pixel
// SCALE (default 1.0) multiplies both sides of the image: 1.0 gives the
// benchmark's sizes of at least 100 MB, a small value a quick smoke input.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "synth.h"

namespace {

using namespace synth;


struct writer {
    FILE* f;
    std::vector<unsigned char> buf;
    explicit writer(FILE* file) : f(file) { buf.reserve(1 << 20); }
    void put(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        buf.insert(buf.end(), b, b + n);
        if (buf.size() >= (1 << 20))
            flush();
    }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
            std::perror("pnmgen: write");
            std::exit(1);
        }
        buf.clear();
    }
};

int scaled(int side, double scale) {
    int v = static_cast<int>(side * scale);
    return std::clamp(v, 1, 32767);
}

std::string header(const char* magic, int w, int h, int maxval) {
    std::string s = std::string(magic) + "\n# rleconv benchmark input\n" + std::to_string(w) + " " +
                    std::to_string(h) + "\n";
    if (maxval > 0)
        s += std::to_string(maxval) + "\n";
    return s;
}

void write_photo(writer& out, double scale) {
    int w = scaled(6000, scale), h = scaled(6000, scale);
    out.put(header("P6", w, h, 255));
    std::vector<unsigned char> bytes;
    photo_rows(w, h, 3, 255, 7, [&](const std::vector<int>& row) {
        bytes.assign(row.begin(), row.end());
        out.put(bytes.data(), bytes.size());
    });
}

void write_gray16(writer& out, double scale) {
    int w = scaled(7500, scale), h = scaled(7500, scale);
    out.put(header("P5", w, h, 65535));
    std::vector<unsigned char> bytes;
    photo_rows(w, h, 1, 65535, 1200, [&](const std::vector<int>& row) {
        bytes.clear();
        for (int v : row) {
            bytes.push_back(static_cast<unsigned char>(v >> 8));
            bytes.push_back(static_cast<unsigned char>(v & 0xff));
        }
        out.put(bytes.data(), bytes.size());
    });
}

void write_plain(writer& out, double scale) {
    int w = scaled(3200, scale), h = scaled(3200, scale);
    out.put(header("P3", w, h, 255));
    std::string line;
    photo_rows(w, h, 3, 255, 7, [&](const std::vector<int>& row) {
        for (int v : row) {
            std::string word = std::to_string(v);
            if (!line.empty() && line.size() + 1 + word.size() > 70) {
                line += '\n';
                out.put(line);
                line.clear();
            }
            if (!line.empty())
                line += ' ';
            line += word;
        }
    });
    if (!line.empty()) {
        line += '\n';
        out.put(line);
    }
}

// floor(sqrt(n)), exact: the square root's rounding is corrected in integers.
std::int64_t isqrt(std::int64_t n) {
    auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// A disc's coverage of (x, y), 0..255: 255 inside, falling to 0 across the
// `soft` pixels inside its rim.
int disc(int x, int y, int cx, int cy, int radius, int soft) {
    std::int64_t dx = x - cx, dy = y - cy;
    std::int64_t d = isqrt(dx * dx + dy * dy);
    return static_cast<int>(std::clamp<std::int64_t>((radius - d) * 255 / soft, 0, 255));
}

void write_rgba(writer& out, double scale) {
    int w = scaled(6000, scale), h = scaled(4500, scale);
    std::string head = "P7\n# rleconv benchmark input\nWIDTH " + std::to_string(w) + "\nHEIGHT " +
                       std::to_string(h) + "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.put(head);
    // A large disc, a few smaller ones added beside it and a few cut out of it.
    struct shape {
        int cx, cy, radius, soft;
        bool hole;
    };
    rng r{0x72676261ULL};
    int side = std::min(w, h);
    std::vector<shape> shapes = {{w / 2, h / 2, side * 9 / 20, std::max(1, side / 60), false}};
    for (int i = 0; i < 10; ++i)
        shapes.push_back({r.below(w), r.below(h), r.between(side / 30 + 1, side / 8 + 1), r.between(1, side / 100 + 2),
                          i % 2 == 1});
    std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * 4);
    int y = 0;
    photo_rows(w, h, 3, 255, 7, [&](const std::vector<int>& row) {
        for (int x = 0; x < w; ++x) {
            int alpha = 0;
            for (const shape& s : shapes) {
                int cover = disc(x, y, s.cx, s.cy, s.radius, s.soft);
                alpha = s.hole ? alpha * (255 - cover) / 255 : std::max(alpha, cover);
            }
            unsigned char* p = &bytes[static_cast<std::size_t>(x) * 4];
            p[0] = static_cast<unsigned char>(row[static_cast<std::size_t>(x) * 3]);
            p[1] = static_cast<unsigned char>(row[static_cast<std::size_t>(x) * 3 + 1]);
            p[2] = static_cast<unsigned char>(row[static_cast<std::size_t>(x) * 3 + 2]);
            p[3] = static_cast<unsigned char>(alpha);
        }
        out.put(bytes.data(), bytes.size());
        ++y;
    });
}

void write_graphics(writer& out, double scale) {
    int w = scaled(6000, scale), h = scaled(6000, scale);
    canvas cv = draw_graphics(w, h, scale);
    out.put(header("P6", w, h, 255));
    out.put(cv.px.data(), cv.px.size());
}

void write_bitmap(writer& out, double scale) {
    int w = scaled(32000, scale), h = scaled(25000, scale);
    rng r{0x6269746d6170ULL};
    // Draw into one byte per pixel (1 = black), then pack.
    std::vector<unsigned char> ink(static_cast<std::size_t>(w) * h, 0);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w);
        y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
        for (int y = y0; y < y1; ++y)
            std::memset(&ink[static_cast<std::size_t>(y) * w + x0], 1, static_cast<std::size_t>(std::max(0, x1 - x0)));
    };
    int big = std::max(2, w / 8);
    for (int i = 0; i < 40; ++i) { // filled shapes
        int x = r.below(w), y = r.below(h);
        fill(x, y, x + r.between(1, big), y + r.between(1, big));
    }
    for (int i = 0; i < 3000; ++i) { // lines of a drawing
        int x = r.below(w), y = r.below(h), len = r.between(1, big), t = r.between(2, 8);
        if (r.below(2))
            fill(x, y, x + len, y + t);
        else
            fill(x, y, x + t, y + len);
    }
    int blocks = std::max(1, static_cast<int>(400 * scale * scale));
    for (int i = 0; i < blocks; ++i) { // captions: text-like strokes
        int x0 = r.below(w), y0 = r.below(h), bw = r.between(200, 2000), lines = r.between(1, 8);
        for (int l = 0; l < lines; ++l) {
            int y = y0 + l * 60;
            for (int x = x0; x < x0 + bw;) {
                int stroke = r.between(3, 8), gap = r.between(4, 30);
                fill(x, y + r.below(8), x + stroke, y + 36 + r.below(8));
                x += stroke + gap;
            }
        }
    }
    out.put(header("P4", w, h, 0));
    std::vector<unsigned char> packed(static_cast<std::size_t>(w + 7) / 8);
    for (int y = 0; y < h; ++y) {
        std::fill(packed.begin(), packed.end(), 0);
        const unsigned char* row = &ink[static_cast<std::size_t>(y) * w];
        for (int x = 0; x < w; ++x)
            packed[static_cast<std::size_t>(x >> 3)] |= static_cast<unsigned char>(row[x] << (7 - (x & 7)));
        out.put(packed.data(), packed.size());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: pnmgen photo|graphics|gray16|plain|bitmap|rgba|tiny OUTFILE [SCALE]\n");
        return 2;
    }
    std::string kind = argv[1];
    double scale = argc == 4 ? std::atof(argv[3]) : 1.0;
    if (!(scale > 0 && scale <= 6)) {
        std::fprintf(stderr, "pnmgen: bad scale %s\n", argv[3]);
        return 2;
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    writer out(f);
    if (kind == "photo")
        write_photo(out, scale);
    else if (kind == "graphics")
        write_graphics(out, scale);
    else if (kind == "gray16")
        write_gray16(out, scale);
    else if (kind == "plain")
        write_plain(out, scale);
    else if (kind == "bitmap")
        write_bitmap(out, scale);
    else if (kind == "rgba")
        write_rgba(out, scale);
    else if (kind == "tiny")
        out.put(header("P6", 1, 1, 255) + std::string("\x10\x20\x30", 3));
    else {
        std::fprintf(stderr, "pnmgen: unknown kind %s\n", kind.c_str());
        return 2;
    }
    out.flush();
    if (std::fclose(f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
