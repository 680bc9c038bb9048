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
//   gradient  raw 8-bit PPM: a clean rendered colour gradient, runs of about
//             3 to 13 pixels that drift between channels
//   flatphoto raw 8-bit PPM: photo-like texture with a blown-out sky and a
//             dark backdrop (large areas clipped at 255 and 0)
//   textpage  raw PBM: a scanned page of text in two columns, with rules,
//             ragged stroke edges and specks
//   dithered  raw 8-bit PPM: a smooth colour gradient dithered to 8 bits by
//             error diffusion, runs mostly of 3 to 40 pixels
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
    std::string s =
        std::string(magic) + "\n# rleconv benchmark input\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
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
    std::string head = "P7\n# rleconv benchmark input\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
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
        shapes.push_back(
            {r.below(w), r.below(h), r.between(side / 30 + 1, side / 8 + 1), r.between(1, side / 100 + 2), i % 2 == 1});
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

// One byte per pixel (1 = black), packed into PBM rows on output.
struct ink_page {
    int w, h;
    std::vector<unsigned char> ink;
    ink_page(int width, int height) : w(width), h(height), ink(static_cast<std::size_t>(width) * height, 0) {}
    void span(int y, int x0, int x1) {
        if (y < 0 || y >= h)
            return;
        x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w);
        if (x1 > x0)
            std::memset(&ink[static_cast<std::size_t>(y) * w + x0], 1, static_cast<std::size_t>(x1 - x0));
    }
    void put(writer& out) const {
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
};

void write_bitmap(writer& out, double scale) {
    int w = scaled(32000, scale), h = scaled(25000, scale);
    rng r{0x6269746d6170ULL};
    ink_page page(w, h);
    auto fill = [&](int x0, int y0, int x1, int y1) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            page.span(y, x0, x1);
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
    page.put(out);
}

// A raw 8-bit PPM of w x h pixels whose rows `rows(w, h, sink)` hands to
// the sink, samples interleaved.
template <class Rows> void write_rgb_rows(writer& out, int w, int h, Rows rows) {
    out.put(header("P6", w, h, 255));
    std::vector<unsigned char> bytes;
    rows(w, h, [&](const std::vector<int>& row) {
        bytes.assign(row.begin(), row.end());
        out.put(bytes.data(), bytes.size());
    });
}

void write_gradient(writer& out, double scale) {
    write_rgb_rows(out, scaled(8192, scale), scaled(4608, scale),
                   [](int w, int h, auto sink) { gradient_rows(w, h, sink); });
}

void write_dithered(writer& out, double scale) {
    write_rgb_rows(out, scaled(8192, scale), scaled(4608, scale),
                   [](int w, int h, auto sink) { dithered_rows(w, h, sink); });
}

void write_flat_photo(writer& out, double scale) {
    write_rgb_rows(out, scaled(6000, scale), scaled(6000, scale),
                   [](int w, int h, auto sink) { flat_photo_rows(w, h, sink); });
}

