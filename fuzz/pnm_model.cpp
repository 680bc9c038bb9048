/*
 * Reads a buffer of images in one pass through a shared cursor that only moves forward.
 * model_parse finds each magic number, has the header read either as loose numbers or, for PAM,
 * line by line, and then calls read_row once per row. The header must be stored in the image
 * first, because read_row takes its sizes, format and channel counts from there. Helpers report
 * bad input by throwing fault, which model_parse catches, so whatever the image held before the
 * throw is kept.
 */
#include "pnm_model.h"

#include <climits>
#include <string>

namespace {

// Outside 0 to 255, so no byte can be mistaken for it; it is neither blank nor a digit, so the
// scanning loops stop on it.
constexpr int end_of_input = -1;

struct cursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    int peek() const { return pos < size ? data[pos] : end_of_input; }
    // At the end pos stays put, so it never passes size and size - pos cannot wrap.
    int take() { return pos < size ? data[pos++] : end_of_input; }
};

struct fault {};

bool blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool digit(int c) {
    return c >= '0' && c <= '9';
}

// Takes the line end as well. A comment cut off by the end of the input is still a comment, not a
// fault.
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
    // Once the limit is passed, the remaining digits are consumed but no longer added, so a long
    // run cannot overflow v. With limit 255, "2567" stops adding at 256, takes the 7, then faults.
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

// The cast keeps the value only while limit is at most INT_MAX.
int header_number(cursor& in, long long limit) {
    long long v = number(in, limit);
    if (v == 0)
        throw fault{};
    return static_cast<int>(v);
}

std::uint32_t plain_sample(cursor& in, int maxval) {
    long long v = number(in, maxval);
    // Only peeked at, so that the next skip_filler still sees it: "12#" is a sample followed by a
    // comment, "12x" a fault.
    int c = in.peek();
    if (c != end_of_input && !blank(c) && c != '#')
        throw fault{};
    return static_cast<std::uint32_t>(v);
}

// ---- PAM ----

bool line_blank(std::uint8_t c) {
    return c != '\n' && blank(c);
}

// One header line, without its newline.
std::string pam_line(cursor& in) {
    std::string line;
    for (;;) {
        int c = in.take();
        // Even the ENDHDR line needs its newline.
        if (c == end_of_input)
            throw fault{};
        if (c == '\n')
            return line;
        line += static_cast<char>(c);
        // Tested after the append and before stripping: 1024 bytes pass, blanks included, and the
        // next one faults.
        if (line.size() > 1024)
            throw fault{};
    }
}

std::string strip(const std::string& text) {
    std::size_t a = 0, b = text.size();
    while (a < b && line_blank(static_cast<std::uint8_t>(text[a])))
        ++a;
    while (b > a && line_blank(static_cast<std::uint8_t>(text[b - 1])))
        --b;
    return text.substr(a, b - a);
}

// The whole text must be digits; leading zeros are accepted, so "007" gives 7. Checking the limit
// after each digit keeps v from overflowing. The result is never 0, which lets pam_header use 0
// for a field not yet seen.
long long pam_value(const std::string& text, long long limit) {
    if (text.empty())
        throw fault{};
    long long v = 0;
    for (char c : text) {
        if (!digit(static_cast<std::uint8_t>(c)))
            throw fault{};
        v = v * 10 + (c - '0');
        if (v > limit)
            throw fault{};
    }
    if (v == 0)
        throw fault{};
    return v;
}

struct tuple_kind {
    const char* name;
    int depth;
    bool alpha, black_and_white;
};

// model_parse picks the first three entries by index for PBM, PGM and PPM, so their order matters.
const tuple_kind kinds[] = {
    {"BLACKANDWHITE", 1, false, true},      {"GRAYSCALE", 1, false, false},      {"RGB", 3, false, false},
    {"BLACKANDWHITE_ALPHA", 2, true, true}, {"GRAYSCALE_ALPHA", 2, true, false}, {"RGB_ALPHA", 4, true, false},
};

