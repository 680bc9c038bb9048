/* rleconv's image libraries, all of them: PNM and PAM (rleconv/pnm.h), RLE
 * (rleconv/rle.h), the row encoder (rleconv/encoder.h), and what they share
 * (rleconv/common.h). Link with -lrleconv (pkg-config rleconv), or the CMake
 * package: find_package(rleconv CONFIG), target rleconv::rleconv. */
#ifndef RLECONV_RLECONV_H
#define RLECONV_RLECONV_H

#include "rleconv/common.h"
#include "rleconv/encoder.h"
#include "rleconv/pnm.h"
#include "rleconv/rle.h"

#endif
