// How rleconv and unrle report a fault and end: the program's name, the one
// shape of every message, and the end of the program, with what must be
// done first (a named output cut back) registered by whoever knows it.
//
// Every fault is one line on standard error,
//     "<program>: <file>: [image <n>: ]<what is wrong>"
// (the image only from the second of a stream on), and ends the program
// with status 1 through tool_exit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// The last component of argv[0]; the program's own name when there is none
// to show: no argument vector, no argv[0], an empty one, or one that ends
// in '/'.
const char* cmd_name(char** argv);

// A file or command name as a message shows it: printable characters as
// they stand, valid UTF-8 included, so that a name in any language reads as
// typed; control characters (C0, DEL, C1, the line and paragraph
// separators) and bytes of invalid sequences as \xNN, as bytes of the input
// are shown, so that a message is one line and never drives a terminal.
// tool_show_name writes it into out (size bytes, NUL included, cut short at
// a character's end when it does not fit) and returns its length; it takes
// no memory, for a fault may be that memory ran out.
std::size_t tool_show_name(const char* name, char* out, std::size_t size);
std::string tool_shown_name(std::string_view name); // throws std::bad_alloc

// Records the program's own name ("rleconv", "unrle"), which --version
// prints, and the name messages show, taken from argv[0].
void tool_names(char** argv, const char* own_name);
const char* tool_name();
const char* tool_own_name();

// Reports a fault as above, then tool_exit(1). `file` may be null for a
// fault of no file (the command line); `image` below 2 shows no image.
[[noreturn]] void tool_fail(const char* file, int image, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void tool_vfail(const char* file, int image, const char* fmt, va_list ap);

// The input and the image being worked on, as a reader last announced them:
// faults met outside the reader (memory for the image or its rows, limits
// of the output format) belong to that image and are told by it.
void tool_set_context(const char* input, int image);
[[noreturn]] void tool_fail_image(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Out of memory for `what` ("the history comment"): a fault of the current
// image when a reader has announced one, else of the program.
[[noreturn]] void tool_no_memory(const char* what);
// Out of memory for the current image's pixels, told by its size.
[[noreturn]] void tool_no_memory_for_image(int cols, int rows, int channels);

// Ends the program after a fault has been reported: the hooks registered
// with tool_on_exit run, then tool_exit_handler. The handler is std::exit by
// default; a caller that must survive faults (a test, a fuzzer) may install
// one that throws. It must not return.
[[noreturn]] void tool_exit(int status);
extern void (*tool_exit_handler)(int status);
void tool_on_exit(void (*hook)() noexcept);

// What the libraries hold for a run (the streams they opened or took over,
// and their records of them) is given back by tool_end_run, each library
// registering how with tool_on_end_run when it first takes something. The
// programs never need it, as their process ends with the run; a caller
// that runs a program again in the same process after a fault ended a run
// by throwing from tool_exit_handler calls it first.
void tool_on_end_run(void (*release)());
void tool_end_run();

// Text from the input as a message may show it: in double quotes, printable
// ASCII as it is, any other byte (and '"' and '\') as \xNN; at most `shown`
// bytes, then "...".
std::string tool_quote(std::string_view text, std::size_t shown = 40);