void set_tuple(model_image& img, const tuple_kind& k) {
    img.type = k.name;
    img.depth = k.depth;
    img.alpha = k.alpha;
    img.black_and_white = k.black_and_white;
    // depth counts alpha, colours does not: RGB_ALPHA has depth 4 and 3 colours.
    img.colours = k.depth - (k.alpha ? 1 : 0);
}

void pam_header(cursor& in, model_image& img, long long max_width, long long max_height) {
    // This is the rest of the line that began with the magic number; a comment there is a fault.
    if (!strip(pam_line(in)).empty())
        throw fault{};
    long long width = 0, height = 0, depth = 0, maxval = 0;
    bool typed = false;
    std::string type;
    for (;;) {
        std::string line = strip(pam_line(in));
        // '#' counts only at the start of a line. In "WIDTH 3 # x" it becomes part of the value,
        // which pam_value refuses.
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t gap = 0;
        while (gap < line.size() && !line_blank(static_cast<std::uint8_t>(line[gap])))
            ++gap;
        std::string key = line.substr(0, gap), value = strip(line.substr(gap));
        if (key == "ENDHDR") {
            if (!value.empty())
                throw fault{};
            break;
        }
        if (key == "TUPLTYPE") {
            // typed is kept apart from type so that a TUPLTYPE without a value still counts as
            // given; the empty name then matches no kind and faults. "RGB" followed by "ALPHA"
            // gives "RGB ALPHA", which matches none either.
            type = typed ? type + " " + value : value;
            typed = true;
            continue;
        }
        long long* field = key == "WIDTH"    ? &width
                           : key == "HEIGHT" ? &height
                           : key == "DEPTH"  ? &depth
                           : key == "MAXVAL" ? &maxval
                                             : nullptr;
        // Catches unknown keywords and a repeated one, whose field is already nonzero.
        if (!field || *field != 0)
            throw fault{};
        *field = pam_value(value, field == &maxval   ? RLC_PNM_MAXVAL
                                  : field == &width  ? max_width
                                  : field == &height ? max_height
                                                     : INT_MAX);
    }
    if (!width || !height || !depth || !maxval)
        throw fault{};
    const tuple_kind* kind = nullptr;
    if (!typed) {
        // depth is at least 1 here, so the index is 0 to 3. Depth 1 means GRAYSCALE even when
        // maxval is 1.
        const char* by_depth[] = {"GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        if (depth > 4)
            throw fault{};
        type = by_depth[depth - 1];
    }
    for (const tuple_kind& k : kinds)
        if (type == k.name)
            kind = &k;
    if (!kind || kind->depth != depth || (kind->black_and_white && maxval != 1))
        throw fault{};
    set_tuple(img, *kind);
    img.cols = static_cast<int>(width);
    img.rows = static_cast<int>(height);
    img.maxval = static_cast<int>(maxval);
}

void read_row(cursor& in, model_image& img, std::vector<model_pixel>& row) {
    const int cols = img.cols, maxval = img.maxval, format = img.format;
    row.assign(static_cast<std::size_t>(cols), model_pixel{0, 0, 0});
    switch (format) {
    case RLC_PBM_PLAIN:
        for (int j = 0; j < cols; ++j) {
            skip_filler(in);
            int c = in.take();
            if (c != '0' && c != '1')
                throw fault{};
            // In the file 1 is black, while the model holds white as 1, so the digit is inverted.
            std::uint32_t v = c == '0' ? 1 : 0;
            row[j] = {v, v, v};
        }
        return;
    case RLC_PGM_PLAIN:
        for (int j = 0; j < cols; ++j) {
            std::uint32_t v = plain_sample(in, maxval);
            row[j] = {v, v, v};
        }
        return;
    case RLC_PPM_PLAIN:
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
    // Ten columns take 2 bytes in raw PBM, and 60 as RGB with two-byte samples.
    std::size_t bytes = format == RLC_PBM_RAW ? (n + 7) / 8 : n * static_cast<std::size_t>(img.depth) * width;
    if (in.size - in.pos < bytes)
        throw fault{};
    const std::uint8_t* p = in.data + in.pos;
    in.pos += bytes;
    if (format == RLC_PBM_RAW) {
        for (std::size_t j = 0; j < n; ++j) {
            // Pixel 10 is bit 5 of byte 1, counting from the low end. Padding bits at the end of a
            // row are not looked at.
            std::uint32_t v = (p[j / 8] >> (7 - j % 8) & 1) ? 0 : 1;
            row[j] = {v, v, v};
        }
        return;
    }
    std::size_t samples = bytes / width;
    std::vector<std::uint32_t> s(samples);
    // All samples are checked before any alpha is stored, so a row that faults adds nothing to
    // alpha_samples and it stays in step with the rows counted.
    for (std::size_t k = 0; k < samples; ++k) {
        s[k] = width == 2 ? (std::uint32_t{p[2 * k]} << 8 | p[2 * k + 1]) : p[k];
        if (s[k] > static_cast<std::uint32_t>(maxval))
            throw fault{};
    }
    const std::size_t d = static_cast<std::size_t>(img.depth);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t* t = &s[d * j];
        row[j] = img.colours == 3 ? model_pixel{t[0], t[1], t[2]} : model_pixel{t[0], t[0], t[0]};
        if (img.alpha)
            img.alpha_samples.push_back(t[d - 1]);
    }
}

} // namespace

