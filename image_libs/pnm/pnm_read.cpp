#include "pnm.h"

#include "fault.h"
#include "input.h"
#include "memory.h"
#include "program.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// PAM header lines longer than this are refused, so that a header without
// newlines is never read to its end.
constexpr std::size_t pam_line_max = 1024;

// The tuple types, and the three that PBM, PGM and PPM images stand for.
const pam_tuple tuple_types[] = {
    {1, 1, false, true, "BLACKANDWHITE"},      {1, 1, false, false, "GRAYSCALE"},      {3, 3, false, false, "RGB"},
    {2, 1, true, true, "BLACKANDWHITE_ALPHA"}, {2, 1, true, false, "GRAYSCALE_ALPHA"}, {4, 3, true, false, "RGB_ALPHA"},
};
const pam_tuple& black_and_white = tuple_types[0];
const pam_tuple& grayscale = tuple_types[1];
const pam_tuple& rgb = tuple_types[2];

// What the reader knows of one open input: the input itself (input.h),
// where it is in the current image, what its pixels hold, and how many
// images it has delivered whole.
struct stream_state {
    input* in = nullptr;
    int cols = 0, rows = 0, maxval = 0, format = 0;
    int row = 0;
    int image = 0; // the image whose header was read last, from 1
    int done = 0;  // images read to their last row
    const pam_tuple* tuple = &grayscale;
};

std::vector<stream_state> streams;

void release_streams() {
    streams.clear();
}

// Registers a stream before any byte of it has been read.
stream_state& open_state(FILE* f, const char* name) {
    tool_on_end_run(release_streams);
    input& in = input_of(f, name);
    stream_state& s = streams.emplace_back();
    s.in = &in;
    return s;
}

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
constexpr const char* msg_no_memory = "out of memory for a row of %d elements of %d bytes";
constexpr const char* msg_row_alloc = "cannot allocate a row of %d elements of %d bytes";
constexpr const char* msg_row_size = "a row of %d pixels is too large";
constexpr const char* msg_row_buffer = "a buffer of %zu bytes cannot hold a row of %zu bytes";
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

