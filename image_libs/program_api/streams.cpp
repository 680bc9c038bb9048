/*
 * Ties each FILE* to the library reader or writer that works on it, in a per-thread table of four
 * input and two output places. A place is free while its file is null: pnm_stream_of and
 * rle_stream_open claim the first free one, and the forget calls empty it again. The table is made
 * by the first claim and handed to release at the run's end, so lookups before any claim return
 * null.
 */
#include "streams.h"

#include "frame.h"

#include <new>

namespace {

// The run's streams: a few of each kind, in fixed places.
struct run_streams {
    pnm_stream pnm[4];
    rle_stream rle[2];
};

thread_local run_streams* streams = nullptr;

void release(void* arg) {
    auto* s = static_cast<run_streams*>(arg);
    for (pnm_stream& p : s->pnm) {
        rlc_pnm_reader_free(p.reader);
        // Files not marked owned stay open here.
        if (p.owned && p.file)
            std::fclose(p.file);
    }
    for (rle_stream& r : s->rle)
        rlc_rle_writer_free(r.writer);
    // Cleared so that the thread's next run makes a new table instead of using the freed one.
    if (streams == s)
        streams = nullptr;
    delete s;
}

// Made on first use; memory for it that cannot be had is told as `what`.
run_streams& the_streams(const char* what) {
    if (!streams) {
        auto* made = new (std::nothrow) run_streams;
        if (!made)
            tool_no_memory(what);
        streams = made;
        tool_at_run_end(release, made);
    }
    return *streams;
}

} // namespace

pnm_stream* pnm_stream_find(FILE* f) {
    if (!streams)
        return nullptr;
    for (pnm_stream& p : streams->pnm)
        if (p.file == f && f)
            return &p;
    return nullptr;
}

// The name counts only when the reader is made; later calls for the same file return the place
// found and ignore it.
pnm_stream& pnm_stream_of(FILE* f, const char* name) {
    if (pnm_stream* found = pnm_stream_find(f))
        return *found;
    for (pnm_stream& p : the_streams("the input's record").pnm) {
        if (p.file)
            continue;
        p = pnm_stream{};
        p.reader = rlc_pnm_reader_new();
        if (!p.reader)
            tool_no_memory("the input's record");
        p.file = f;
        if (const int level = tool_vector_level(); level >= 0)
            rlc_pnm_reader_set_vector_level(p.reader, static_cast<rlc_vector_level>(level));
        if (rlc_pnm_reader_set_fd(p.reader, fileno(f), name ? name : f == stdin ? "standard input" : "input") != RLC_OK)
            tool_fail_line(rlc_pnm_reader_message(p.reader));
        return p;
    }
    tool_fail(name, 0, "%s", "too many inputs in one run"); // a fault of the program
}

// Leaves the file open. A later FILE* may get the same address, and would find the old reader if
// its place were not emptied.
void pnm_stream_forget(FILE* f) {
    if (pnm_stream* p = pnm_stream_find(f)) {
        rlc_pnm_reader_free(p->reader);
        *p = pnm_stream{};
    }
}

rle_stream* rle_stream_find(FILE* f) {
    if (!streams)
        return nullptr;
    for (rle_stream& r : streams->rle)
        if (r.file == f && f)
            return &r;
    return nullptr;
}

// Unlike pnm_stream_of, this does not look for f first: a second call without rle_stream_forget
// takes another place.
rle_stream& rle_stream_open(FILE* f, const char* name) {
    for (rle_stream& r : the_streams("the output's record").rle) {
        if (r.file)
            continue;
        r.writer = rlc_rle_writer_new();
        if (!r.writer)
            tool_no_memory("the output's record");
        r.file = f;
        if (const int level = tool_vector_level(); level >= 0)
            rlc_rle_writer_set_vector_level(r.writer, static_cast<rlc_vector_level>(level));
        if (rlc_rle_writer_set_fd(r.writer, fileno(f), name) != RLC_OK)
            tool_fail_line(rlc_rle_writer_message(r.writer));
        return r;
    }
    tool_fail(name, 0, "%s", "too many outputs in one run"); // a fault of the program
}

void rle_stream_forget(FILE* f) {
    if (rle_stream* r = rle_stream_find(f)) {
        rlc_rle_writer_free(r->writer);
        *r = rle_stream{};
    }
}
