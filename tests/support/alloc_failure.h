// Runs of a program with the library of tests/fail_alloc preloaded, which
// makes an allocation of the test's choice fail: the n-th one counted from
// main on, and with `from_on` every one after it too, as when memory has
// really run out.
#pragma once

#include "support/run.h"

#include <string>

extern const char* const fail_alloc_lib;

// `options` with the library preloaded; n = 0 fails nothing. When
// `count_file` is given, the number of allocations counted is written
// there as the program ends.
run_options with_failing_allocation(run_options options, unsigned long n, bool from_on,
                                    const std::string& count_file = "");

// What a run wrote to its count file; 0 when it wrote nothing.
unsigned long allocation_count(const std::string& count_file);
