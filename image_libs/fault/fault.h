// Faults as values, inside the libraries: what went wrong, in which image,
// and the text a message shows; the safe display of names and of bytes from
// the input; and the one checked size arithmetic. The public calls turn a
// fault into a status and keep it with the object (rleconv/common.h).
//
// A fault is built into fixed storage and thrown as a `fault` by the code
// that meets it, so that deep parsers stay plain; memory that runs out is a
// fault of its own, labelled by what it was for.
#pragma once

#include "rleconv/common.h"

#include <cstdarg>
#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace rlc {

struct fault {
    rlc_status status = RLC_OK;
    int image = 0;         // the image it belongs to, from 1; 0 for none (a message shows it from 2 on)
    long long offset = -1; // the byte offset where it lies, when the reader tells one
    char text[640] = {};   // what is wrong, "premature end of file in row 3 of 4"

    bool ok() const { return status == RLC_OK || status == RLC_END; }
};

// Builds a fault from a printf format: text cut to fit the storage.
fault make_fault(rlc_status status, int image, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
fault make_vfault(rlc_status status, int image, const char* fmt, va_list ap);

// Throws the fault made so.
[[noreturn]] void fail(rlc_status status, int image, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void vfail(rlc_status status, int image, const char* fmt, va_list ap);
[[noreturn]] inline void fail_with(const fault& f) {
    throw f;
}

// "out of memory for <what>", the fault of memory that runs out.
fault no_memory(int image, const char* what);

// Runs `step`; memory that runs out in it is the fault "out of memory for
// <what>" of `image`.
template <class Step> auto guarded(int image, const char* what, Step step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        throw no_memory(image, what);
    }
}

// A message line without the program's name: "<name>: [image <n>: ]<text>",
// the image from the second on; `name` is shown as show_name shows it. Into
// `out`, `size` bytes with the NUL; returns `out`.
const char* format_message(const fault& f, const char* name, char* out, std::size_t size);

// A file or command name as a message shows it: printable characters as
// they stand, valid UTF-8 included, so that a name in any language reads as
// typed; control characters (C0, DEL, C1, the line and paragraph
// separators) and bytes of invalid sequences as \xNN, as bytes of the input
// are shown, so that a message is one line and never drives a terminal.
// show_name writes it into out (size bytes, NUL included, cut short at a
// character's end when it does not fit) and returns its length; it takes no
// memory, for a fault may be that memory ran out.
std::size_t show_name(const char* name, char* out, std::size_t size);
std::string shown_name(std::string_view name); // throws std::bad_alloc

// Text from the input as a message may show it: in double quotes, printable
// ASCII as it is, any other byte (and '"' and '\') as \xNN; at most `shown`
// bytes, then "...".
std::string quote(std::string_view text, std::size_t shown = 40);

// A byte from the input as a message shows it: 'x' for a printable one,
// "byte 0x1b" for any other, "end of file" for EOF.
std::string describe_byte(int c);

// Multiplies sizes that come from input; 0 when the product overflows.
std::size_t checked_size(std::size_t a, std::size_t b);

// A limit of 0 in rlc_limits stands for `otherwise`.
inline long long limit_or(long long limit, long long otherwise) {
    return limit > 0 ? limit : otherwise;
}

} // namespace rlc
