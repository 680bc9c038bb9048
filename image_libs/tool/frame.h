// The frame of a program's run, which rleconv and unrle share: the one place
// that prints a fault, cuts a named output back to its last complete image,
// and ends the run with a status. Everything below it reports faults as
// values; the calls here that fail do not return, but unwind to the frame.
//
// Every fault is one line on standard error,
//     "<program>: <file>: [image <n>: ]<what is wrong>"
// (the image only from the second of a stream on), and ends the run with
// status 1. The frame returns that status from the program's entry; main
// returns it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The last component of argv[0]; the program's own name when there is none
// to show: no argument vector, no argv[0], an empty one, or one that ends
// in '/'.
const char* cmd_name(char** argv);

// What a run is given beyond its command line.
struct tool_settings {
    int vector_level = -1; // the vector instructions its objects may use; -1: the machine's
};

// Runs a program: `run` with the command line, inside the frame. `own_name`
// ("rleconv", "unrle") is what --version prints; messages show the name of
// argv[0]. Returns the status `run` returns, or that of the fault or answer
// that ended it. Whatever ends it, the hooks registered with tool_at_run_end
// run first, and the run's outputs are cut back or closed.
int tool_main(const char* own_name, int (*run)(int argc, char** argv), int argc, char** argv,
              const tool_settings& settings = {});

// Of the run in progress.
const char* tool_name();
const char* tool_own_name();
int tool_vector_level();
// Runs `hook(arg)` when the run ends, whatever ends it (latest first).
void tool_at_run_end(void (*hook)(void*), void* arg);

// Ends the run with a fault, as above: `file` may be null for a fault of no
// file (the command line), `image` below 2 shows no image.
[[noreturn]] void tool_fail(const char* file, int image, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void tool_vfail(const char* file, int image, const char* fmt, va_list ap);
// Ends the run with a message line a library made ("<file>: <what>").
// `write_error`: the line tells of a failed write to an output, so that a
// cut-back that fails is told with it.
[[noreturn]] void tool_fail_line(const char* line, bool write_error = false);
// Ends the run with `status` and no message (an answer to --help, say).
[[noreturn]] void tool_end(int status);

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

// The run's output: `name`, or standard output when null or "-". The
// stream is the run's to write by its descriptor (never through stdio) and
// to close with tool_close_output. A named file is emptied, or with `keep`
// (a run that writes nothing) created when missing and otherwise left as it
// is, whatever ends the run: a kept file is never cut back. A failure is a
// fault ("<name>: cannot open for writing: <reason>"). Only a named regular
// file is ever cut back; standard output, pipes and devices are left as
// they are.
FILE* tool_open_output(const char* name, bool keep = false);
// The name messages give the output.
const char* tool_output_name(FILE* f);
// The bytes of complete images written to the output so far: where a fault
// or a signal cuts it back to.
void tool_output_complete(FILE* f, unsigned long long bytes);
// Closes the output at the end of the run, standard output too; a close
// that fails is a write error.
void tool_close_output(FILE* f);

// For the signal handler (program.h): cuts the output opened last back to
// its last complete image, with async-signal-safe calls only.
void tool_signal_cut_back() noexcept;
// For memory so short that no exception can be made: the outputs cut back,
// "out of memory" told as a fault of the current image, and the end of the
// process with status 1, taking no memory on the way.
[[noreturn]] void tool_die_out_of_memory() noexcept;
