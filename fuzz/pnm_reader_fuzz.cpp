// Fuzz target: the PNM reader object alone (rleconv/pnm.h). Any bytes go
// in; the reader must either deliver every image exactly as an independent
// model of the grammar reads it (pnm_model), or stop with one kept fault at
// exactly the image, header or row where the model finds it, its message one
// clean line. The sanitizers catch any read past a buffer, the model a
// reader that accepts too much or too little, and the heap check a reader
// that keeps a block once it is freed, whatever ended its input.
//
// What the format leaves open is drawn from a hash of the input
// (fuzz_support.h): the source (memory, mostly; a stdio stream without a
// descriptor; a descriptor of a regular file; a pipe filled in pieces of a
// drawn size, so that the reader's buffer is refilled anywhere), limits on width and height,
// and for each image the vector level, the layout of its rows (8-bit
// samples as stored or scaled, or 16-bit; one array a channel or
// interleaved; alpha added or not), and whether check_raster is asked
// before its rows.
#include "fuzz_support.h"
#include "pnm_model.h"
#include "rleconv/pnm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Harness policy, not the reader's: larger images are checked up to their
// header only, so that the fuzzer spends its time on parsing.
constexpr long long pixel_budget = 1 << 20;

struct reader_free {
    void operator()(rlc_pnm_reader* r) const { rlc_pnm_reader_free(r); }
};
using reader_ptr = std::unique_ptr<rlc_pnm_reader, reader_free>;

// What is drawn for image i.
struct image_choice {
    rlc_pnm_layout layout;
    bool check_raster;
    rlc_vector_level level;
};

image_choice choose(std::uint64_t hash, std::size_t image) {
    const std::uint64_t d = draw(hash, 16 + image);
    static const rlc_pnm_samples samples[] = {RLC_SAMPLES_STORED, RLC_SAMPLES_SCALED, RLC_SAMPLES_16};
    image_choice c;
    c.layout.samples = samples[d % 3];
    c.layout.planes = static_cast<int>(d >> 2 & 1);
    c.layout.add_alpha = static_cast<int>(d >> 3 & 1);
    c.check_raster = d >> 4 & 1;
    c.level = static_cast<rlc_vector_level>((d >> 5) % (static_cast<unsigned>(rlc_machine_vector_level()) + 1));
    return c;
}

std::uint32_t scaled(std::uint32_t v, int maxval) {
    const auto m = static_cast<std::uint32_t>(maxval);
    return (v * 255 + m / 2) / m;
}

// Sample c (the colours, then alpha) of pixel i of the model's image, as
// the layout delivers it.
std::uint32_t expected_sample(const model_image& m, std::size_t i, int c, const rlc_pnm_layout& layout) {
    const model_pixel& px = m.pixels[i];
    const bool sixteen = layout.samples == RLC_SAMPLES_16;
    if (c < m.colours) {
        const std::uint32_t v = m.colours == 1 ? px.r : c == 0 ? px.r : c == 1 ? px.g : px.b;
        if (sixteen)
            return v;
        const bool scale = layout.samples == RLC_SAMPLES_SCALED || m.black_and_white || m.maxval > 255;
        return scale ? scaled(v, m.maxval) : v;
    }
    if (m.alpha)
        return sixteen ? m.alpha_samples[i] : scaled(m.alpha_samples[i], m.maxval);
    // Added: 0 where every sample of the pixel is 0 (PBM's white is 1).
    const bool any = (px.r | px.g | px.b) != 0;
    return any ? (sixteen ? static_cast<std::uint32_t>(m.maxval) : 255) : 0;
}

// One image's rows as the layout asks: one exact array a channel, or one
// for all, so that the sanitizer sees any write past them.
template <class T> struct row_memory {
    std::vector<std::vector<T>> arrays;
    std::vector<void*> pointers;

    row_memory(int cols, int channels, bool planes) {
        const auto n = static_cast<std::size_t>(cols);
        for (int c = 0; c < (planes ? channels : 1); ++c)
            arrays.emplace_back(planes ? n : n * static_cast<std::size_t>(channels));
        for (auto& a : arrays)
            pointers.push_back(a.data());
    }
    void fill() {
        for (auto& a : arrays)
            for (T& v : a)
                v = static_cast<T>(0xa5a5);
    }
};

