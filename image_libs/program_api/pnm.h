// The PNM calls the converter is written in. Each does its work through the
// PNM reader (rleconv/pnm.h), one reader a stream, and on a fault reports it
// and ends the run (frame.h); every call returns only on success.
//
// A fault is one line on standard error, "<program>: <file>: <what is
// wrong>", from the second image of a stream on "<program>: <file>: image
// <n>: <what is wrong>", and the run ends with status 1.
#pragma once

#include "rleconv/pnm.h"

#include <cstdint>
#include <cstdio>

struct pnm_pixel {
    std::uint32_t r, g, b;
};
static_assert(sizeof(pnm_pixel) == 12);

// Format codes: 'P' in the high byte, the magic digit in the low byte.
constexpr int PBM_FORMAT = RLC_PBM_PLAIN;
constexpr int PGM_FORMAT = RLC_PGM_PLAIN;
constexpr int PPM_FORMAT = RLC_PPM_PLAIN;
constexpr int RPBM_FORMAT = RLC_PBM_RAW;
constexpr int RPGM_FORMAT = RLC_PGM_RAW;
constexpr int RPPM_FORMAT = RLC_PPM_RAW;
constexpr int PAM_FORMAT = RLC_PAM;

constexpr int PNM_MAXMAXVAL = RLC_PNM_MAXVAL;

// Takes no options of its own, so the argument count is left as it is.
void pnm_init(int* argcP, char* argv[]);

// Opens a named input; "-" is standard input.
FILE* pm_openr(const char* name);
// Closes a stream and its reader (standard input too).
void pm_close(FILE* f);

// Skips the blank space and '#' comments that may stand before, between and
// after images. Returns 1 when another image follows, 0 at the end of the
// input; anything else there is a fault.
int pnm_nextimage(FILE* f);

void pnm_readpnminit(FILE* f, int* colsP, int* rowsP, int* maxvalP, int* formatP);

// What each pixel of the image whose header was read last from `f` holds:
// `depth` samples, the colour ones first (grey or black-and-white, or red,
// green, blue), then alpha (0 transparent, maxval opaque) when `alpha` is
// set. A PAM image has the tuple type its header names, or that its DEPTH
// implies; PBM, PGM and PPM images read as BLACKANDWHITE, GRAYSCALE and RGB.
struct pam_tuple {
    int depth;
    int colours; // 1 or 3
    bool alpha;
    bool black_and_white;
    const char* type; // "RGB_ALPHA" and so on
};
pam_tuple pnm_pamtuple(FILE* f);

// A row of `cols` elements of `size` bytes.
void* pm_allocrow(int cols, int size);
void pm_freerow(void* row);

// Reads one row as pnm_pixel values; PGM and PBM carry their sample in all
// three fields. PBM: 0 is black, 1 is white. PAM rows give their colour
// samples as PGM and PPM rows do.
void pnm_readpnmrow(FILE* f, pnm_pixel* row, int cols, int maxval, int format);

// Reads one row as RLE stores it, one plane a channel: planes[0 .. colours -
// 1], then alpha when the image has its own or `add_alpha` asks for one
// (RLC_SAMPLES_STORED and add_alpha in rleconv/pnm.h).
void pnm_readrowplanes(FILE* f, unsigned char* const* planes, bool add_alpha);

// Before memory is taken for the image whose header was read last: a
// regular file too short for its raster is a fault (premature end of file)
// before any memory is asked for.
void pnm_checkraster(FILE* f);
