// The pieces of a program's run that rleconv and unrle share beyond its
// frame (frame.h): the start-up, the help, the checks made before the
// output is opened, and the input.
#pragma once

#include <cstdio>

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

// What --help prints under the usage line and the format's own help: the
// program's options and operands that the format leaves out.
void tool_set_help(const char* more);
const char* tool_help();

// "-" names standard input or output.
bool tool_names_a_file(const char* name);

// Before anything is opened: binary output to a terminal is refused
// (unless only the header is reported), and so is an output that names the
// input file (a FIFO opened first would wait for a writer).
void tool_check_output(const char* in_name, const char* out_name, bool header_only);

// Once the input is open: an output that is the same file as `in`, under
// any name (standard output redirected to it, the input's own pipe), is
// refused; the input is closed with `close_input` first.
void tool_check_input(FILE* in, const char* out_name, void (*close_input)(FILE*));

// Opens a named input for reading; none or "-" is standard input. A file
// that cannot be opened, or a directory, is a fault ("<name>: cannot open:
// ..."). A reader reads it by its descriptor.
FILE* tool_open_input(const char* name);