// Row k as read, sample by sample, against the model. No coverage feedback
// from the harness's own loop.
template <class T>
__attribute__((no_sanitize("coverage"))) void check_row(const row_memory<T>& rows, const model_image& m, int k,
                                                        int channels, const rlc_pnm_layout& layout, std::size_t image) {
    const auto cols = static_cast<std::size_t>(m.cols);
    for (std::size_t j = 0; j < cols; ++j) {
        const std::size_t i = static_cast<std::size_t>(k) * cols + j;
        for (int c = 0; c < channels; ++c) {
            const T got = layout.planes ? rows.arrays[static_cast<std::size_t>(c)][j]
                                        : rows.arrays[0][j * static_cast<std::size_t>(channels) + c];
            const std::uint32_t want = expected_sample(m, i, c, layout);
            if (got != want)
                fuzz_fail("image %zu row %d col %zu channel %d (samples %d, planes %d, alpha added %d): %u, the model "
                          "reads %u",
                          image + 1, k + 1, j, c, layout.samples, layout.planes, layout.add_alpha,
                          static_cast<unsigned>(got), want);
        }
    }
}

// How a stream's reading ended.
struct outcome {
    std::size_t image = 0; // images read whole
    bool faulted = false;  // a fault ended it
    rlc_status status = RLC_OK;
    bool header_read = false;  // ... after the header of image + 1
    int rows_read = 0;         // ... and this many of its rows
    bool capped = false;       // it stopped at an image over the budget
    int fault_row = 0;         // the row a raster fault must name (from 1), 0 for none
    bool short_raster = false; // check_raster found the raster short
};

// What check_raster must find for an image whose header was read: 0 for
// nothing, else the row (from 1) that the premature end it reports names.
int short_raster_row(const model_image& m, const fuzz_source& source) {
    if (source.kind() == source_kind::stream || source.kind() == source_kind::pipe)
        return 0; // neither a regular file nor memory: not checked
    const unsigned long long left = source.size() - m.raster;
    const auto cols = static_cast<unsigned long long>(m.cols), rows = static_cast<unsigned long long>(m.rows);
    if (m.format >= RLC_PBM_RAW) {
        const unsigned long long row_bytes =
            m.format == RLC_PBM_RAW ? (cols + 7) / 8
                                    : cols * static_cast<unsigned long long>(m.depth) * (m.maxval > 255 ? 2 : 1);
        return left / row_bytes < rows ? static_cast<int>(left / row_bytes) + 1 : 0;
    }
    // Plain: too few bytes for one a sample, and the rows are read to find
    // where it ends; when they all arrive the check passes.
    if (left / (cols * static_cast<unsigned long long>(m.depth)) >= rows || m.rows_ok == m.rows)
        return 0;
    return m.rows_ok + 1;
}

// Where the reader must stand after an image's last row: after the last
// sample, and after the one blank byte that a plain number takes with it.
unsigned long long offset_after(const model_image& m, const fuzz_source& source) {
    const bool plain_number = m.format == RLC_PGM_PLAIN || m.format == RLC_PPM_PLAIN;
    if (plain_number && m.end < source.size()) {
        const std::uint8_t c = source.data()[m.end];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
            return m.end + 1;
    }
    return m.end;
}

