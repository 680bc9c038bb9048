// Damaged and hostile PNM streams, each with the exact message it must give.
// One table, run at two levels: through the PNM reader in-process, and
// through the built converter.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct bad_input {
    const char* name;
    std::string bytes;
    std::string message;    // after "<program>: <file>: "
    std::size_t images = 0; // complete images before the fault
    // A fault of the conversion (an image larger than RLE holds), which the
    // reader alone does not see.
    bool converter_only = false;
};

std::ostream& operator<<(std::ostream& os, const bad_input& c);
std::string bad_input_name(const testing::TestParamInfo<bad_input>& info);

// Every case; the reader-level cases leave out the converter's own.
extern const std::vector<bad_input> bad_inputs;
std::vector<bad_input> reader_bad_inputs();
