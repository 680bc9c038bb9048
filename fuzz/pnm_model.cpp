#include "pnm_model.h"

#include <climits>

namespace {

constexpr int end_of_input = -1;

struct cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    int peek() const { return pos < size ? data[pos] : end_of_input; }
    int take() { return pos < size ? data[pos++] : end_of_input; }
};

struct fault {};

bool blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool digit(int c) { return c >= '0' && c <= '9'; }

void skip_comment_body(cursor& in) {
    for (;;) {
        int c = in.take();
        if (c == '\n' || c == '\r' || c == end_of_input)
            return;
    }
}

// Skips blank space and comments; the byte after them is left unread.
void skip_filler(cursor& in) {
    for (;;) {
        int c = in.peek();
        if (c == '#') {
            in.take();
            skip_comment_body(in);
        } else if (blank(c)) {
            in.take();
        } else {
            return;
        }
    }
}

// A decimal number after blank space and comments; a fault when there is
// none or it is above `limit`.
long long number(cursor& in, long long limit) {
    skip_filler(in);
    if (!digit(in.peek()))
        throw fault{};
    long long v = 0;
    bool over = false;
    while (digit(in.peek())) {
        int d = in.take() - '0';
        if (!over) {
            v = v * 10 + d;
            over = v > limit;
        }
    }
    if (over)
        throw fault{};
    return v;
}

int header_number(cursor& in, long long limit) {
    long long v = number(in, limit);
    if (v == 0)
        throw fault{};
    return static_cast<int>(v);
}

std::uint32_t plain_sample(cursor& in, int maxval) {
    long long v = number(in, maxval);
    int c = in.peek();
    if (c != end_of_input && !blank(c) && c != '#')
        throw fault{};
    return static_cast<std::uint32_t>(v);
}

void read_row(cursor& in, model_image& img, std::vector<pnm_pixel>& row) {
    const int cols = img.cols, maxval = img.maxval, format = img.format;
    row.assign(static_cast<std::size_t>(cols), pnm_pixel{0, 0, 0});
    switch (format) {
    case PBM_FORMAT:
        for (int j = 0; j < cols; ++j) {
            skip_filler(in);
            int c = in.take();
            if (c != '0' && c != '1')
                throw fault{};
            std::uint32_t v = c == '0' ? 1 : 0;
            row[j] = {v, v, v};
        }
        return;
    case PGM_FORMAT:
        for (int j = 0; j < cols; ++j) {
            std::uint32_t v = plain_sample(in, maxval);
            row[j] = {v, v, v};
        }
        return;
    case PPM_FORMAT:
        for (int j = 0; j < cols; ++j) {
            std::uint32_t r = plain_sample(in, maxval);
            std::uint32_t g = plain_sample(in, maxval);
            std::uint32_t b = plain_sample(in, maxval);
            row[j] = {r, g, b};
        }
        return;
    default:
        break;
    }
    // Raw forms: the whole row must be there before anything is checked.
    const std::size_t n = static_cast<std::size_t>(cols);
    const int width = maxval > 255 ? 2 : 1;
    std::size_t bytes = format == RPBM_FORMAT   ? (n + 7) / 8
                        : format == RPGM_FORMAT ? n * width
                                                : 3 * n * width;
    if (in.size - in.pos < bytes)
        throw fault{};
    const std::uint8_t* p = in.data + in.pos;
    in.pos += bytes;
    if (format == RPBM_FORMAT) {
        for (std::size_t j = 0; j < n; ++j) {
            std::uint32_t v = (p[j / 8] >> (7 - j % 8) & 1) ? 0 : 1;
            row[j] = {v, v, v};
        }
        return;
    }
    std::size_t samples = bytes / width;
    std::vector<std::uint32_t> s(samples);
    for (std::size_t k = 0; k < samples; ++k) {
        s[k] = width == 2 ? (std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1]) : p[k];
        if (s[k] > static_cast<std::uint32_t>(maxval))
            throw fault{};
    }
    for (std::size_t j = 0; j < n; ++j)
        row[j] = format == RPPM_FORMAT ? pnm_pixel{s[3 * j], s[3 * j + 1], s[3 * j + 2]}
                                       : pnm_pixel{s[j], s[j], s[j]};
}

} // namespace

model_stream model_parse(const std::uint8_t* data, std::size_t size, long long pixel_budget) {
    model_stream out;
    cursor in{data, size};
    std::vector<pnm_pixel> row;
    for (;;) {
        skip_filler(in);
        if (in.peek() == end_of_input)
            return out;
        model_image& img = out.images.emplace_back();
        img.start = in.pos;
        try {
            int c1 = in.take();
            int c2 = c1 == end_of_input ? end_of_input : in.take();
            if (c1 != 'P' || c2 < '1' || c2 > '6')
                throw fault{};
            img.format = 'P' << 8 | c2;
            const bool pbm = c2 == '1' || c2 == '4';
            img.cols = header_number(in, INT_MAX);
            img.rows = header_number(in, INT_MAX);
            img.maxval = pbm ? 1 : header_number(in, PNM_MAXMAXVAL);
            if (c2 >= '4') {
                int c = in.take();
                if (c == '#') {
                    do
                        c = in.take();
                    while (c != '\n' && c != '\r' && c != end_of_input);
                }
                if (!blank(c))
                    throw fault{};
            }
            img.header_ok = true;
            if (static_cast<long long>(img.cols) * img.rows > pixel_budget) {
                img.capped = true;
                return out;
            }
            for (int k = 0; k < img.rows; ++k) {
                read_row(in, img, row);
                img.pixels.insert(img.pixels.end(), row.begin(), row.end());
                ++img.rows_ok;
            }
        } catch (const fault&) {
            out.fault = true;
            return out;
        }
    }
}