template <class T>
void read_rows(rlc_pnm_reader* r, const model_image& m, const image_choice& choice, std::size_t image, outcome& out) {
    const int channels = rlc_pnm_reader_channels(r);
    if (channels != m.colours + (m.alpha || choice.layout.add_alpha ? 1 : 0))
        fuzz_fail("image %zu: %d channels a row, the model %d colours and alpha %d (added %d)", image + 1, channels,
                  m.colours, m.alpha, choice.layout.add_alpha);
    row_memory<T> rows(m.cols, channels, choice.layout.planes != 0);
    for (int k = 0; k < m.rows; ++k) {
        rows.fill();
        out.status = rlc_pnm_reader_read_row(r, rows.pointers.data());
        if (out.status != RLC_OK) {
            out.faulted = true;
            out.fault_row = k + 1;
            return;
        }
        if (k >= m.rows_ok)
            fuzz_fail("image %zu row %d: accepted, the model refuses it", image + 1, k + 1);
        check_row(rows, m, k, channels, choice.layout, image);
        ++out.rows_read;
    }
}

void check_header(const rlc_pnm_info& info, const model_image& m, std::size_t image) {
    if (!m.header_ok)
        fuzz_fail("image %zu: the reader accepted a header that the model refuses", image + 1);
    if (info.width != m.cols || info.height != m.rows || info.maxval != m.maxval || info.format != m.format ||
        info.image != static_cast<int>(image) + 1)
        fuzz_fail("image %zu: header %x %dx%d/%d (image %d), the model reads %x %dx%d/%d", image + 1, info.format,
                  info.width, info.height, info.maxval, info.image, m.format, m.cols, m.rows, m.maxval);
    if (m.type != info.tuple_type || info.depth != m.depth || info.colours != m.colours ||
        (info.alpha != 0) != m.alpha || (info.black_and_white != 0) != m.black_and_white)
        fuzz_fail("image %zu: tuple type %s depth %d, the model reads %s depth %d", image + 1, info.tuple_type,
                  info.depth, m.type.c_str(), m.depth);
}

outcome read_stream(rlc_pnm_reader* r, const model_stream& model, const fuzz_source& source, std::uint64_t hash) {
    outcome out;
    for (;; ++out.image) {
        const image_choice choice = choose(hash, out.image);
        out.header_read = false;
        out.rows_read = 0;
        rlc_pnm_reader_set_vector_level(r, choice.level);
        rlc_pnm_info info{};
        out.status = rlc_pnm_reader_next(r, &info);
        if (out.status == RLC_END)
            return out;
        if (out.image >= model.images.size())
            fuzz_fail("the reader found image %zu (status %d), the model did not", out.image + 1, out.status);
        if (out.status != RLC_OK) {
            out.faulted = true;
            return out;
        }
        const model_image& m = model.images[out.image];
        out.header_read = true;
        check_header(info, m, out.image);
        if (m.capped) {
            out.capped = true;
            return out;
        }
        if (rlc_pnm_reader_set_layout(r, &choice.layout) != RLC_OK)
            fuzz_fail("image %zu: a layout refused before the first row: %s", out.image + 1, rlc_pnm_reader_message(r));
        if (choice.check_raster) {
            const int short_row = short_raster_row(m, source);
            out.status = rlc_pnm_reader_check_raster(r);
            if ((out.status != RLC_OK) != (short_row != 0))
                fuzz_fail("image %zu: check_raster returned %d, the model %s", out.image + 1, out.status,
                          short_row ? "finds the raster short" : "finds it whole");
            if (short_row) {
                out.faulted = true;
                out.short_raster = true;
                out.fault_row = short_row;
                return out;
            }
        }
        if (choice.layout.samples == RLC_SAMPLES_16)
            read_rows<std::uint16_t>(r, m, choice, out.image, out);
        else
            read_rows<std::uint8_t>(r, m, choice, out.image, out);
        if (out.faulted)
            return out;
        const unsigned long long at = rlc_pnm_reader_offset(r), want = offset_after(m, source);
        if (at != want)
            fuzz_fail("image %zu: the reader stands at byte %llu after its last row, the model at %llu", out.image + 1,
                      at, want);
    }
}

