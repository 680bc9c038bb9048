// RLE writer and reader, and the command-line scanner.
//
// An RLE stream is a sequence of images; all 16-bit words are little-endian
// and every image and every instruction starts on an even offset.
//
//   header   52 CC | xpos ypos xlen ylen (int16 each) | flags | ncolors |
//            pixelbits | ncmap | cmaplen                          15 bytes
//            flags: 01 clear-first, 02 no-background, 04 alpha, 08 comments
//   backgr.  no-background: one filler byte; else ncolors values, and a
//            filler when ncolors is even                     (odd length)
//   cmap     ncmap x 2^cmaplen u16, channel by channel, left-justified
//   comments u16 L | "name=value" NUL ... (L bytes) | filler when L is odd
//   pixels   instructions: [opcode | 0x40 long form] [operand]
//              long form: [opcode|0x40] 00 [u16 operand]
//            01 SkipLines n      02 SetColor ch (255 = alpha)
//            03 SkipPixels n     05 ByteData n-1, n bytes, filler if n odd
//            06 RunData n-1, value 00
//            07 EndOfImage 00
//
// The writer covers every pixel of every channel in use with ByteData and
// RunData, choosing for each channel of each row the sequence with the fewest
// bytes, and separates rows with exactly one SkipLines 1; with 8 bits a value
// and no colour map.
//
// The reader takes every image the layout allows: any instruction in its
// short or long form (SetColor short only), skipped pixels and rows, a
// background or none, colour maps, origins anywhere. Pixels the data leaves
// unset take the background value (0 without one; alpha 0). It refuses what
// cannot become a PNM or PAM image (colour channels other than 1 or 3,
// values of other than 8 bits) and anything that would reach outside the
// image.
//
// Faults (an input that is not RLE or ends early, an output that cannot be
// opened or written, an image the format cannot hold, memory) are reported on standard error as
// "<command>: <file>: <what is wrong>" and end the program with status 1,
// through tool_exit (tool.h). The output is written through output.h, which
// cuts a named output file back to the end of its last complete image when
// a write fails part way through an image.
#pragma once

#include "tool.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using rle_pixel = unsigned char;

constexpr int RLE_ALPHA = -1;
constexpr int RLE_MAX_LENGTH = 32767; // width and height are signed 16-bit

// Where rle_row_alloc carves the pixels of the next scanline set from;
// the writer's own bookkeeping. A copy of a header starts without one, so
// that two headers never share it.
struct rle_row_pool {
    void* open = nullptr;
    rle_row_pool() = default;
    rle_row_pool(const rle_row_pool&) noexcept {}
    rle_row_pool& operator=(const rle_row_pool&) noexcept {
        open = nullptr;
        return *this;
    }
};

struct rle_hdr {
    int channel_count = 3;  // colour channels (the alpha channel not counted)
    int alpha = 0;          // nonzero: the image has an alpha channel (-1)
    int background = 0;     // 0: none stored; 1: stored; 2: stored, clear first
    std::vector<int> bg_color;
    int x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    std::bitset<256> channel_bits; // channel number modulo 256
    std::vector<std::string> comments;
    FILE* out_file = stdout;
    const char* command = "rleconv";
    const char* file_name = "standard output";
    int img_num = 0;
    int rows_written = 0; // rows of the current image, for the SkipLines between them
    // The header of the current image, held back until its first row is
    // written, so that an image whose pixels never arrive leaves no partial
    // image behind on the output.
    std::vector<unsigned char> pending_header;
    mutable rle_row_pool row_pool;

    // Read from an input only.
    FILE* in_file = stdin;
    int flags = 0;   // the header's flag byte
    int ncmap = 0;   // colour-map channels
    int cmaplen = 0; // log2 of the entries per colour-map channel
    std::vector<std::uint16_t> cmap; // ncmap x 2^cmaplen, channel by channel
};

// Scans the command line against `format` and stores what it finds through
// the pointers that follow, one per item (see scanargs.cpp for the language).
// Returns nonzero on a match; otherwise prints the usage and returns 0.
// --help and --version, where an option may stand, print the usage with the
// help text (tool_help, or the format's own), or the program's own name and
// version, on standard output and end the program with status 0 through
// tool_exit.
int scanargs(int argc, char** argv, const char* format, ...);

// The default header when given none; otherwise `hdr` reset to the defaults.
rle_hdr* rle_hdr_init(rle_hdr* hdr);
void rle_names(rle_hdr* hdr, const char* command, const char* file_name, int img_num);

// Opens the output; none or "-" is standard output.
FILE* rle_open_f(const char* command, const char* file_name, const char* mode);

// Closes the header's output at the end of the run, standard output too; a
// close that fails is a write error (out_close).
void rle_close_f(rle_hdr* hdr);

// Sets the header's HISTORY comment to the words of `argv`, replacing an
// earlier one. `in_hdr`'s history, when given, is carried in front.
void rle_addhist(char** argv, const rle_hdr* in_hdr, rle_hdr* hdr);

// Prepares the header of the next image; its bytes go out with the image's
// first row.
void rle_put_setup(rle_hdr* hdr);

// A scanline set: one array of x_max + 1 bytes per channel in use, indexed
// by channel number, alpha at -1. Returns 0, or -1 when there is no memory.
// A set must be released with the header it was allocated with.
int rle_row_alloc(const rle_hdr* hdr, rle_pixel*** scanp);
void rle_row_free(const rle_hdr* hdr, rle_pixel** scan);
[[noreturn]] void rle_alloc_error(const char* command, const char* what);

void rle_putrow(rle_pixel* rows[], int rowlen, rle_hdr* hdr);
void rle_puteof(rle_hdr* hdr);

// Opens an input to read; none or "-" is standard input.
FILE* rle_open_r(const char* file_name);
void rle_close_r(FILE* f);

// Reads the header of the next image of hdr->in_file (named hdr->file_name
// in messages) into `hdr`: bounds, channels, alpha, background, colour map,
// comments. Returns 1 when an image follows, 0 when the input ends where an
// image could start; anything else there is a fault.
int rle_get_setup(rle_hdr* hdr);

// The colour channels of the image read last once its colour map is
// applied: 3 when the map turns grey into colour, else channel_count.
int rle_out_colours(const rle_hdr* hdr);

// Decodes the pixels of the image whose header was read last, up to and
// including its EndOfImage, into `pixels`: the raster of a PNM or PAM image,
// height rows of width pixels, TOP row first, each pixel its
// rle_out_colours(hdr) colour values (the colour map applied) and then its
// alpha when hdr->alpha. `pixels` must hold zeros (fresh memory). Pixels the
// data leaves unset take the background value, or 0 (alpha 0).
void rle_getraster(rle_hdr* hdr, rle_pixel* pixels);

// The longest row rle_encode_channel takes: one instruction's count, which
// would wrap above it. Rows of the format are at most RLE_MAX_LENGTH.
constexpr int RLE_ENCODE_MAX_PIXELS = 65536;

// The encoding of one channel of one row in the fewest bytes: appends
// ByteData and RunData instructions for `n` pixels (1 to
// RLE_ENCODE_MAX_PIXELS) to `out` and returns the number of bytes appended;
// for any other `n` it writes nothing and returns 0.
std::size_t rle_encode_channel(const rle_pixel* pixels, int n, unsigned char* out);

// The most bytes rle_encode_channel writes for `n` pixels: one ByteData of
// them all, which no fewest-bytes encoding exceeds.
std::size_t rle_encode_bound(int n);

