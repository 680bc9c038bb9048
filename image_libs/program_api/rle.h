// The RLE calls the converter is written in, and the command-line scanner.
// Each does its work through the RLE writer (rleconv/rle.h), one writer an
// output, and on a fault reports it and ends the run (frame.h); every call
// returns only on success. The byte layout is in rle_format.h.
#pragma once

#include "rle_format.h"

#include <bitset>
#include <cstdio>
#include <string>
#include <vector>

// One image as its header describes it, and the output it goes to. A plain
// value: copies are independent.
struct rle_hdr {
    int channel_count = 3; // colour channels (the alpha channel not counted)
    int alpha = 0;         // nonzero: the image has an alpha channel (-1)
    int background = 0;    // 0: none stored; 1: stored; 2: stored, clear first
    std::vector<int> bg_color;
    int x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    std::bitset<256> channel_bits; // channel number modulo 256
    std::vector<std::string> comments;

    FILE* out_file = stdout; // what the writer writes
    const char* command = "rleconv";
    const char* file_name = "standard output"; // the output, as rle_names recorded it
    int img_num = 0;                           // images written so far
};

// The image's width, and its channels in use (colour channels and alpha).
long long rle_width(const rle_hdr* hdr);
int rle_channels_in_use(const rle_hdr* hdr);

// Scans the command line against `format` and stores what it finds through
// the pointers that follow, one per item (see scanargs.cpp for the language).
// Returns nonzero on a match; otherwise prints the usage and returns 0.
// --help and --version, where an option may stand, print the usage with the
// format's help text, the program's own (tool_help) and the lines every
// program shares about them and "-", or the program's own name and
// version, on standard output and end the run with status 0.
int scanargs(int argc, char** argv, const char* format, ...);

// The default header when given none; otherwise `hdr` reset to the defaults.
rle_hdr* rle_hdr_init(rle_hdr* hdr);
void rle_names(rle_hdr* hdr, const char* command, const char* file_name, int img_num);

// Opens the output; none or "-" is standard output. A named file is
// emptied ("wb"), or created when missing and otherwise left as it is
// ("ab": nothing will be written).
FILE* rle_open_f(const char* command, const char* file_name, const char* mode);

// Closes the header's output at the end of the run, standard output too; a
// close that fails is a write error.
void rle_close_f(rle_hdr* hdr);

// Sets the header's HISTORY comment to the words of `argv`, replacing an
// earlier one, cut short so that the comment block's length cannot wrap.
// `in_hdr` names a header to carry history from; none is ever given.
void rle_addhist(char** argv, const rle_hdr* in_hdr, rle_hdr* hdr);

// Prepares the header of the next image; its bytes go out with the image's
// first row.
void rle_put_setup(rle_hdr* hdr);

// A scanline set: one array of x_max + 1 bytes per channel in use, indexed
// by channel number, alpha at -1. Returns 0, or -1 when there is no memory.
int rle_row_alloc(const rle_hdr* hdr, rle_pixel*** scanp);
void rle_row_free(const rle_hdr* hdr, rle_pixel** scan);
[[noreturn]] void rle_alloc_error(const char* command, const char* what);

// Writes one row of the image's width; rows go from y_min upward.
void rle_putrow(rle_pixel* rows[], int rowlen, rle_hdr* hdr);
void rle_puteof(rle_hdr* hdr);