// The model's account of the fault the reader stopped at.
void check_fault_against_model(rlc_pnm_reader* r, const outcome& out, const model_stream& model) {
    if (!model.fault)
        fuzz_fail("the reader faulted where the model finds none: %s", rlc_pnm_reader_message(r));
    const model_image& m = model.images.back();
    const int rows_ok = out.short_raster ? 0 : m.rows_ok;
    if (out.image + 1 != model.images.size() || out.header_read != m.header_ok ||
        (out.header_read && out.rows_read != rows_ok))
        fuzz_fail("the reader faulted in image %zu (header %d, after %d rows); the model in image %zu (header %d, "
                  "after %d rows): %s",
                  out.image + 1, out.header_read, out.rows_read, model.images.size(), m.header_ok, m.rows_ok,
                  rlc_pnm_reader_message(r));
    const rlc_fault f = rlc_pnm_reader_fault(r);
    check_fault(rlc_pnm_reader_message(r), f, out.status, "input", static_cast<int>(out.image) + 1);
    const std::string text = f.text;
    if (text.starts_with("premature end of file") && f.status != RLC_ERR_TRUNCATED)
        fuzz_fail("status %d for \"%s\"", f.status, f.text);
    if (f.status != RLC_ERR_TRUNCATED && f.status != RLC_ERR_FORMAT && f.status != RLC_ERR_LIMIT)
        fuzz_fail("status %d for a fault of the input: %s", f.status, f.text);
    // Every fault in a raster names its row.
    if (out.fault_row) {
        const std::string row = " in row " + std::to_string(out.fault_row) + " of " + std::to_string(m.rows);
        if (!text.ends_with(row))
            fuzz_fail("a fault in row %d of %d told as \"%s\"", out.fault_row, m.rows, f.text);
    }
    // The fault is kept: every later call returns it again.
    rlc_pnm_info info{};
    if (rlc_pnm_reader_next(r, &info) != f.status || rlc_pnm_reader_fault(r).status != f.status)
        fuzz_fail("a fault not kept: %s", f.text);
}

void check_stream(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t hash = input_hash(data, size);
    const std::uint64_t how = draw(hash, 0);
    static const source_kind kinds[16] = {source_kind::stream, source_kind::descriptor, source_kind::pipe};
    const source_kind kind = kinds[how % 16];
    rlc_limits limits{};
    if ((how >> 4 & 7) == 0) {
        limits.max_width = 1 + static_cast<long long>(how >> 7 & 63);
        limits.max_height = 1 + static_cast<long long>(how >> 13 & 63);
    }
    const model_stream model = model_parse(data, size, pixel_budget, limits.max_width ? limits.max_width : INT_MAX,
                                           limits.max_height ? limits.max_height : INT_MAX);
    const fuzz_source source(data, size, kind, draw_piece(draw(hash, 1), size));

    reader_ptr r(rlc_pnm_reader_new());
    if (!r)
        fuzz_fail("no reader");
    const rlc_status opened =
        source.give_to(r.get(), rlc_pnm_reader_set_file, rlc_pnm_reader_set_fd, rlc_pnm_reader_set_memory);
    if (opened != RLC_OK || rlc_pnm_reader_set_limits(r.get(), &limits) != RLC_OK)
        fuzz_fail("the reader refused its source or limits: %s", rlc_pnm_reader_message(r.get()));

    stderr_capture err;
    const outcome out = read_stream(r.get(), model, source, hash);
    const std::string printed = err.finish();
    if (!printed.empty())
        fuzz_fail("the reader wrote to standard error: %s", printed.c_str());

    if (out.faulted) {
        check_fault_against_model(r.get(), out, model);
        return;
    }
    if (model.fault && !out.capped)
        fuzz_fail("the model finds a fault in image %zu that the reader accepts", model.images.size());
    if (!out.capped) {
        if (out.image != model.images.size())
            fuzz_fail("the reader read %zu images, the model %zu", out.image, model.images.size());
        rlc_pnm_info info{};
        if (rlc_pnm_reader_next(r.get(), &info) != RLC_END || *rlc_pnm_reader_message(r.get()))
            fuzz_fail("the end of the input not kept");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    with_heap_checked("a PNM stream's reading", [&] { check_stream(data, size); });
    return 0;
}
