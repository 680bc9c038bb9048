/*
 * Turns run options into ones that preload the allocation-failing library and steer it through
 * environment variables, and reads back the count such a run leaves.
 */
#include "support/alloc_failure.h"

#include <cstdlib>

#ifndef FAIL_ALLOC_LIB
#error "FAIL_ALLOC_LIB must name the library that fails allocations"
#endif

const char* const fail_alloc_lib = FAIL_ALLOC_LIB;

run_options with_failing_allocation(run_options options, unsigned long n, bool from_on,
                                    const std::string& count_file) {
    options.env.push_back(std::string("LD_PRELOAD=") + fail_alloc_lib);
    options.env.push_back("FAIL_ALLOC_AT=" + std::to_string(n));
    options.env.push_back(std::string("FAIL_ALLOC_FROM_ON=") + (from_on ? "1" : "0"));
    if (!count_file.empty())
        options.env.push_back("FAIL_ALLOC_COUNT_FILE=" + count_file);
    return options;
}

unsigned long allocation_count(const std::string& count_file) {
    // Text without leading digits, an empty file included, converts to 0.
    return std::strtoul(read_file(count_file).c_str(), nullptr, 10);
}
