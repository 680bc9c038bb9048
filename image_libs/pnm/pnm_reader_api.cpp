// The PNM reader's public calls (rleconv/pnm.h): the object keeps its
// faults, and every call returns a status.
#include "pnm_reader.h"
#include "rleconv/pnm.h"
#include "stream_calls.h"

#include <algorithm>
#include <cstring>

// Puts a C interface over the reading object: a caller makes a reader, gives it one source, then
// alternates between asking for a header and reading that image's rows. Calls that touch the
// source go through reading(), which hands the step to on_source() with the fault keeper, so that
// a thrown fault becomes a status and a message. A null reader gets RLC_ERR_ARGUMENT from the
// calls that return a status, and an empty or zero answer from the plain queries.
struct rlc_pnm_reader {
    rlc::pnm_reader reader;
    rlc::fault_keeper faults{"input"};
};

namespace {

constexpr const char* msg_mid_image = "a setting changed in the middle of an image";

// The calls on a reader with a source.
template <class Step> rlc_status reading(rlc_pnm_reader* r, const char* what, Step step) {
    // Tested here because without a reader there is no keeper to hold the fault, so the status is
    // all the caller gets.
    if (!r)
        return RLC_ERR_ARGUMENT;
    return rlc::on_source(r->faults, r->reader.in, r->reader.image(), what, step);
}

} // namespace

extern "C" {

rlc_pnm_reader* rlc_pnm_reader_new(void) {
    return new (std::nothrow) rlc_pnm_reader;
}

void rlc_pnm_reader_free(rlc_pnm_reader* r) {
    delete r;
}

rlc_status rlc_pnm_reader_set_fd(rlc_pnm_reader* r, int fd, const char* name) {
    return r ? rlc::source_from_fd(r->faults, r->reader.in, fd, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_file(rlc_pnm_reader* r, FILE* f, const char* name) {
    return r ? rlc::source_from_file(r->faults, r->reader.in, f, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_memory(rlc_pnm_reader* r, const void* data, size_t size, const char* name) {
    return r ? rlc::source_from_memory(r->faults, r->reader.in, data, size, name) : RLC_ERR_ARGUMENT;
}

rlc_status rlc_pnm_reader_set_limits(rlc_pnm_reader* r, const rlc_limits* limits) {
    // Zero passes, being the value a new reader starts with; only negative sizes are refused.
    if (!r || !limits || limits->max_width < 0 || limits->max_height < 0)
        return RLC_ERR_ARGUMENT;
    r->reader.limits = *limits;
    return RLC_OK;
}

rlc_status rlc_pnm_reader_set_vector_level(rlc_pnm_reader* r, rlc_vector_level level) {
    if (!r)
        return RLC_ERR_ARGUMENT;
    r->reader.level = simd_usable_level(level);
    return RLC_OK;
}

rlc_status rlc_pnm_reader_set_layout(rlc_pnm_reader* r, const rlc_pnm_layout* layout) {
    // A C caller can put any integer in the enum, so its range is checked before the layout is
    // stored.
    if (!r || !layout || layout->samples < RLC_SAMPLES_STORED || layout->samples > RLC_SAMPLES_16)
        return RLC_ERR_ARGUMENT;
    // rows_read() is 0 between images and after a header, so the layout is locked only once a row
    // of the current image has been read.
    if (r->reader.rows_read() > 0)
        return r->faults.keep(rlc::make_fault(RLC_ERR_ARGUMENT, r->reader.image(), "%s", msg_mid_image));
    // Run under the keeper because set_layout() prepares the tables again when a header has
    // already been read, and that may throw.
    return r->faults.run(r->reader.image(), "a row of the input", [&] { r->reader.set_layout(*layout); });
}

rlc_status rlc_pnm_reader_next(rlc_pnm_reader* r, rlc_pnm_info* info) {
    // Refused before the keeper is involved, so the message still tells of the last fault kept.
    if (!info)
        return RLC_ERR_ARGUMENT;
    // The end of the input is no fault: false from next() becomes RLC_END, which ends the caller's
    // loop.
    return reading(r, "the input's record", [&] { return r->reader.next(*info) ? RLC_OK : RLC_END; });
}

rlc_status rlc_pnm_reader_check_raster(rlc_pnm_reader* r) {
    return reading(r, "a row of the input", [&] { r->reader.check_raster(); });
}

int rlc_pnm_reader_channels(const rlc_pnm_reader* r) {
    return r ? r->reader.channels() : 0;
}

rlc_status rlc_pnm_reader_read_row(rlc_pnm_reader* r, void* const* rows) {
    if (!rows)
        return RLC_ERR_ARGUMENT;
    return reading(r, "a row of the input", [&] {
        // Thrown inside the step, so that misuse is kept with its image number like a fault in the
        // data.
        if (!r->reader.in_image())
            rlc::fail(RLC_ERR_ARGUMENT, r->reader.image(), "a row read past the last of the image");
        // With planes, each channel needs its own array: RGB with an added alpha checks rows[0] to
        // rows[3]. Interleaved, only rows[0] is looked at.
        const int k = r->reader.layout.planes ? r->reader.channels() : 1;
        for (int c = 0; c < k; ++c)
            if (!rows[c])
                rlc::fail(RLC_ERR_ARGUMENT, r->reader.image(), "a row read into no memory");
        r->reader.read_row(rows);
    });
}

const char* rlc_pnm_reader_message(const rlc_pnm_reader* r) {
    return r ? r->faults.message() : "";
}

rlc_fault rlc_pnm_reader_fault(const rlc_pnm_reader* r) {
    return r ? r->faults.parts() : rlc_fault{RLC_ERR_ARGUMENT, 0, -1, ""};
}

const char* rlc_pnm_reader_name(const rlc_pnm_reader* r) {
    return r ? r->faults.name.c_str() : "";
}

int rlc_pnm_reader_image(const rlc_pnm_reader* r) {
    return r ? r->reader.image() : 0;
}

unsigned long long rlc_pnm_reader_offset(const rlc_pnm_reader* r) {
    return r && r->reader.in.is_open() ? r->reader.in.offset() : 0;
}

} // extern "C"
