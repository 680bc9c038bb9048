#include "pnm_reader.h"

#include "rows.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string_view>

namespace rlc {

namespace {

// PAM header lines longer than this are refused, so that a header without
// newlines is never read to its end.
constexpr std::size_t pam_line_max = 1024;

// The tuple types, and the three that PBM, PGM and PPM images stand for.
constexpr pam_tuple tuple_types[] = {
    {1, 1, false, true, "BLACKANDWHITE"},      {1, 1, false, false, "GRAYSCALE"},      {3, 3, false, false, "RGB"},
    {2, 1, true, true, "BLACKANDWHITE_ALPHA"}, {2, 1, true, false, "GRAYSCALE_ALPHA"}, {4, 3, true, false, "RGB_ALPHA"},
};
constexpr const pam_tuple& black_and_white = tuple_types[0];
constexpr const pam_tuple& grayscale = tuple_types[1];
constexpr const pam_tuple& rgb = tuple_types[2];

// Message texts, so that each fault reads the same wherever it is met.
constexpr const char* msg_bad_magic = "not a PNM image (bad magic number %s)";
constexpr const char* msg_header_eof = "premature end of file in the header, reading the %s";
constexpr const char* msg_header_char = "bad header: expected the %s, found %s";
constexpr const char* msg_too_large = "%s %s exceeds the limit of %lld";
constexpr const char* msg_zero = "%s is 0";
constexpr const char* msg_header_end = "bad header: no blank space after the %s, found %s";
constexpr const char* msg_raster_eof = "premature end of file in row %d of %d";
constexpr const char* msg_raster_char = "bad character %s in row %d of %d";
constexpr const char* msg_sample = "sample value %lld exceeds the maxval %d in row %d of %d";
constexpr const char* msg_sample_huge = "sample value exceeds the maxval %d in row %d of %d";
constexpr const char* msg_row_size = "a row of %d pixels is too large";
constexpr const char* msg_memory_limit = "a row of %zu bytes exceeds the memory limit of %zu";
constexpr const char* msg_pam_eof = "premature end of file in the PAM header, before ENDHDR";
constexpr const char* msg_pam_long_line = "bad PAM header: a line longer than 1024 bytes";
constexpr const char* msg_pam_magic_line = "bad PAM header: expected a newline after P7, found %s";
constexpr const char* msg_pam_keyword =
    "bad PAM header: unknown keyword %s (expected WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE or ENDHDR)";
constexpr const char* msg_pam_twice = "bad PAM header: %s given twice (expected once)";
constexpr const char* msg_pam_number = "bad PAM header: expected %s from 1 to %lld, found %s";
constexpr const char* msg_pam_endhdr = "bad PAM header: expected nothing after ENDHDR, found %s";
constexpr const char* msg_pam_missing = "bad PAM header: no %s before ENDHDR";
constexpr const char* msg_pam_type = "bad PAM header: unknown tuple type %s (expected BLACKANDWHITE, "
                                     "GRAYSCALE, RGB, BLACKANDWHITE_ALPHA, GRAYSCALE_ALPHA or RGB_ALPHA)";
constexpr const char* msg_pam_depth_only = "bad PAM header: DEPTH %d and no TUPLTYPE (expected DEPTH 1 to 4)";
constexpr const char* msg_pam_depth_fit = "bad PAM header: tuple type %s needs DEPTH %d, found DEPTH %d";
constexpr const char* msg_pam_maxval_fit = "bad PAM header: tuple type %s needs MAXVAL 1, found MAXVAL %d";

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The one decimal parser: the digits from `c` on, each next byte from
// `next`, up to the first byte that is no digit (`end`, EOF at the end of
// the input). A value above `limit` is only marked too large, without
// letting the accumulator overflow; the digits are read to their end all
// the same.
struct decimal {
    long long value = 0;
    bool too_large = false;
    int end = EOF;
};

template <class Next> decimal read_decimal(int c, Next next, long long limit) {
    decimal d;
    for (; c >= '0' && c <= '9'; c = next()) {
        if (!d.too_large) {
            d.value = d.value * 10 + (c - '0');
            d.too_large = d.value > limit;
        }
    }
    d.end = c;
    return d;
}

// The blank space that may surround a PAM keyword and its value.
bool is_line_blank(char c) {
    return c != '\n' && is_blank(static_cast<unsigned char>(c));
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_line_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_line_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_raw(int format) {
    return format >= RLC_PBM_RAW;
}
bool is_pbm(int format) {
    return format == RLC_PBM_PLAIN || format == RLC_PBM_RAW;
}
bool is_ppm(int format) {
    return format == RLC_PPM_PLAIN || format == RLC_PPM_RAW;
}

// A 16-bit sample of maxval 65535 in 8 bits, by arithmetic (rows.h).
constexpr int full_16 = 65535;
constexpr bool scale_full_16_is_exact() {
    for (std::uint32_t v = 0; v <= full_16; ++v)
        if (scale_full_16(v) != (v * 255 + full_16 / 2) / full_16)
            return false;
    return true;
}
static_assert(scale_full_16_is_exact());

// Raw PBM: bit 1 is black (0), bit 0 white (255); a table gives the eight
// pixels of each byte at once.
struct bit_table {
    std::uint64_t pixels[256];
    constexpr bit_table() : pixels() {
        for (unsigned byte = 0; byte < 256; ++byte)
            for (unsigned b = 0; b < 8; ++b)
                if (!(byte >> (7 - b) & 1))
                    pixels[byte] |= std::uint64_t{0xff} << (8 * b);
    }
};
constexpr bit_table bits_to_pixels;

void expand_bits(const unsigned char* in, int cols, unsigned char* out) {
    int j = 0;
    for (; j + 8 <= cols; j += 8) {
        std::uint64_t eight = bits_to_pixels.pixels[in[j >> 3]];
        if constexpr (std::endian::native != std::endian::little)
            eight = __builtin_bswap64(eight);
        std::memcpy(out + j, &eight, 8);
    }
    for (; j < cols; ++j)
        out[j] = (in[j >> 3] >> (7 - (j & 7)) & 1) ? 0 : 255;
}

// Alpha of n pixels of `bytes` bytes each: `top` where any byte is nonzero.
template <class T> void alpha_from_bytes(const unsigned char* in, int n, int bytes, T top, T* alpha) {
    for (int j = 0; j < n; ++j) {
        unsigned any = 0;
        for (int k = 0; k < bytes; ++k)
            any |= in[bytes * j + k];
        alpha[j] = any ? top : 0;
    }
}

void apply(const std::vector<unsigned char>& table, unsigned char* p, int n) {
    if (!table.empty())
        for (int j = 0; j < n; ++j)
            p[j] = table[p[j]];
}

} // namespace

void pnm_reader::fail(rlc_status status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fault f = make_vfault(status, image_, fmt, ap);
    va_end(ap);
    throw f;
}

void pnm_reader::fail_raster_eof() {
    fail(RLC_ERR_TRUNCATED, msg_raster_eof, row_ + 1, rows_);
}

// Reads the rest of a '#' comment; returns the byte that ends its line.
int pnm_reader::skip_comment() {
    int c;
    do
        c = in.get();
    while (c != '\n' && c != '\r' && c != EOF);
    return c;
}

// Skips blank space and comments and returns the first other byte, consumed
// (EOF at the end). The raster readers take every byte once: putting bytes
// back cost more than the rest of the parsing.
int pnm_reader::next_token_byte() {
    int c = in.get();
    for (;;) {
        if (c == '#')
            c = skip_comment();
        if (!is_blank(c))
            return c;
        c = in.get();
    }
}

int pnm_reader::read_header_number(const char* what, long long limit) {
    int c = next_token_byte();
    if (c == EOF)
        fail(RLC_ERR_TRUNCATED, msg_header_eof, what);
    if (c < '0' || c > '9')
        fail(RLC_ERR_FORMAT, msg_header_char, what, describe_byte(c).c_str());
    // The digits as read, for a message: the first few of a long number.
    std::string digits(1, static_cast<char>(c));
    const decimal d = read_decimal(
        c,
        [&] {
            const int next = in.get();
            if (next >= '0' && next <= '9' && digits.size() < 24)
                digits += static_cast<char>(next);
            else if (next >= '0' && next <= '9' && !digits.ends_with("..."))
                digits += "...";
            return next;
        },
        limit);
    if (d.end != EOF)
        in.unget();
    if (d.too_large)
        fail(RLC_ERR_LIMIT, msg_too_large, what, digits.c_str(), limit);
    if (d.value == 0)
        fail(RLC_ERR_FORMAT, msg_zero, what);
    return static_cast<int>(d.value);
}

// A raw raster starts after exactly one blank byte; a comment may stand
// there instead, its line end being that byte.
void pnm_reader::end_raw_header(const char* last) {
    int c = in.get();
    if (c == '#')
        c = skip_comment();
    if (!is_blank(c))
        fail(c == EOF ? RLC_ERR_TRUNCATED : RLC_ERR_FORMAT, msg_header_end, last, describe_byte(c).c_str());
}

// Reads one PAM header line, without its newline.
void pnm_reader::read_pam_line(std::string& line) {
    line.clear();
    for (int c; (c = in.get()) != '\n';) {
        if (c == EOF)
            fail(RLC_ERR_TRUNCATED, msg_pam_eof);
        if (line.size() == pam_line_max)
            fail(RLC_ERR_FORMAT, msg_pam_long_line);
        line.push_back(static_cast<char>(c));
    }
}

int pnm_reader::pam_number(const char* keyword, std::string_view value, long long limit) {
    std::size_t at = 0;
    auto next = [&] { return at < value.size() ? static_cast<unsigned char>(value[at++]) : EOF; };
    const decimal d = read_decimal(next(), next, limit);
    if (value.empty() || d.end != EOF || d.too_large || d.value < 1)
        fail(d.too_large ? RLC_ERR_LIMIT : RLC_ERR_FORMAT, msg_pam_number, keyword, limit, quote(value).c_str());
    return static_cast<int>(d.value);
}

// The tuple type a PAM header names, checked against its DEPTH and MAXVAL;
// without TUPLTYPE, the one that DEPTH implies.
const pam_tuple& pnm_reader::pam_tuple_type(bool named, const std::string& type, int depth, int maxval) {
    if (!named) {
        static constexpr int by_depth[] = {1, 4, 2, 5}; // GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA
        if (depth > 4)
            fail(RLC_ERR_FORMAT, msg_pam_depth_only, depth);
        return tuple_types[by_depth[depth - 1]];
    }
    for (const pam_tuple& t : tuple_types) {
        if (type != t.type)
            continue;
        if (t.depth != depth)
            fail(RLC_ERR_FORMAT, msg_pam_depth_fit, t.type, t.depth, depth);
        if (t.black_and_white && maxval != 1)
            fail(RLC_ERR_FORMAT, msg_pam_maxval_fit, t.type, maxval);
        return t;
    }
    fail(RLC_ERR_FORMAT, msg_pam_type, quote(type).c_str());
}

// The header lines after "P7", up to and including the newline of ENDHDR.
void pnm_reader::read_pam_header(int& cols, int& rows, int& maxval) {
    std::string line;
    read_pam_line(line);
    if (std::string_view rest = trim(line); !rest.empty())
        fail(RLC_ERR_FORMAT, msg_pam_magic_line, quote(rest).c_str());
    struct field {
        const char* keyword;
        long long limit;
        int value; // 0 until given
    } fields[] = {{"WIDTH", limit_or(limits.max_width, INT_MAX), 0},
                  {"HEIGHT", limit_or(limits.max_height, INT_MAX), 0},
                  {"DEPTH", INT_MAX, 0},
                  {"MAXVAL", RLC_PNM_MAXVAL, 0}};
    bool named = false;
    std::string type;
    for (;;) {
        read_pam_line(line);
        std::string_view rest = trim(line);
        if (rest.empty() || rest.front() == '#')
            continue;
        std::size_t end = 0;
        while (end < rest.size() && !is_line_blank(rest[end]))
            ++end;
        const std::string_view keyword = rest.substr(0, end);
        const std::string_view value = trim(rest.substr(end));
        if (keyword == "ENDHDR") {
            if (!value.empty())
                fail(RLC_ERR_FORMAT, msg_pam_endhdr, quote(value).c_str());
            break;
        }
        if (keyword == "TUPLTYPE") {
            // No tuple type is this long; the cap keeps a header of endless
            // TUPLTYPE lines from growing the string without bound.
            if (named)
                type += ' ';
            type.append(value.substr(0, pam_line_max));
            type.resize(std::min(type.size(), pam_line_max));
            named = true;
            continue;
        }
        field* f = std::find_if(std::begin(fields), std::end(fields),
                                [keyword](const field& f) { return keyword == f.keyword; });
        if (f == std::end(fields))
            fail(RLC_ERR_FORMAT, msg_pam_keyword, quote(keyword).c_str());
        if (f->value != 0)
            fail(RLC_ERR_FORMAT, msg_pam_twice, f->keyword);
        f->value = pam_number(f->keyword, value, f->limit);
    }
    for (const field& f : fields)
        if (f.value == 0)
            fail(RLC_ERR_FORMAT, msg_pam_missing, f.keyword);
    tuple_ = &pam_tuple_type(named, type, fields[2].value, fields[3].value);
    cols = fields[0].value;
    rows = fields[1].value;
    maxval = fields[3].value;
}

bool pnm_reader::next(rlc_pnm_info& info) {
    if (in_image_)
        skip_rows();
    // Blank space and comments may stand before, between and after images;
    // a read error there is one between images.
    in.between = true;
    in.image = done_;
    int c = next_token_byte();
    if (c == EOF)
        return false;
    in.unget();
    image_ = done_ + 1;
    in.between = false;
    in.image = image_;
    int c1 = in.get();
    int c2 = c1 == EOF ? EOF : in.get();
    if (c1 != 'P' || c2 < '1' || c2 > '7') {
        std::string seen = describe_byte(c1);
        if (c1 != EOF)
            seen.append(" ").append(describe_byte(c2));
        fail(RLC_ERR_FORMAT, msg_bad_magic, seen.c_str());
    }
    const int format = 'P' << 8 | c2;
    int cols, rows, maxval = 1;
    if (format == RLC_PAM) {
        guarded(image_, "the PAM header", [&] { read_pam_header(cols, rows, maxval); });
    } else {
        cols = read_header_number("width", limit_or(limits.max_width, INT_MAX));
        rows = read_header_number("height", limit_or(limits.max_height, INT_MAX));
        if (!is_pbm(format))
            maxval = read_header_number("maxval", RLC_PNM_MAXVAL);
        if (is_raw(format))
            end_raw_header(is_pbm(format) ? "height" : "maxval");
        tuple_ = is_pbm(format) ? &black_and_white : is_ppm(format) ? &rgb : &grayscale;
    }
    cols_ = cols;
    rows_ = rows;
    maxval_ = maxval;
    format_ = format;
    row_bytes_ = raw_row_bytes();
    row_ = 0;
    in_image_ = true;
    prepare_tables();
    info = {cols,
            rows,
            maxval,
            format,
            tuple_->depth,
            tuple_->colours,
            tuple_->alpha ? 1 : 0,
            tuple_->black_and_white ? 1 : 0,
            tuple_->type,
            image_};
    return true;
}

// The samples of maxval + 1 values in 8 bits, where they are not stored as
// they are: colour samples when wider than 8 bits, or black and white, or
// when asked for; alpha always. At maxval 255, and for 16-bit samples of
// maxval 65535 (by arithmetic), there is no table.
void pnm_reader::prepare_tables() {
    colour_table_.clear();
    alpha_table_.clear();
    if (layout.samples == RLC_SAMPLES_16 || maxval_ == 255 || (maxval_ == full_16 && is_raw(format_)))
        return;
    auto table_of = [&](std::vector<unsigned char>& table) {
        const auto m = static_cast<std::uint32_t>(maxval_);
        table.resize(m + 1);
        for (std::uint32_t v = 0; v <= m; ++v)
            table[v] = static_cast<unsigned char>((v * 255 + m / 2) / m);
    };
    guarded(image_, "a row of the input", [&] {
        if (maxval_ > 255 || tuple_->black_and_white || layout.samples == RLC_SAMPLES_SCALED)
            table_of(colour_table_);
        table_of(alpha_table_);
    });
}

int pnm_reader::channels() const {
    if (!tuple_)
        return 0;
    return tuple_->colours + (tuple_->alpha || layout.add_alpha ? 1 : 0);
}

void pnm_reader::check_raster() {
    const long long bytes_left = in.bytes_left();
    if (bytes_left < 0 || !in_image_)
        return;
    const auto left = static_cast<unsigned long long>(bytes_left);
    const auto rows = static_cast<unsigned long long>(rows_);
    if (is_raw(format_)) {
        // Exact: the row the reader would stop in.
        const unsigned long long row_bytes = raw_row_bytes();
        if (row_bytes > 0 && left / row_bytes < rows) {
            row_ = static_cast<int>(left / row_bytes);
            fail_raster_eof();
        }
        return;
    }
    // Plain: at least one byte a sample. Where such a file ends only its
    // reading tells, so its rows are read, and dropped, until the reader
    // meets the end and says in which row.
    const unsigned long long per_row =
        static_cast<unsigned long long>(cols_) * static_cast<unsigned long long>(tuple_->depth);
    if (per_row == 0 || left / per_row >= rows)
        return;
    const unsigned long long raster_at = in.offset();
    for (int k = 0; k < rows_; ++k) {
        read_plain_row();
        end_row();
    }
    // Every row arrived: the file grew while it was read, as when a writer
    // stays ahead of the reader. The raster is read again, for the image.
    in.seek_back(raster_at);
    row_ = 0;
    --done_;
    in_image_ = true;
}

// The bytes one raw row of the image takes; 0 when that does not fit in
// memory's sizes.
std::size_t pnm_reader::raw_row_bytes() const {
    if (cols_ <= 0)
        return 0;
    auto n = static_cast<std::size_t>(cols_);
    if (is_pbm(format_))
        return (n + 7) / 8;
    std::size_t samples = checked_size(n, static_cast<std::size_t>(tuple_->depth));
    return checked_size(samples, maxval_ > 255 ? 2 : 1);
}

void pnm_reader::check_raw_samples(const unsigned char* buf, std::size_t n) {
    if (maxval_ == 255 || maxval_ == RLC_PNM_MAXVAL)
        return;
    if (maxval_ < 256) {
        const unsigned char* top = std::max_element(buf, buf + n);
        if (n > 0 && *top > maxval_)
            fail(RLC_ERR_FORMAT, msg_sample, static_cast<long long>(*top), maxval_, row_ + 1, rows_);
        return;
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        int v = buf[i] << 8 | buf[i + 1];
        if (v > maxval_)
            fail(RLC_ERR_FORMAT, msg_sample, static_cast<long long>(v), maxval_, row_ + 1, rows_);
    }
}

// The n bytes of the next raw row where they lie in the source's buffer,
// samples checked.
const unsigned char* pnm_reader::take_raw_row(std::size_t n) {
    if (limits.max_memory > 0 && n > limits.max_memory)
        fail(RLC_ERR_LIMIT, msg_memory_limit, n, limits.max_memory);
    in.max_memory = limits.max_memory;
    if (!guarded(image_, "a row of the input", [&] { return in.need(n); }))
        fail_raster_eof();
    const unsigned char* p = in.at();
    if (!is_pbm(format_))
        check_raw_samples(p, n);
    in.skip(n);
    return p;
}

std::uint32_t pnm_reader::read_plain_sample() {
    int c = next_token_byte();
    if (c == EOF)
        fail_raster_eof();
    if (c < '0' || c > '9')
        fail(RLC_ERR_FORMAT, msg_raster_char, describe_byte(c).c_str(), row_ + 1, rows_);
    const decimal d = read_decimal(
        c, [&] { return in.get(); }, maxval_);
    if (d.too_large)
        fail(RLC_ERR_FORMAT, msg_sample_huge, maxval_, row_ + 1, rows_);
    c = d.end;
    // A blank after the number is taken with it; a comment is left for
    // whatever reads next (the next sample, or the end-of-image probe).
    if (c == '#')
        in.unget();
    else if (c != EOF && !is_blank(c))
        fail(RLC_ERR_FORMAT, msg_raster_char, describe_byte(c).c_str(), row_ + 1, rows_);
    return static_cast<std::uint32_t>(d.value);
}

// A plain row's samples into values_, in the machine's order: plain PBM's
// 1 is black, the sample's 1 white.
void pnm_reader::read_plain_row() {
    const std::size_t n = checked_size(static_cast<std::size_t>(cols_), static_cast<std::size_t>(tuple_->depth));
    if (n == 0 || n > SIZE_MAX / 2)
        fail(RLC_ERR_LIMIT, msg_row_size, cols_);
    if (limits.max_memory > 0 && 2 * n > limits.max_memory)
        fail(RLC_ERR_LIMIT, msg_memory_limit, 2 * n, limits.max_memory);
    guarded(image_, "a row of the input", [&] { values_.resize(n); });
    if (format_ == RLC_PBM_PLAIN) {
        for (std::size_t j = 0; j < n; ++j) {
            int c = next_token_byte();
            if (c == EOF)
                fail_raster_eof();
            if (c != '0' && c != '1')
                fail(RLC_ERR_FORMAT, msg_raster_char, describe_byte(c).c_str(), row_ + 1, rows_);
            values_[j] = c == '0' ? 1 : 0;
        }
        return;
    }
    for (std::size_t j = 0; j < n;) {
        j = take_plain_samples(j, n);
        if (j < n)
            values_[j++] = static_cast<std::uint16_t>(read_plain_sample());
    }
}

// Samples j on of a plain row, read in place from the buffer while it
// holds more than the longest sample and its blank space: each of them,
// after blank space, one to five digits of a value within maxval and one
// blank. Returns the first sample not read, which starts where the reading
// stops: a comment, anything that is not such a sample, a fault, the
// buffer's end, are read_plain_sample's.
std::size_t pnm_reader::take_plain_samples(std::size_t j, std::size_t n) {
    constexpr std::size_t margin = 16; // past a sample's digits and its blank
    if (in.left() <= margin)
        return j;
    const unsigned char* const start = in.at();
    const unsigned char* const stop = start + (in.left() - margin);
    const unsigned char* p = start;
    const auto digit = [](unsigned char c) { return static_cast<unsigned>(c - '0'); };
    const auto top = static_cast<unsigned>(maxval_);
    for (; j < n; ++j) {
        while (is_blank(*p) && p < stop)
            ++p;
        if (p >= stop)
            break;
        unsigned v = digit(p[0]), d;
        int k = 1;
        if (v > 9)
            break;
        for (; k < 5 && (d = digit(p[k])) <= 9; ++k)
            v = v * 10 + d;
        if (v > top || !is_blank(p[k]))
            break; // too large, six digits or more, or an end read_plain_sample judges
        values_[j] = static_cast<std::uint16_t>(v);
        p += k + 1;
    }
    in.skip(static_cast<std::size_t>(p - start));
    return j;
}

// After the last row of an image, faults belong to the next one.
void pnm_reader::end_row() {
    if (++row_ == rows_) {
        ++done_;
        in_image_ = false;
    }
}

void pnm_reader::skip_rows() {
    while (in_image_) {
        if (is_raw(format_)) {
            const std::size_t n = raw_row_bytes();
            if (n == 0)
                fail(RLC_ERR_LIMIT, msg_row_size, cols_);
            take_raw_row(n);
        } else {
            read_plain_row();
        }
        end_row();
    }
}

void pnm_reader::read_row(void* const* rows) {
    const int depth = tuple_->depth;
    const int k = channels();
    const bool planes = layout.planes != 0;
    const bool sixteen = layout.samples == RLC_SAMPLES_16;
    const auto cols = static_cast<std::size_t>(cols_);
    const unsigned char* raw = nullptr;
    if (is_raw(format_)) {
        const std::size_t n = row_bytes_;
        if (n == 0)
            fail(RLC_ERR_LIMIT, msg_row_size, cols_);
        raw = take_raw_row(n);
    } else {
        read_plain_row();
    }
    if (sixteen) {
        std::uint16_t* out[4];
        for (int c = 0; c < k; ++c)
            out[c] = static_cast<std::uint16_t*>(rows[planes ? c : 0]) + (planes ? 0 : c);
        deliver_16(raw, out);
    } else if (planes) {
        unsigned char* out[4];
        for (int c = 0; c < k; ++c)
            out[c] = static_cast<unsigned char*>(rows[c]);
        deliver_8(raw, out);
    } else if (raw && !is_pbm(format_) && maxval_ <= 255 && k == depth && colour_table_.empty() &&
               alpha_table_.empty()) {
        // The file's bytes are the row asked for.
        std::memcpy(rows[0], raw, cols * static_cast<std::size_t>(k));
    } else if (k == 1) {
        unsigned char* out[1] = {static_cast<unsigned char*>(rows[0])};
        deliver_8(raw, out);
    } else {
        // Planes first, then the samples of each pixel together.
        const std::size_t n = checked_size(cols, static_cast<std::size_t>(k));
        if (limits.max_memory > 0 && n > limits.max_memory)
            fail(RLC_ERR_LIMIT, msg_memory_limit, n, limits.max_memory);
        guarded(image_, "a row of the input", [&] { planes_.resize(n); });
        unsigned char* out[4];
        for (int c = 0; c < k; ++c)
            out[c] = planes_.data() + static_cast<std::size_t>(c) * cols;
        deliver_8(raw, out);
        const unsigned char* in_planes[4] = {out[0], out[1], out[2], out[3]};
        interleave_planes(level, in_planes, k, cols, static_cast<unsigned char*>(rows[0]));
    }
    end_row();
}

// One row in 8 bits into out[0 .. channels - 1]: from the file's bytes
// (`raw`) or a plain row's samples (values_).
void pnm_reader::deliver_8(const unsigned char* raw, unsigned char* const* out) {
    const int cols = cols_;
    const int depth = tuple_->depth, colours = tuple_->colours;
    const bool add = layout.add_alpha && !tuple_->alpha;
    unsigned char* const fake = add ? out[colours] : nullptr;
    if (!raw) {
        const std::uint16_t* v = values_.data();
        for (int c = 0; c < depth; ++c) {
            const std::vector<unsigned char>& table = tuple_->alpha && c == colours ? alpha_table_ : colour_table_;
            unsigned char* to = out[c];
            if (table.empty())
                for (int j = 0; j < cols; ++j)
                    to[j] = static_cast<unsigned char>(v[static_cast<std::size_t>(j) * depth + c]);
            else
                for (int j = 0; j < cols; ++j)
                    to[j] = table[v[static_cast<std::size_t>(j) * depth + c]];
        }
        if (fake)
            for (int j = 0; j < cols; ++j) {
                unsigned any = 0;
                for (int c = 0; c < depth; ++c)
                    any |= v[static_cast<std::size_t>(j) * depth + c];
                fake[j] = any ? 255 : 0;
            }
        return;
    }
    if (format_ == RLC_PBM_RAW) {
        expand_bits(raw, cols, out[0]);
        if (fake)
            std::memcpy(fake, out[0], static_cast<std::size_t>(cols));
        return;
    }
    const bool wide = maxval_ > 255;
    if (!wide) {
        if (depth == 1)
            std::memcpy(out[0], raw, static_cast<std::size_t>(cols));
        else
            split_planes(level, raw, cols, depth, out);
        if (fake)
            alpha_from_bytes<unsigned char>(raw, cols, depth, 255, fake);
        for (int c = 0; c < colours; ++c)
            apply(colour_table_, out[c], cols);
        if (tuple_->alpha)
            apply(alpha_table_, out[colours], cols);
        return;
    }
    // Wide samples scale alike, colour and alpha, whatever is asked.
    auto scale = [&](const unsigned char* from, int n, unsigned char* to) {
        if (maxval_ == full_16)
            return scale_full_16_row(level, from, n, to);
        for (int j = 0; j < n; ++j)
            to[j] = alpha_table_[static_cast<std::size_t>(from[2 * j] << 8 | from[2 * j + 1])];
    };
    if (fake)
        alpha_from_bytes<unsigned char>(raw, cols, 2 * depth, 255, fake);
    if (depth == 1)
        return scale(raw, cols, out[0]);
    const std::size_t n = checked_size(static_cast<std::size_t>(cols), static_cast<std::size_t>(depth));
    guarded(image_, "a row of the input", [&] { scaled_.resize(n); });
    scale(raw, depth * cols, scaled_.data());
    split_planes(level, scaled_.data(), cols, depth, out);
}

// One row in 16 bits, samples as the file holds them.
void pnm_reader::deliver_16(const unsigned char* raw, std::uint16_t* const* out) {
    const int cols = cols_;
    const int depth = tuple_->depth, colours = tuple_->colours;
    const bool add = layout.add_alpha && !tuple_->alpha;
    const std::size_t step = layout.planes ? 1 : static_cast<std::size_t>(channels());
    auto sample = [&](int j, int c) -> std::uint16_t {
        if (!raw)
            return values_[static_cast<std::size_t>(j) * depth + c];
        if (format_ == RLC_PBM_RAW)
            return (raw[j >> 3] >> (7 - (j & 7)) & 1) ? 0 : 1;
        const std::size_t k = static_cast<std::size_t>(j) * depth + c;
        return maxval_ > 255 ? static_cast<std::uint16_t>(raw[2 * k] << 8 | raw[2 * k + 1]) : raw[k];
    };
    for (int j = 0; j < cols; ++j) {
        unsigned any = 0;
        for (int c = 0; c < depth; ++c) {
            const std::uint16_t v = sample(j, c);
            out[c][static_cast<std::size_t>(j) * step] = v;
            any |= v;
        }
        if (add)
            out[colours][static_cast<std::size_t>(j) * step] = any ? static_cast<std::uint16_t>(maxval_) : 0;
    }
}

} // namespace rlc
