// Runs of a program with the library of tests/fail_calls preloaded, which
// makes calls of the test's choice fail: an allocation (the n-th one counted
// from main on, and with `from_on` every one after it too, as when memory
// has really run out), or every ftruncate; that make a file grow while it
// is read; or that check where large reads and writes put their bytes.
#pragma once

#include "support/run.h"

#include <string>

extern const char* const fail_calls_lib;

// `options` with the library preloaded; n = 0 fails nothing. When
// `count_file` is given, the number of allocations counted is written
// there as the program ends.
child_options with_failing_allocation(child_options options, unsigned long n, bool from_on,
                                      const std::string& count_file = "");

// `options` with the library preloaded and every ftruncate failing with
// `error`.
child_options with_failing_truncate(child_options options, int error);

// `options` with the library preloaded and the file `path` growing while
// it is read: at its second read, the bytes of the file `more` are added.
child_options with_growing_file(child_options options, const std::string& path, const std::string& more);

// `options` with the library preloaded and every read and write of 4096
// bytes or more checked for its buffer's place modulo 64 (see
// tests/fail_calls); `counts_file` receives the counts.
child_options with_places_checked(child_options options, const std::string& counts_file);
struct place_counts {
    unsigned long checked = 0, missed = 0;
};
place_counts places_of(const std::string& counts_file);

// What a run wrote to its count file; 0 when it wrote nothing.
unsigned long allocation_count(const std::string& count_file);
