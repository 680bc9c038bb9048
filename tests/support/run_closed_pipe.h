// Runs the built converter with its standard output on a pipe whose reader
// takes a few bytes and then closes its end, as `head -c` does at the end of
// a pipeline.
#pragma once

#include "support/run.h"

#include <string>
#include <vector>

struct closed_pipe_result {
    run_result run;        // status (128 + signal number when killed), err; out unused
    std::string received;  // what the reader took before closing
    bool hung = false;     // the child did not end within the deadline and was killed
};

// Standard input is /dev/null. With `sigpipe_ignored` the child starts with
// SIGPIPE ignored, as under a parent that ignores it; otherwise with the
// default action. `keep` bytes are read before the read end is closed.
closed_pipe_result run_rleconv_into_closed_pipe(const std::vector<std::string>& args,
                                                std::size_t keep, bool sigpipe_ignored,
                                                int deadline_seconds = child_deadline_seconds);
