// Damaged and hostile input, each with the exact message it must give: PNM
// streams, run through the PNM reader in-process and through rleconv, and
// RLE streams, run through unrle. Built on first use.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct bad_input {
    const char* name;
    std::string bytes;
    std::string message;    // after "<program>: <file>: "
    std::size_t images = 0; // complete images before the fault
    // A fault of the conversion (an image larger than RLE holds), which the
    // reader alone does not see.
    bool converter_only = false;
};

struct bad_rle_input {
    const char* name;
    std::string rle;
    std::string message; // after "unrle: <file>: "
    std::string kept;    // the whole output: the complete images before the fault
};

std::ostream& operator<<(std::ostream& os, const bad_input& c);
std::ostream& operator<<(std::ostream& os, const bad_rle_input& c);

const std::vector<bad_input>& bad_pnm_inputs();
// The PNM cases the reader alone sees.
std::vector<bad_input> reader_bad_inputs();
const std::vector<bad_rle_input>& bad_rle_inputs();
