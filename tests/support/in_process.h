// Runs rleconv or unrle in the test's own process, through the program's
// entry (rleconv_main, unrle_main), as a child would run it: the arguments
// as given, standard input fed from the test, standard output and standard
// error collected, and the exit status the entry returns, whatever ended
// the run (its frame gives back what the run held, so that nothing of a
// failed run is left for the next one).
//
// For what the process itself does not change: pixels, headers, messages,
// bad inputs, truncations. Exit on a signal, closed descriptors, terminals,
// limits and the start-up need a child (run.h).
#pragma once

#include "simd_level.h"
#include "support/run.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct in_process_options {
    std::optional<std::string> argv0 = {}; // argv[0]; the program's own name when not given
    // Standard input is a pipe. With a piece size, the input goes into it
    // that many bytes at a time, each taken by the program before the next
    // is written, as a writer that writes in small pieces delivers it.
    std::size_t stdin_piece = 0;
    bool stdin_regular = false;              // standard input is a regular file holding the input instead
    std::string stdout_path = {};            // standard output to this file (say, /dev/full); empty: collected
    simd_level level = simd_machine_level(); // the vector level in use
};

run_result run_in_process(const program& p, const std::vector<std::string>& args, const std::string& input = "",
                          const in_process_options& options = {});

// Runs `body` inside a program's frame (frame.h), as rleconv's entry runs
// its own work: a fault ends it with its one line on standard error and
// status 1, and what the run held is given back. For the calls of
// program_api, which end the run on a fault.
struct framed_result {
    int status = -1;
    std::string err;
};
framed_result run_in_frame(void (*body)(void* arg), void* arg);