// A scanned page: two columns of text lines made of glyph-like strokes
// whose edges wander by a pixel from row to row, rules between sections and
// between the columns, and specks of scanner dust.
void write_textpage(writer& out, double scale) {
    int w = scaled(32000, scale), h = scaled(25000, scale);
    ink_page page(w, h);
    rng r{0x74657874ULL};
    auto edge = [&] { return r.below(10) < 3 ? r.between(-1, 1) : 0; };
    // A stroke from (x0, y0) to (x1, y1) rows exclusive; its left edge moves
    // by `slant` pixels over its height.
    auto stroke = [&](int x0, int y0, int x1, int y1, int slant) {
        for (int y = y0; y < y1; ++y) {
            int shift = y1 > y0 ? slant * (y - y0) / (y1 - y0) : 0;
            page.span(y, x0 + shift + edge(), x1 + shift + edge());
        }
    };
    int margin = std::max(1, w / 20), gutter = std::max(1, w / 27);
    int column = std::max(1, (w - 2 * margin - gutter) / 2);
    int pitch = 150, xh = 60, asc = 90, desc = 30;
    for (int col = 0; col < 2; ++col) {
        int left = margin + col * (column + gutter);
        int y = margin;
        int section = r.between(20, 40);
        while (y + pitch < h - margin) {
            if (--section == 0) { // a rule between sections
                stroke(left, y + pitch / 3, left + column, y + pitch / 3 + r.between(4, 8), 0);
                y += pitch;
                section = r.between(20, 40);
                continue;
            }
            int base = y + asc + 10;
            int x = left + (r.below(12) == 0 ? 200 : 0);
            int line_end = left + column - (r.below(8) == 0 ? r.below(column / 2) : 0);
            while (x < line_end - 100) {
                int letters = r.between(2, 9);
                for (int k = 0; k < letters && x < line_end - 80; ++k) {
                    int gw = r.between(36, 70), sw = r.between(9, 13), bar = r.between(8, 11);
                    int top = base - (r.below(4) == 0 ? asc : xh), bottom = base + (r.below(7) == 0 ? desc : 0);
                    switch (r.below(6)) {
                    case 0: // a stem
                        stroke(x, top, x + sw, bottom, 0);
                        gw = sw;
                        break;
                    case 1: // two stems and a top bar
                        stroke(x, base - xh, x + sw, base, 0);
                        stroke(x + gw - sw, base - xh + bar, x + gw, base, 0);
                        stroke(x, base - xh, x + gw, base - xh + bar, 0);
                        break;
                    case 2: // a bowl
                        stroke(x, base - xh + bar, x + sw, base - bar, 0);
                        stroke(x + gw - sw, base - xh + bar, x + gw, base - bar, 0);
                        stroke(x + sw / 2, base - xh, x + gw - sw / 2, base - xh + bar, 0);
                        stroke(x + sw / 2, base - bar, x + gw - sw / 2, base, 0);
                        break;
                    case 3: // a stem and a bowl
                        stroke(x, top, x + sw, bottom, 0);
                        stroke(x + gw - sw, base - xh + bar, x + gw, base - bar, 0);
                        stroke(x, base - xh, x + gw - sw / 2, base - xh + bar, 0);
                        stroke(x, base - bar, x + gw - sw / 2, base, 0);
                        break;
                    case 4: // two diagonals
                        stroke(x, base - xh, x + sw, base, gw / 2 - sw / 2);
                        stroke(x + gw - sw, base - xh, x + gw, base, -(gw / 2 - sw / 2));
                        break;
                    default: // a stem and three bars
                        stroke(x, base - xh, x + sw, base, 0);
                        stroke(x, base - xh, x + gw, base - xh + bar, 0);
                        stroke(x, base - xh / 2 - bar / 2, x + gw, base - xh / 2 + bar / 2, 0);
                        stroke(x, base - bar, x + gw, base, 0);
                        break;
                    }
                    x += gw + r.between(10, 18);
                }
                x += r.between(40, 70);
            }
            y += pitch;
        }
    }
    int rule_x = margin + column + gutter / 2;
    stroke(rule_x, margin, rule_x + 6, h - margin, 0);
    long long specks = static_cast<long long>(w) * h / 4000;
    for (long long i = 0; i < specks; ++i) {
        int x = r.below(w), y = r.below(h), size = r.between(1, 3);
        for (int k = 0; k < size; ++k)
            page.span(y + k, x, x + size);
    }
    page.put(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: pnmgen photo|graphics|gray16|plain|bitmap|rgba|tiny|gradient|dithered|flatphoto|textpage "
                     "OUTFILE [SCALE]\n");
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
    else if (kind == "gradient")
        write_gradient(out, scale);
    else if (kind == "dithered")
        write_dithered(out, scale);
    else if (kind == "flatphoto")
        write_flat_photo(out, scale);
    else if (kind == "textpage")
        write_textpage(out, scale);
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
