// What every public object keeps of its faults: the last one and its
// message line. A fault of the stream is kept, and every later call returns
// it again; a call the object cannot take (RLC_ERR_ARGUMENT: a null pointer,
// a call out of turn) breaks nothing, so it is refused and told until the
// next call, and the object goes on.
#pragma once

#include "fault.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace rlc {

class fault_keeper {
  public:
    explicit fault_keeper(const char* unnamed) : name(unnamed) {}
    std::string name; // the stream's, as the caller gave it

    bool failed() const { return kept_; }
    rlc_status status() const { return last_.status; }
    rlc_status keep(const fault& f) {
        last_ = f;
        kept_ = f.status != RLC_ERR_ARGUMENT && !f.ok();
        return f.status;
    }

    // Runs `step`, which returns a status (or nothing, for RLC_OK); a fault
    // thrown in it is kept (or refused), and so is memory that runs out
    // ("out of memory for <what>", of `image`). After a kept fault, returns
    // it again.
    template <class Step> rlc_status run(int image, const char* what, Step step) {
        if (failed())
            return last_.status;
        if (last_.status != RLC_OK)
            last_ = fault{}; // a call refused before is told no more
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
        if (last_.ok())
            return {RLC_OK, 0, -1, ""};
        return {last_.status, last_.image, last_.offset, last_.text};
    }

    // "<name>: [image <n>: ]<what is wrong>", or "".
    const char* message() const {
        if (last_.ok())
            return "";
        // Most messages fit the object's own buffer; a longer one (a long
        // name shown safely) takes a block of its own, or is cut when there
        // is no memory for it.
        const char* line = format_message(last_, name.c_str(), message_, sizeof message_);
        if (std::strlen(line) + 1 < sizeof message_)
            return line;
        if (!long_message_)
            long_message_.reset(new (std::nothrow) char[long_message_size]);
        return long_message_ ? format_message(last_, name.c_str(), long_message_.get(), long_message_size) : line;
    }

  private:
    // A name of 4096 bytes shown safely, and the fault's text.
    static constexpr std::size_t long_message_size = 4 * 4096 + sizeof fault::text + 64;

    fault last_;
    bool kept_ = false;
    // Written only when a message is asked for.
    mutable char message_[1024];
    mutable std::unique_ptr<char[]> long_message_;
};

} // namespace rlc