model_stream model_parse(const std::uint8_t* data, std::size_t size, long long pixel_budget, long long max_width,
                         long long max_height) {
    model_stream out;
    cursor in{data, size};
    std::vector<model_pixel> row;
    for (;;) {
        skip_filler(in);
        if (in.peek() == end_of_input)
            return out;
        // Added before parsing, so an image with a fault is still the last in the list.
        model_image& img = out.images.emplace_back();
        img.start = in.pos;
        try {
            int c1 = in.take();
            int c2 = c1 == end_of_input ? end_of_input : in.take();
            if (c1 != 'P' || c2 < '1' || c2 > '7')
                throw fault{};
            // For '6' this is 0x5036; read_row compares it with the RLC_ format constants.
            img.format = 'P' << 8 | c2;
            const bool pbm = c2 == '1' || c2 == '4';
            const bool ppm = c2 == '3' || c2 == '6';
            if (c2 == '7') {
                pam_header(in, img, max_width, max_height);
            } else {
                set_tuple(img, kinds[pbm ? 0 : ppm ? 2 : 1]);
                img.cols = header_number(in, max_width);
                img.rows = header_number(in, max_height);
                img.maxval = pbm ? 1 : header_number(in, RLC_PNM_MAXVAL);
            }
            // Just one blank is taken, since a second would already be raster data. PAM is left
            // out because its ENDHDR line has consumed its newline.
            if (c2 >= '4' && c2 <= '6') {
                int c = in.take();
                if (c == '#') {
                    do
                        c = in.take();
                    while (c != '\n' && c != '\r' && c != end_of_input);
                }
                if (!blank(c))
                    throw fault{};
            }
            // Set only once the separator is accepted: a fault before this belongs to the header,
            // a later one to a row.
            img.header_ok = true;
            img.raster = img.end = in.pos;
            // Widened before multiplying, as the product can exceed int. Parsing stops here
            // without a fault, because the next image can only be found by reading this raster.
            if (static_cast<long long>(img.cols) * img.rows > pixel_budget) {
                img.capped = true;
                return out;
            }
            for (int k = 0; k < img.rows; ++k) {
                // If this throws, pixels, rows_ok and end still describe the last good row.
                read_row(in, img, row);
                img.pixels.insert(img.pixels.end(), row.begin(), row.end());
                ++img.rows_ok;
                img.end = in.pos;
            }
        } catch (const fault&) {
            out.fault = true;
            return out;
        }
    }
}
