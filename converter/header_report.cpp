#include "rleconv.h"

namespace {

const char* type_line(int code) {
    switch (code) {
    case PBM_FORMAT: return "Image type: plain pbm format\n";
    case PGM_FORMAT: return "Image type: plain pgm format\n";
    case PPM_FORMAT: return "Image type: plain ppm format\n";
    case RPBM_FORMAT: return "Image type: raw pbm format\n";
    case RPGM_FORMAT: return "Image type: raw pgm format\n";
    case RPPM_FORMAT: return "Image type: raw ppm format\n";
    default: return nullptr;
    }
}

} // namespace

void read_image_header() {
    pnm_readpnminit(in_file, &cols, &rows, &maxval, &format);
    tuple = pnm_pamtuple(in_file);
    if (!report_on())
        return;
    if (format == PAM_FORMAT)
        std::fprintf(stderr, "Image type: pam format, %s\n", tuple.type);
    else if (const char* line = type_line(format))
        std::fputs(line, stderr);
    std::fprintf(stderr, "Full image: %dx%d\n", cols, rows);
    std::fprintf(stderr, "Maxval:     %d\n", maxval);
    if (fake_alpha)
        std::fputs("Computing alpha channel...\n", stderr);
}
