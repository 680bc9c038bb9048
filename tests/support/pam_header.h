// A PAM header of the usual shape, for tests that write PAM images.
#pragma once

#include <string>

// WIDTH, HEIGHT, DEPTH, MAXVAL and TUPLTYPE lines (TUPLTYPE left out when
// `tupltype` is empty), then ENDHDR; the raster follows.
inline std::string pam_header(int width, int height, int depth, int maxval, const std::string& tupltype) {
    std::string s = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                    std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\n";
    if (!tupltype.empty())
        s += "TUPLTYPE " + tupltype + "\n";
    return s + "ENDHDR\n";
}
