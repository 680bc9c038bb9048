// The PNM calls (pnm.h) over the PNM reader: a fault of the reader ends the
// run with the reader's own line.
#include "pnm.h"

#include "fault.h"
#include "frame.h"
#include "program.h"
#include "streams.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr const char* msg_no_memory = "out of memory for a row of %d elements of %d bytes";
constexpr const char* msg_row_alloc = "cannot allocate a row of %d elements of %d bytes";
constexpr const char* msg_no_image = "not a PNM image (bad magic number end of file)";

void check(const pnm_stream& s, rlc_status status) {
    // Only a negative status ends the run, so callers of the reader's next call test for RLC_END
    // themselves before coming here.
    if (status < 0)
        tool_fail_line(rlc_pnm_reader_message(s.reader));
}

// Rows come as `samples`, in planes or not, alpha added or not: set once
// for an image, before its first row.
void use_layout(pnm_stream& s, rlc_pnm_samples samples, bool planes, bool add_alpha) {
    // The two low bits hold the flags and the sample kind sits above them, so no two layouts share
    // a key: planes with added alpha end in 3, plain interleaved rows in 0. Every row call can
    // then pass through here, and the reader is told only of a change.
    const int key = samples << 2 | (planes ? 2 : 0) | (add_alpha ? 1 : 0);
    if (s.layout == key)
        return;
    const rlc_pnm_layout layout = {samples, planes ? 1 : 0, add_alpha ? 1 : 0};
    check(s, rlc_pnm_reader_set_layout(s.reader, &layout));
    s.layout = key;
}

} // namespace

void pnm_init(int*, char**) {}

FILE* pm_openr(const char* name) {
    FILE* f = tool_open_input(name);
    if (f != stdin) {
        try {
            // Until this succeeds nothing else will close the file, hence the close before
            // rethrowing. Standard input is left out and never marked as owned.
            pnm_stream_of(f, name).owned = true;
        } catch (...) {
            std::fclose(f);
            throw;
        }
    }
    return f;
}

void pm_close(FILE* f) {
    // The stream record is looked up by `f`, so it goes first: once closed, the same pointer value
    // may come back for another file.
    pnm_stream_forget(f);
    std::fclose(f);
}

int pnm_nextimage(FILE* f) {
    pnm_stream& s = pnm_stream_of(f);
    const rlc_status status = rlc_pnm_reader_next(s.reader, &s.info);
    if (status == RLC_END)
        return 0;
    check(s, status);
    // The header is now consumed and kept in s.info; this flag makes pnm_readpnminit hand it out
    // instead of reading on and skipping an image.
    s.header_waiting = true;
    return 1;
}

void pnm_readpnminit(FILE* f, int* colsP, int* rowsP, int* maxvalP, int* formatP) {
    pnm_stream& s = pnm_stream_of(f);
    if (!s.header_waiting) {
        const rlc_status status = rlc_pnm_reader_next(s.reader, &s.info);
        if (status == RLC_END)
            tool_fail(rlc_pnm_reader_name(s.reader), rlc_pnm_reader_image(s.reader) + 1, "%s", msg_no_image);
        check(s, status);
    }
    s.header_waiting = false;
    tool_set_context(rlc_pnm_reader_name(s.reader), s.info.image);
    *colsP = s.info.width;
    *rowsP = s.info.height;
    *maxvalP = s.info.maxval;
    *formatP = s.info.format;
}

pam_tuple pnm_pamtuple(FILE* f) {
    const rlc_pnm_info& i = pnm_stream_of(f).info;
    return {i.depth, i.colours, i.alpha != 0, i.black_and_white != 0, i.tuple_type};
}

void* pm_allocrow(int cols, int size) {
    std::size_t bytes = rlc::checked_size(static_cast<std::size_t>(cols), static_cast<std::size_t>(size));
    // The signs are tested on the ints, since a negative count turns into a huge std::size_t. A
    // row of 640 pnm_pixel takes 640 * 12 = 7680 bytes.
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

void pnm_readpnmrow(FILE* f, pnm_pixel* row, int cols, int, int) {
    pnm_stream& s = pnm_stream_of(f);
    use_layout(s, RLC_SAMPLES_16, false, false);
    const int depth = s.info.depth;
    // The buffer below is sized from `cols` while the reader goes by its own header, so the two
    // must agree.
    if (cols != s.info.width)
        tool_fail_image("a row of %d pixels read from an image %d wide", cols, s.info.width);
    try {
        s.samples.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(depth));
    } catch (const std::bad_alloc&) {
        tool_no_memory("a row of the input");
    }
    void* rows[1] = {s.samples.data()};
    check(s, rlc_pnm_reader_read_row(s.reader, rows));
    const unsigned short* v = s.samples.data();
    // Stepping by `depth` passes over alpha: with RGB_ALPHA, pixel 2 starts at sample 8 and sample
    // 11 is never read.
    for (int j = 0; j < cols; ++j, v += depth) {
        if (s.info.colours == 3)
            row[j] = {v[0], v[1], v[2]};
        else
            row[j] = {v[0], v[0], v[0]};
    }
}

void pnm_readrowplanes(FILE* f, unsigned char* const* planes, bool add_alpha) {
    pnm_stream& s = pnm_stream_of(f);
    use_layout(s, RLC_SAMPLES_STORED, true, add_alpha);
    void* rows[4] = {};
    const int channels = std::min(rlc_pnm_reader_channels(s.reader), 4);
    // Entries beyond the channel count stay null; `planes` must hold at least as many as are
    // copied.
    for (int c = 0; c < channels; ++c)
        rows[c] = planes[c];
    check(s, rlc_pnm_reader_read_row(s.reader, rows));
}

void pnm_checkraster(FILE* f) {
    pnm_stream& s = pnm_stream_of(f);
    check(s, rlc_pnm_reader_check_raster(s.reader));
}
