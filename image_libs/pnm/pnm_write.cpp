// The PNM writer: raw PGM and PPM, and PAM, 8-bit samples, through the
// run's output (output.h).

#include "pnm.h"

#include "fault.h"
#include "output.h"

#include <cstdarg>

namespace {

void write_header(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void write_header(FILE* f, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    out_write(f, text, static_cast<std::size_t>(n));
}

} // namespace

void pnm_writepnminit(FILE* f, int cols, int rows, int maxval, int format) {
    write_header(f, "P%c\n%d %d\n%d\n", format & 0xff, cols, rows, maxval);
}

void pnm_writepaminit(FILE* f, int cols, int rows, int depth, int maxval, const char* tupltype) {
    write_header(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n", cols, rows, depth, maxval,
                 tupltype);
}

void pnm_writeraster(FILE* f, const unsigned char* raster, int cols, int rows, int depth) {
    out_write(f, raster,
              static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(depth));
}

void pnm_writeend(FILE* f) {
    out_image_done(f);
}
