// The converter's process-wide state and its steps. One instance of each
// variable lives for the whole run; the image loop owns it, the other steps
// read and fill it.
#pragma once

#include "frame.h"
#include "pnm.h"
#include "rle.h"

#include <cstdio>

extern int verbose;        // -v: report every image's header on standard error
extern int header_only;    // -h: report the first image's header, then stop
extern int fake_alpha;     // -a: add an alpha channel, 0 where the pixel is 0
extern FILE* in_file;      // the PNM input: the named file or standard input
extern int cols;           // width of the current image in pixels
extern int rows;           // height of the current image in pixels
extern int maxval;         // largest sample value of the current image
extern int format;         // format code of the current image (PBM_FORMAT ...)
extern pam_tuple tuple;    // what each pixel of the current image holds: its
                           // samples, alpha among them or not
extern rle_hdr rle_header; // the one RLE header of the run, never reset

// The converter's own faults; the libraries report every other one.
constexpr const char* msg_too_large = "%s %d exceeds the RLE limit of %d";

// The report is on while either -v or -h is given.
inline bool report_on() {
    return verbose || header_only;
}

// An image has an alpha channel when it brings its own or -a asks for one.
inline bool image_has_alpha() {
    return fake_alpha || tuple.alpha;
}

// Runs the whole program on its command line; returns the exit status.
int rleconv_main(int argc, char** argv, const tool_settings& settings = {});

void read_image_header();
void setup_rle_header(char** argv);
void convert_image();
