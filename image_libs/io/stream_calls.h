// What the public objects with a source or a sink share: pointing it, once,
// at what the caller names, and running a call on it with its faults kept
// (keeper.h).
#pragma once

#include "keeper.h"
#include "sink.h"
#include "source.h"

#include <cstdio>

namespace rlc {

rlc_status source_from_fd(fault_keeper& faults, byte_source& in, int fd, const char* name);
rlc_status source_from_file(fault_keeper& faults, byte_source& in, FILE* f, const char* name);
rlc_status source_from_memory(fault_keeper& faults, byte_source& in, const void* data, std::size_t size,
                              const char* name);

rlc_status sink_to_fd(fault_keeper& faults, byte_sink& out, int fd, const char* name);
rlc_status sink_to_file(fault_keeper& faults, byte_sink& out, FILE* f, const char* name);
rlc_status sink_to_memory(fault_keeper& faults, byte_sink& out, const char* name);

// Runs `step` (keeper.h) on an object whose source, or sink, has been
// given; without one, the call is a fault.
rlc_status no_source(fault_keeper& faults);
rlc_status no_sink(fault_keeper& faults);
template <class Step>
rlc_status on_source(fault_keeper& faults, const byte_source& in, int image, const char* what, Step step) {
    return in.is_open() ? faults.run(image, what, step) : no_source(faults);
}
template <class Step> rlc_status on_sink(fault_keeper& faults, const byte_sink& out, const char* what, Step step) {
    return out.is_open() ? faults.run(0, what, step) : no_sink(faults);
}

} // namespace rlc