// A fault of an open stream names it, and says which image it belongs to
// from the second image of the stream on: "image 3: ...".
[[noreturn]] void fail(const stream_state& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fail(const stream_state& s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tool_vfail(s.in->name().c_str(), s.image, fmt, ap);
}

stream_state& state_of(FILE* f) {
    for (auto& s : streams)
        if (s.in->file() == f)
            return s;
    // Standard input, or a stream opened elsewhere: registered on first use.
    return open_state(f, f == stdin ? "standard input" : "input");
}

// A byte as it may be shown in a message: printable characters quoted,
// anything else (control bytes included) in hex, end of input by name.
std::string describe_byte(int c) {
    if (c == EOF)
        return "end of file";
    char text[16];
    if (c > 0x20 && c < 0x7f)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02x", c);
    return text;
}

std::string describe_text(std::string_view text) {
    return tool_quote(text);
}

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int next_byte(stream_state& s) {
    return s.in->get();
}

// Reads the rest of a '#' comment; returns the byte that ends its line.
int skip_comment(stream_state& s) {
    int c;
    do
        c = next_byte(s);
    while (c != '\n' && c != '\r' && c != EOF);
    return c;
}

// Skips blank space and comments and returns the first other byte, consumed
// (EOF at the end). The raster readers take every byte once: putting bytes
// back cost more than the rest of the parsing.
int next_token_byte(stream_state& s) {
    int c = next_byte(s);
    for (;;) {
        if (c == '#')
            c = skip_comment(s);
        if (!is_blank(c))
            return c;
        c = next_byte(s);
    }
}

// The same, leaving that byte unread.
int skip_blank_and_comments(stream_state& s) {
    int c = next_token_byte(s);
    if (c != EOF)
        s.in->unget();
    return c;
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

int read_header_number(stream_state& s, const char* what, long long limit) {
    int c = next_token_byte(s);
    if (c == EOF)
        fail(s, msg_header_eof, what);
    if (c < '0' || c > '9')
        fail(s, msg_header_char, what, describe_byte(c).c_str());
    // The digits as read, for a message: the first few of a long number.
    std::string digits(1, static_cast<char>(c));
    const decimal d = read_decimal(
        c,
        [&] {
            const int next = next_byte(s);
            if (next >= '0' && next <= '9' && digits.size() < 24)
                digits += static_cast<char>(next);
            else if (next >= '0' && next <= '9' && !digits.ends_with("..."))
                digits += "...";
            return next;
        },
        limit);
    if (d.end != EOF)
        s.in->unget();
    if (d.too_large)
        fail(s, msg_too_large, what, digits.c_str(), limit);
    if (d.value == 0)
        fail(s, msg_zero, what);
    return static_cast<int>(d.value);
}

// A raw raster starts after exactly one blank byte; a comment may stand
// there instead, its line end being that byte.
void end_raw_header(stream_state& s, const char* last) {
    int c = next_byte(s);
    if (c == '#')
        c = skip_comment(s);
    if (!is_blank(c))
        fail(s, msg_header_end, last, describe_byte(c).c_str());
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

// Reads one PAM header line, without its newline.
void read_pam_line(stream_state& s, std::string& line) {
    line.clear();
    for (int c; (c = next_byte(s)) != '\n';) {
        if (c == EOF)
            fail(s, msg_pam_eof);
        if (line.size() == pam_line_max)
            fail(s, msg_pam_long_line);
        line.push_back(static_cast<char>(c));
    }
}

int pam_number(stream_state& s, const char* keyword, std::string_view value, long long limit) {
    std::size_t at = 0;
    auto next = [&] { return at < value.size() ? static_cast<unsigned char>(value[at++]) : EOF; };
    const decimal d = read_decimal(next(), next, limit);
    if (value.empty() || d.end != EOF || d.too_large || d.value < 1)
        fail(s, msg_pam_number, keyword, limit, describe_text(value).c_str());
    return static_cast<int>(d.value);
}

// The tuple type a PAM header names, checked against its DEPTH and MAXVAL;
// without TUPLTYPE, the one that DEPTH implies.
const pam_tuple& pam_tuple_type(stream_state& s, bool named, const std::string& type, int depth, int maxval) {
    if (!named) {
        static const pam_tuple* const by_depth[] = {&grayscale, &tuple_types[4], &rgb, &tuple_types[5]};
        if (depth > 4)
            fail(s, msg_pam_depth_only, depth);
        return *by_depth[depth - 1];
    }
    for (const pam_tuple& t : tuple_types) {
        if (type != t.type)
            continue;
        if (t.depth != depth)
            fail(s, msg_pam_depth_fit, t.type, t.depth, depth);
        if (t.black_and_white && maxval != 1)
            fail(s, msg_pam_maxval_fit, t.type, maxval);
        return t;
    }
    fail(s, msg_pam_type, describe_text(type).c_str());
}

// The header lines after "P7", up to and including the newline of ENDHDR.
void read_pam_header(stream_state& s, int& cols, int& rows, int& maxval) {
    std::string line;
    read_pam_line(s, line);
    if (std::string_view rest = trim(line); !rest.empty())
        fail(s, msg_pam_magic_line, describe_text(rest).c_str());
    struct field {
        const char* keyword;
        long long limit;
        int value; // 0 until given
    } fields[] = {{"WIDTH", INT_MAX, 0}, {"HEIGHT", INT_MAX, 0}, {"DEPTH", INT_MAX, 0}, {"MAXVAL", PNM_MAXMAXVAL, 0}};
    bool named = false;
    std::string type;
    for (;;) {
        read_pam_line(s, line);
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
                fail(s, msg_pam_endhdr, describe_text(value).c_str());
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
            fail(s, msg_pam_keyword, describe_text(keyword).c_str());
        if (f->value != 0)
            fail(s, msg_pam_twice, f->keyword);
        f->value = pam_number(s, f->keyword, value, f->limit);
    }
    for (const field& f : fields)
        if (f.value == 0)
            fail(s, msg_pam_missing, f.keyword);
    s.tuple = &pam_tuple_type(s, named, type, fields[2].value, fields[3].value);
    cols = fields[0].value;
    rows = fields[1].value;
    maxval = fields[3].value;
}

bool is_raw(int format) {
    return format >= RPBM_FORMAT;
}
bool is_pbm(int format) {
    return format == PBM_FORMAT || format == RPBM_FORMAT;
}
bool is_ppm(int format) {
    return format == PPM_FORMAT || format == RPPM_FORMAT;
}

[[noreturn]] void fail_raster_eof(stream_state& s) {
    fail(s, msg_raster_eof, s.row + 1, s.rows);
}

// After the last row of an image, faults belong to the next one.
void end_row(stream_state& s) {
    if (++s.row == s.rows)
        ++s.done;
}

void read_plain_pbm_row(stream_state& s, pnm_pixel* row, int cols) {
    for (int j = 0; j < cols; ++j) {
        int c = next_token_byte(s);
        if (c == EOF)
            fail_raster_eof(s);
        if (c != '0' && c != '1')
            fail(s, msg_raster_char, describe_byte(c).c_str(), s.row + 1, s.rows);
        std::uint32_t v = c == '0' ? 1 : 0; // the file's 1 is black, the pixel's 1 white
        row[j] = {v, v, v};
    }
}

std::uint32_t read_plain_sample(stream_state& s, int maxval) {
    int c = next_token_byte(s);
    if (c == EOF)
        fail_raster_eof(s);
    if (c < '0' || c > '9')
        fail(s, msg_raster_char, describe_byte(c).c_str(), s.row + 1, s.rows);
    const decimal d = read_decimal(
        c, [&] { return next_byte(s); }, maxval);
    if (d.too_large)
        fail(s, msg_sample_huge, maxval, s.row + 1, s.rows);
    c = d.end;
    // A blank after the number is taken with it; a comment is left for
    // whatever reads next (the next sample, or the end-of-image probe).
    if (c == '#')
        s.in->unget();
    else if (c != EOF && !is_blank(c))
        fail(s, msg_raster_char, describe_byte(c).c_str(), s.row + 1, s.rows);
    return static_cast<std::uint32_t>(d.value);
}

void check_raw_samples(stream_state& s, const unsigned char* buf, std::size_t n, int maxval) {
    if (maxval == 255 || maxval == PNM_MAXMAXVAL)
        return;
    if (maxval < 256) {
        const unsigned char* top = std::max_element(buf, buf + n);
        if (n > 0 && *top > maxval)
            fail(s, msg_sample, static_cast<long long>(*top), maxval, s.row + 1, s.rows);
        return;
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        int v = buf[i] << 8 | buf[i + 1];
        if (v > maxval)
            fail(s, msg_sample, static_cast<long long>(v), maxval, s.row + 1, s.rows);
    }
}

// The bytes one raw row of the stream's current image takes; 0 when that
// does not fit in memory's sizes.
std::size_t raw_row_bytes(int cols, int maxval, int format, int depth) {
    if (cols <= 0 || depth <= 0)
        return 0;
    auto n = static_cast<std::size_t>(cols);
    if (is_pbm(format))
        return (n + 7) / 8;
    std::size_t samples = tool_checked_size(n, static_cast<std::size_t>(depth));
    return tool_checked_size(samples, maxval > 255 ? 2 : 1);
}

std::size_t raw_row_bytes(const stream_state& s) {
    return raw_row_bytes(s.cols, s.maxval, s.format, s.tuple->depth);
}

void read_raw_bytes(stream_state& s, unsigned char* buf, std::size_t n) {
    if (s.in->read(buf, n) != n)
        fail_raster_eof(s);
    if (!is_pbm(s.format))
        check_raw_samples(s, buf, n, s.maxval);
}

// The n bytes of the next raw row where they lie in the input's buffer,
// samples checked; the row is then over.
const unsigned char* take_raw_row(stream_state& s, std::size_t n);

// Runs `step`; memory that runs out in it is a fault of the stream's
// current image.
template <class Step> auto guarded(const char* what, Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        tool_no_memory(what);
    }
}

const unsigned char* take_raw_row(stream_state& s, std::size_t n) {
    if (!guarded("a row of the input", [&] { return s.in->need(n); }))
        fail_raster_eof(s);
    const unsigned char* p = s.in->at();
    if (!is_pbm(s.format))
        check_raw_samples(s, p, n, s.maxval);
    s.in->skip(n);
    end_row(s);
    return p;
}

} // namespace

void pnm_init(int* argcP, char* argv[]) {
    tool_names(argcP && *argcP > 0 ? argv : nullptr, tool_own_name());
}

FILE* pm_openr(const char* name) {
    FILE* f = tool_open_input(name);
    if (f != stdin)
        guarded("the input's record", [&] { open_state(f, name); });
    return f;
}

void pm_close(FILE* f) {
    std::erase_if(streams, [f](const stream_state& s) { return s.in->file() == f; });
    input_forget(f);
    std::fclose(f);
}

int pnm_nextimage(FILE* f) {
    stream_state& s = guarded("the input's record", [&]() -> stream_state& { return state_of(f); });
    // A read error here is one between images.
    s.in->between = true;
    s.in->image = s.done;
    return skip_blank_and_comments(s) != EOF;
}

void pnm_readpnminit(FILE* f, int* colsP, int* rowsP, int* maxvalP, int* formatP) {
    stream_state& s = guarded("the input's record", [&]() -> stream_state& { return state_of(f); });
    s.image = s.done + 1;
    s.in->between = false;
    s.in->image = s.image;
    tool_set_context(s.in->name().c_str(), s.image);
    int c1 = next_byte(s);
    int c2 = c1 == EOF ? EOF : next_byte(s);
    if (c1 != 'P' || c2 < '1' || c2 > '7') {
        std::string seen = describe_byte(c1);
        if (c1 != EOF)
            seen.append(" ").append(describe_byte(c2));
        fail(s, msg_bad_magic, seen.c_str());
    }
    int format = 'P' << 8 | c2;
    int cols, rows, maxval = 1;
    if (format == PAM_FORMAT) {
        guarded("the PAM header", [&] { read_pam_header(s, cols, rows, maxval); });
    } else {
        cols = read_header_number(s, "width", INT_MAX);
        rows = read_header_number(s, "height", INT_MAX);
        if (!is_pbm(format))
            maxval = read_header_number(s, "maxval", PNM_MAXMAXVAL);
        if (is_raw(format))
            end_raw_header(s, is_pbm(format) ? "height" : "maxval");
        s.tuple = is_pbm(format) ? &black_and_white : is_ppm(format) ? &rgb : &grayscale;
    }
    s.cols = cols;
    s.rows = rows;
    s.maxval = maxval;
    s.format = format;
    s.row = 0;
    *colsP = cols;
    *rowsP = rows;
    *maxvalP = maxval;
    *formatP = format;
}

void pnm_checkraster(FILE* f) {
    stream_state& s = state_of(f);
    const long long bytes_left = s.in->bytes_left();
    if (bytes_left < 0)
        return;
    const auto left = static_cast<unsigned long long>(bytes_left);
    const auto rows = static_cast<unsigned long long>(s.rows);
    if (is_raw(s.format) || s.format == PAM_FORMAT) {
        // Exact: the row the reader would stop in.
        const unsigned long long row_bytes = raw_row_bytes(s);
        if (row_bytes > 0 && left / row_bytes < rows) {
            s.row = static_cast<int>(left / row_bytes);
            fail_raster_eof(s);
        }
        return;
    }
    // Plain: at least one byte a sample. Where such a file ends only its
    // reading tells, so its rows are read into one row, not an image, until
    // the reader meets the end and says in which row.
    const unsigned long long per_row =
        static_cast<unsigned long long>(s.cols) * static_cast<unsigned long long>(s.tuple->depth);
    if (per_row == 0 || left / per_row >= rows)
        return;
    const unsigned long long raster_at = s.in->offset();
    std::vector<pnm_pixel> row;
    guarded("a row of the input", [&] { row.resize(static_cast<std::size_t>(s.cols)); });
    for (int k = 0; k < s.rows; ++k)
        pnm_readpnmrow(f, row.data(), s.cols, s.maxval, s.format);
    // Every row arrived: the file grew while it was read, as when a writer
    // stays ahead of the reader. The raster is read again, for the image.
    s.in->seek_back(raster_at);
    s.row = 0;
    --s.done;
}

void* pm_allocrow(int cols, int size) {
    std::size_t bytes = tool_checked_size(static_cast<std::size_t>(cols), static_cast<std::size_t>(size));
    if (cols <= 0 || size <= 0 || bytes == 0)
        tool_fail_image(msg_row_alloc, cols, size);
    void* row = std::malloc(bytes);
    if (!row)
        tool_fail_image(msg_no_memory, cols, size);
    return row;
}

void pm_freerow(void* row) {
    std::free(row);
}

pam_tuple pnm_pamtuple(FILE* f) {
    return *state_of(f).tuple;
}

std::size_t pnm_rawrowbytes(FILE* f) {
    return raw_row_bytes(state_of(f));
}

const unsigned char* pnm_rawrow(FILE* f) {
    stream_state& s = state_of(f);
    const std::size_t n = raw_row_bytes(s);
    if (n == 0)
        fail(s, msg_row_size, s.cols);
    return take_raw_row(s, n);
}

void pnm_readrawrow(FILE* f, unsigned char* buf, std::size_t size) {
    stream_state& s = state_of(f);
    const std::size_t n = raw_row_bytes(s);
    if (n == 0)
        fail(s, msg_row_size, s.cols);
    if (size < n)
        fail(s, msg_row_buffer, size, n);
    read_raw_bytes(s, buf, n);
    end_row(s);
}

void pnm_readpnmrow(FILE* f, pnm_pixel* row, int cols, int maxval, int format) {
    stream_state& s = state_of(f);
    if (format == PBM_FORMAT) {
        read_plain_pbm_row(s, row, cols);
    } else if (format == PGM_FORMAT) {
        for (int j = 0; j < cols; ++j) {
            std::uint32_t v = read_plain_sample(s, maxval);
            row[j] = {v, v, v};
        }
    } else if (format == PPM_FORMAT) {
        for (int j = 0; j < cols; ++j) {
            std::uint32_t r = read_plain_sample(s, maxval);
            std::uint32_t g = read_plain_sample(s, maxval);
            row[j] = {r, g, read_plain_sample(s, maxval)};
        }
    } else {
        const std::size_t n = raw_row_bytes(cols, maxval, format, s.tuple->depth);
        if (n == 0)
            fail(s, msg_row_size, cols);
        const unsigned char* p = take_raw_row(s, n);
        if (format == RPBM_FORMAT) {
            for (int j = 0; j < cols; ++j) {
                std::uint32_t v = (p[j >> 3] >> (7 - (j & 7)) & 1) ? 0 : 1;
                row[j] = {v, v, v};
            }
        } else {
            // The colour samples of each pixel; a PAM alpha sample is skipped.
            int bytes = maxval > 255 ? 2 : 1;
            auto sample = [&](std::size_t k) -> std::uint32_t {
                return bytes == 2 ? (p[2 * k] << 8 | p[2 * k + 1]) : p[k];
            };
            const std::size_t depth = static_cast<std::size_t>(s.tuple->depth);
            for (std::size_t j = 0, k = 0; j < static_cast<std::size_t>(cols); ++j, k += depth) {
                if (s.tuple->colours == 3)
                    row[j] = {sample(k), sample(k + 1), sample(k + 2)};
                else
                    row[j] = {sample(k), sample(k), sample(k)};
            }
        }
        return; // take_raw_row has ended the row
    }
    end_row(s);
}
