// The RLE library: the header record, the writer and the reader of RLE
// streams (the byte layout is in rle_format.h), and the command-line
// scanner.
//
// The writer covers every pixel of every channel in use with ByteData and
// RunData, choosing for each channel of each row the sequence with the fewest
// bytes (rle_encoder.h), and separates rows with exactly one SkipLines 1;
// with 8 bits a value and no colour map.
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
// opened or written, an image the format cannot hold, memory) are reported
// on standard error as "<command>: <file>: <what is wrong>" and end the
// program with status 1, through tool_exit (fault.h). The output is written
// through output.h, which cuts a named output file back to the end of its
// last complete image when a write fails part way through an image.
#pragma once

#include "rle_format.h"

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One image as its header describes it, and the stream it is read from or
// written to. A plain value: copies are independent. What the writer and
// the reader keep while they work on a stream is their own, by stream.
struct rle_hdr {
    int channel_count = 3; // colour channels (the alpha channel not counted)
    int alpha = 0;         // nonzero: the image has an alpha channel (-1)
    int background = 0;    // 0: none stored; 1: stored; 2: stored, clear first
    std::vector<int> bg_color;
    int x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    std::bitset<256> channel_bits; // channel number modulo 256
    std::vector<std::string> comments;
    int ncmap = 0;                   // colour-map channels (the writer writes none)
    int cmaplen = 0;                 // log2 of the entries per colour-map channel
    std::vector<std::uint16_t> cmap; // ncmap x 2^cmaplen, channel by channel
    int flags = 0;                   // the flag byte as read; the writer makes its own from the fields above

    FILE* in_file = stdin;   // what the reader reads
    FILE* out_file = stdout; // what the writer writes
    const char* command = "rleconv";
    const char* file_name = "standard output";
    int img_num = 0;
};

// Scans the command line against `format` and stores what it finds through
// the pointers that follow, one per item (see scanargs.cpp for the language).
// Returns nonzero on a match; otherwise prints the usage and returns 0.
// --help and --version, where an option may stand, print the usage with the
// format's help text, the program's own (tool_help) and the lines every
// program shares about them and "-", or the program's own name and
// version, on standard output and end the program with status 0 through
// tool_exit.
int scanargs(int argc, char** argv, const char* format, ...);

// The default header when given none; otherwise `hdr` reset to the defaults.
rle_hdr* rle_hdr_init(rle_hdr* hdr);
void rle_names(rle_hdr* hdr, const char* command, const char* file_name, int img_num);

// Opens the output; none or "-" is standard output. A named file is
// emptied ("wb"), or created when missing and otherwise left as it is
// ("ab": nothing will be written).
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
