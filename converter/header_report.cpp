/*
 * Fills the shared image state from the next header in the input and, when -v or -h is given,
 * describes it on standard error.
 */
#include "rleconv.h"

void read_image_header() {
    pnm_readpnminit(in_file, &cols, &rows, &maxval, &format);
    tuple = pnm_pamtuple(in_file);
    if (!report_on())
        return;
    // P1 to P3 plain, P4 to P6 raw; PBM, PGM, PPM in turn.
    static const char* const kinds[] = {"pbm", "pgm", "ppm"};
    // For raw PGM, P5, the offset from P1 is 4, and 4 % 3 = 1 picks "pgm".
    if (format == PAM_FORMAT)
        std::fprintf(stderr, "Image type: pam format, %s\n", tuple.type);
    else if (format >= PBM_FORMAT && format <= RPPM_FORMAT)
        std::fprintf(stderr, "Image type: %s %s format\n", format <= PPM_FORMAT ? "plain" : "raw",
                     kinds[(format - PBM_FORMAT) % 3]);
    std::fprintf(stderr, "Full image: %dx%d\n", cols, rows);
    std::fprintf(stderr, "Maxval:     %d\n", maxval);
    if (fake_alpha)
        std::fputs("Computing alpha channel...\n", stderr);
}
