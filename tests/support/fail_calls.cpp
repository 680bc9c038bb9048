/*
 * Builds child runs that preload the library fixed at build time, and reads back the counts such
 * runs leave. Each builder takes the options by value, appends environment entries in NAME=value
 * form and returns the extended copy, so the caller's own options stay as they were. The count
 * readers make sense only after the run has ended.
 */
#include "support/fail_calls.h"

#include <cstdlib>

#ifndef FAIL_CALLS_LIB
#error "FAIL_CALLS_LIB must name the library that makes calls fail"
#endif

const char* const fail_calls_lib = FAIL_CALLS_LIB;

child_options with_failing_allocation(child_options options, unsigned long n, bool from_on,
                                      const std::string& count_file) {
    options.env.push_back(std::string("LD_PRELOAD=") + fail_calls_lib);
    options.env.push_back("FAIL_ALLOC_AT=" + std::to_string(n));
    options.env.push_back(std::string("FAIL_ALLOC_FROM_ON=") + (from_on ? "1" : "0"));
    // Without a path the variable is left out altogether rather than passed empty.
    if (!count_file.empty())
        options.env.push_back("FAIL_ALLOC_COUNT_FILE=" + count_file);
    return options;
}

child_options with_failing_truncate(child_options options, int error) {
    options.env.push_back(std::string("LD_PRELOAD=") + fail_calls_lib);
    options.env.push_back("FAIL_TRUNCATE=" + std::to_string(error));
    return options;
}

child_options with_growing_file(child_options options, const std::string& path, const std::string& more) {
    options.env.push_back(std::string("LD_PRELOAD=") + fail_calls_lib);
    options.env.push_back("GROW_FILE=" + path);
    options.env.push_back("GROW_FROM=" + more);
    return options;
}

child_options with_places_checked(child_options options, const std::string& counts_file) {
    options.env.push_back(std::string("LD_PRELOAD=") + fail_calls_lib);
    options.env.push_back("CHECK_PLACES=" + counts_file);
    return options;
}

place_counts places_of(const std::string& counts_file) {
    place_counts c;
    const std::string text = read_file(counts_file);
    char* end = nullptr;
    c.checked = std::strtoul(text.c_str(), &end, 10);
    // The first strtoul leaves `end` just past its number and the second goes on from there, so
    // "12 3" gives checked 12 and missed 3. Text without digits gives 0 for both.
    c.missed = std::strtoul(end, nullptr, 10);
    return c;
}

unsigned long allocation_count(const std::string& count_file) {
    return std::strtoul(read_file(count_file).c_str(), nullptr, 10);
}
