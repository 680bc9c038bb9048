// What every public object keeps of its faults: the last one, which every
// later call returns again, and its message line.
#pragma once

#include "fault.h"

#include <string>
#include <type_traits>

namespace rlc {

class fault_keeper {
  public:
    explicit fault_keeper(const char* unnamed) : name(unnamed) {}
    std::string name; // the stream's, as the caller gave it

    bool failed() const { return !last_.ok(); }
    rlc_status status() const { return last_.status; }
    rlc_status keep(const fault& f) {
        last_ = f;
        return f.status;
    }
    // A call that cannot be taken: it breaks nothing, so it is not kept.
    static rlc_status refuse() { return RLC_ERR_ARGUMENT; }

    // Runs `step`, which returns a status (or nothing, for RLC_OK); a fault
    // thrown in it is kept, and so is memory that runs out ("out of memory
    // for <what>", of `image`). After a fault, returns it again.
    template <class Step> rlc_status run(int image, const char* what, Step step) {
        if (failed())
            return last_.status;
        try {
            if constexpr (std::is_void_v<decltype(step())>) {
                step();
                return RLC_OK;
            } else {
                return step();
            }
        } catch (const fault& f) {
            return keep(f);
        } catch (const std::bad_alloc&) {
            return keep(no_memory(image, what));
        }
    }

    rlc_fault parts() const {
        if (!failed())
            return {RLC_OK, 0, -1, ""};
        return {last_.status, last_.image, last_.offset, last_.text};
    }

    // "<name>: [image <n>: ]<what is wrong>", or "".
    const char* message() const {
        if (!failed())
            return "";
        return format_message(last_, name.c_str(), message_, sizeof message_);
    }

  private:
    fault last_;
    mutable char message_[4 * 4096 + 1024] = {};
};

} // namespace rlc
