// The streams the calls of pnm.h and rle.h work on: for each FILE* the run
// handed out, the library object that reads or writes it. They belong to
// the run in progress and go with it, whatever ends it (frame.h).
#pragma once

#include "rleconv/pnm.h"
#include "rleconv/rle.h"

#include <cstdio>
#include <vector>

struct pnm_stream {
    FILE* file = nullptr;
    bool owned = false; // opened by pm_openr: closed with the run, should no pm_close come
    rlc_pnm_reader* reader = nullptr;
    rlc_pnm_info info{};
    bool header_waiting = false;         // pnm_nextimage read it, pnm_readpnminit not yet
    int layout = -1;                     // the layout last set: its samples, planes and alpha, as one number
    std::vector<unsigned short> samples; // a row for pnm_readpnmrow
};

struct rle_stream {
    FILE* file = nullptr;
    rlc_rle_writer* writer = nullptr;
    int colours = 0; // of the image begun, whose rows name that many planes and alpha after them
};

// The reader of `f`, made on first use (standard input is "standard
// input"); or null when the run holds none for it.
pnm_stream& pnm_stream_of(FILE* f, const char* name = nullptr);
pnm_stream* pnm_stream_find(FILE* f);
void pnm_stream_forget(FILE* f);

// The writer of `f`, made with rle_stream_open.
rle_stream& rle_stream_open(FILE* f, const char* name);
rle_stream* rle_stream_find(FILE* f);
void rle_stream_forget(FILE* f);
