// What rleconv and unrle share around the image libraries: the program's
// name, the one shape of every message, the end of the program on a fault,
// a start-up that keeps the standard streams and the output safe, and the
// checks made before an output is opened.
//
// Every fault is one line on standard error,
//     "<program>: <file>: [image <n>: ]<what is wrong>"
// (the image only from the second of a stream on), and ends the program
// with status 1 through tool_exit: a named output is first cut back to the
// end of its last complete image.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The last component of argv[0]; the program's own name when there is none
// to show: no argument vector, no argv[0], an empty one, or one that ends
// in '/'.
const char* cmd_name(char** argv);

// Records the program's own name ("rleconv", "unrle"), which --version
// prints, and the name messages show, taken from argv[0].
void tool_names(char** argv, const char* own_name);
const char* tool_name();
const char* tool_own_name();

// The whole help that --help prints under the usage line; without one, the
// help text of the command-line format.
void tool_set_help(const char* text);
const char* tool_help();

// The first thing a program does. Any of descriptors 0, 1 and 2 that is
// closed is opened on /dev/null (0 for writing, 1 and 2 for reading, so
// that using them still fails as using a closed one does), so that no file
// opened later can take their place: report lines never land in the output
// and the input never becomes standard output. Every signal that another
// process can send to end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGALRM, SIGUSR1 and the rest), unless ignored from the start,
// cuts a named output back to its last complete image and ends the program
// as the signal would; SIGXFSZ is ignored, so that a file-size limit is a
// failed write like any other.
void tool_start();

// Reports a fault as above, then tool_exit(1). `file` may be null for a
// fault of no file (the command line); `image` below 2 shows no image.
[[noreturn]] void tool_fail(const char* file, int image, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void tool_vfail(const char* file, int image, const char* fmt, va_list ap);

// The input and the image being worked on, as a reader last announced them:
// faults met outside the reader (memory for the image or its rows, limits
// of the output format) belong to that image and are told by it.
void tool_set_context(const char* input, int image);
[[noreturn]] void tool_fail_image(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Out of memory for `what` ("the history comment"): a fault of the current
// image when a reader has announced one, else of the program.
[[noreturn]] void tool_no_memory(const char* what);

// Ends the program after a fault has been reported: named outputs are cut
// back to their last complete image, then tool_exit_handler runs. The
// handler is std::exit by default; a caller that must survive faults (a
// fuzzer) may install one that throws. It must not return.
[[noreturn]] void tool_exit(int status);
extern void (*tool_exit_handler)(int status);

// What the libraries hold for a run (the streams they opened or took over,
// and their records of them) is given back by tool_end_run, each library
// registering how with tool_on_end_run when it first takes something. The
// programs never need it, as their process ends with the run; a caller
// that runs a program again in the same process after a fault ended a run
// by throwing from tool_exit_handler (a test, a fuzzer) calls it first.
void tool_on_end_run(void (*release)());
void tool_end_run();

// Text from the input as a message may show it: in double quotes, printable
// ASCII as it is, any other byte (and '"' and '\') as \xNN; at most `shown`
// bytes, then "...".
std::string tool_quote(std::string_view text, std::size_t shown = 40);

// Whether `out_name` (standard output when null or "-") is the file that
// `in` reads, under any name: a regular file, or a pipe or FIFO, with the
// same device and inode, or a regular file with the same inode, size and
// modification time seen through another mount. Sockets, terminals and
// devices never count.
bool tool_output_is_input(FILE* in, const char* out_name);

// The same, by name, before the input is opened: opening a FIFO blocks
// until it has a writer, so `-o fifo fifo` must be refused first.
bool tool_names_same_file(const char* in_name, const char* out_name);

// Refuses, as a fault, to write binary output to a terminal: when no output
// is named (or "-") and standard output is one.
void tool_refuse_terminal(const char* out_name);

// Opens a named input for reading; "-" is standard input. A file that
// cannot be opened, or a directory, is a fault ("<name>: cannot open: ...").
FILE* tool_open_input(const char* name);

// "-" names standard input or output.
bool tool_names_a_file(const char* name);
