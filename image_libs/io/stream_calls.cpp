/*
 * Points a byte source or sink at a descriptor, a stdio stream or memory, once per object, and
 * gives the outcome as a status. The calls check their pointers where they take one, then pass a
 * small lambda to open_once, which sets the name and opens inside the fault keeper's run. The last
 * two functions keep the fault of a call made with nothing open.
 */
#include "stream_calls.h"

namespace rlc {

namespace {

template <class Stream, class Open>
rlc_status open_once(fault_keeper& faults, Stream& stream, const char* name, const char* what, Open open) {
    // A second opening is refused before the name is touched, so later messages still name the
    // input or output really in use.
    if (stream.is_open())
        return RLC_ERR_ARGUMENT;
    return faults.run(0, what, [&] {
        if (name)
            faults.name = name;
        open(stream);
    });
}

constexpr const char* source_memory = "the input's buffer";
constexpr const char* sink_memory = "the output's record";

} // namespace

rlc_status source_from_fd(fault_keeper& faults, byte_source& in, int fd, const char* name) {
    return open_once(faults, in, name, source_memory, [fd](byte_source& s) { s.open_fd(fd); });
}

rlc_status source_from_file(fault_keeper& faults, byte_source& in, FILE* f, const char* name) {
    if (!f)
        return RLC_ERR_ARGUMENT;
    return open_once(faults, in, name, source_memory, [f](byte_source& s) { s.open_file(f); });
}

rlc_status source_from_memory(fault_keeper& faults, byte_source& in, const void* data, std::size_t size,
                              const char* name) {
    // Null data with size 0 passes, as an empty input.
    if (!data && size > 0)
        return RLC_ERR_ARGUMENT;
    return open_once(faults, in, name, source_memory, [data, size](byte_source& s) { s.open_memory(data, size); });
}

rlc_status sink_to_fd(fault_keeper& faults, byte_sink& out, int fd, const char* name) {
    return open_once(faults, out, name, sink_memory, [fd](byte_sink& s) { s.open_fd(fd); });
}

rlc_status sink_to_file(fault_keeper& faults, byte_sink& out, FILE* f, const char* name) {
    if (!f)
        return RLC_ERR_ARGUMENT;
    return open_once(faults, out, name, sink_memory, [f](byte_sink& s) { s.open_file(f); });
}

rlc_status sink_to_memory(fault_keeper& faults, byte_sink& out, const char* name) {
    // A null name becomes "memory" here; the other calls leave the keeper's name as it was.
    return open_once(faults, out, name ? name : "memory", sink_memory, [](byte_sink& s) { s.open_memory(); });
}

rlc_status no_source(fault_keeper& faults) {
    return faults.keep(make_fault(RLC_ERR_ARGUMENT, 0, "no source was given"));
}

rlc_status no_sink(fault_keeper& faults) {
    return faults.keep(make_fault(RLC_ERR_ARGUMENT, 0, "no sink was given"));
}

} // namespace rlc
