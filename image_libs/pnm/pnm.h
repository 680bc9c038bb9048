// PNM reader and writer. The reader takes PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), and PAM (P7),
// several images back to back in one stream, with blank space and comments
// before, between and after them.
//
//   magic  "P1".."P6" (PNM), "P7" (PAM, below)
//   header width height [maxval]   decimal, separated by blank space;
//                                  '#' starts a comment that runs to the end
//                                  of the line; PBM has no maxval
//   raster plain: decimal samples separated by blank space (plain PBM: the
//                 digits 0 and 1, blank space optional)
//          raw:   after exactly one blank byte; PBM rows packed 8 pixels a
//                 byte, MSB first, padded to a whole byte; PGM/PPM samples one
//                 byte each when maxval < 256, else two bytes, MSB first
//
//   PAM    "P7" newline, then lines of "KEYWORD value" up to "ENDHDR" newline:
//          WIDTH, HEIGHT, DEPTH, MAXVAL once each, TUPLTYPE any number of
//          times (values joined by one space); blank space around keyword
//          and value, '#' comment lines and empty lines allowed; no line
//          longer than 1024 bytes. The raster follows the newline of ENDHDR:
//          DEPTH samples a tuple, sized as for PGM/PPM, no padding.
//
// Every function returns only on success. A fault is reported on standard
// error as "<program>: <file>: <what is wrong>", from the second image of a
// stream on as "<program>: <file>: image <n>: <what is wrong>", and ends the
// program with status 1, through tool_exit (fault.h).
#pragma once

#include <cstdint>
#include <cstdio>

struct pnm_pixel {
    std::uint32_t r, g, b;
};
static_assert(sizeof(pnm_pixel) == 12);

// Format codes: 'P' in the high byte, the magic digit in the low byte.
constexpr int PBM_FORMAT = 0x5031;
constexpr int PGM_FORMAT = 0x5032;
constexpr int PPM_FORMAT = 0x5033;
constexpr int RPBM_FORMAT = 0x5034;
constexpr int RPGM_FORMAT = 0x5035;
constexpr int RPPM_FORMAT = 0x5036;
constexpr int PAM_FORMAT = 0x5037;

constexpr int PNM_MAXMAXVAL = 65535;

// Records the program name used in messages. Takes no options of its own, so
// the argument count is left as it is.
void pnm_init(int* argcP, char* argv[]);

// Opens a named input; "-" is standard input.
FILE* pm_openr(const char* name);
void pm_close(FILE* f);

// Skips the blank space and '#' comments that may stand before, between and
// after images. Returns 1 when another image follows (its first byte is left
// unread), 0 at the end of the input.
int pnm_nextimage(FILE* f);

void pnm_readpnminit(FILE* f, int* colsP, int* rowsP, int* maxvalP, int* formatP);

// What each pixel of the image whose header was read last from `f` holds:
// `depth` samples, the colour ones first (grey or black-and-white, or red,
// green, blue), then alpha (0 transparent, maxval opaque) when `alpha` is
// set. Black-and-white samples are 0 for black, 1 for white. A PAM image has
// the tuple type its header names, or that its DEPTH implies; PBM, PGM and
// PPM images read as BLACKANDWHITE, GRAYSCALE and RGB.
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
// samples as PGM and PPM rows do; their alpha only comes with pnm_readrawrow.
void pnm_readpnmrow(FILE* f, pnm_pixel* row, int cols, int maxval, int format);

// Raw formats and PAM only: the number of bytes one row of the image whose
// header was read last from `f` takes in the file, as its header says; and
// a read of exactly those bytes into `buf`, which holds `size` bytes, with
// samples checked against maxval. A buffer too small for the row is a fault.
std::size_t pnm_rawrowbytes(FILE* f);
void pnm_readrawrow(FILE* f, unsigned char* buf, std::size_t size);
// The same row where it lies in the input's buffer, with no copy: the
// pointer holds until the next read from `f`.
const unsigned char* pnm_rawrow(FILE* f);

// Before memory is taken for the image whose header was read last: when
// `f` is a regular file, a fault (premature end of file) unless the bytes
// left can hold its raster (exactly, for raw forms; at least one byte a
// sample, for plain ones). A header that promises a huge image is then met
// in a short file without asking for the memory. Streams are not checked.
// A plain raster too short for its header is read to find the row it ends
// in; should every row arrive all the same (the file grew meanwhile), the
// stream is put back at the raster's first byte.
void pnm_checkraster(FILE* f);

// The writer: raw PGM (RPGM_FORMAT) and PPM (RPPM_FORMAT), and PAM, with
// samples of one byte (maxval 255 or less), written through the run's
// output (output.h): opened with out_open, each image marked complete with
// pnm_writeend, so that a failed write cuts a named file back to whole
// images. Headers are minimal ("P6\n640 480\n255\n"; PAM with WIDTH, HEIGHT,
// DEPTH, MAXVAL, TUPLTYPE, ENDHDR, one line each), with no comments.
void pnm_writepnminit(FILE* f, int cols, int rows, int maxval, int format);
// The header either writes, in `text` (pnm_header_max bytes), for a caller
// that must know its length before the image is written; returns that
// length. A PAM header (format PAM_FORMAT) is cut at pnm_header_max - 1
// bytes should its tuple type be long.
constexpr std::size_t pnm_header_max = 512;
std::size_t pnm_header(char* text, int cols, int rows, int maxval, int format, int depth, const char* tupltype);
void pnm_writepaminit(FILE* f, int cols, int rows, int depth, int maxval, const char* tupltype);
// The raster: rows of cols pixels of `depth` samples each, top row first,
// written as it is, a buffer's worth at a time.
void pnm_writeraster(FILE* f, const unsigned char* raster, int cols, int rows, int depth);
void pnm_writeend(FILE* f);
