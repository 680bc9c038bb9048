// The PNM writer: raw PGM and PPM, and PAM, 8-bit samples, through the
// run's output (output.h).

#include "pnm.h"

#include "fault.h"
#include "output.h"

#include <algorithm>

// Formats a header into the caller's buffer, which must hold pnm_header_max bytes, and passes
// headers and rasters to the run's output. An image is written as one init call, its raster, then
// pnm_writeend(); nothing here checks that order.
std::size_t pnm_header(char* text, int cols, int rows, int maxval, int format, int depth, const char* tupltype) {
    const int n =
        format == PAM_FORMAT
            ? std::snprintf(text, pnm_header_max, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                            cols, rows, depth, maxval, tupltype)
            : std::snprintf(text, pnm_header_max, "P%c\n%d %d\n%d\n", format & 0xff, cols, rows, maxval);
    // snprintf returns the length it wanted, so the count is held to the bytes really stored,
    // without the closing null.
    return n > 0 ? std::min(static_cast<std::size_t>(n), pnm_header_max - 1) : 0;
}

void pnm_writepnminit(FILE* f, int cols, int rows, int maxval, int format) {
    char text[pnm_header_max];
    out_write(f, text, pnm_header(text, cols, rows, maxval, format, format == RPPM_FORMAT ? 3 : 1, ""));
}

void pnm_writepaminit(FILE* f, int cols, int rows, int depth, int maxval, const char* tupltype) {
    char text[pnm_header_max];
    out_write(f, text, pnm_header(text, cols, rows, maxval, PAM_FORMAT, depth, tupltype));
}

void pnm_writeraster(FILE* f, const unsigned char* raster, int cols, int rows, int depth) {
    // Widened before multiplying: 50000 x 50000 x 3 is 7500000000, too large for an int.
    out_write(f, raster,
              static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(depth));
}

void pnm_writeend(FILE* f) {
    out_image_done(f);
}
