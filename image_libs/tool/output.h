// The output of a run, shared by the RLE and the PNM writers: opened once,
// written through a buffer of its own in large writes, marked at the end of
// each complete image, cut back to the last complete image when a write
// fails or a fault or a signal ends the program, and closed with a check.
//
// Only a named output that is a regular file is ever cut back; standard
// output, pipes and devices are left as they are. A stream that was not
// opened here (a test's temporary file) is written straight through stdio.
#pragma once

#include <cstddef>
#include <cstdio>

// Opens the output: `name`, or standard output when null or "-". A named
// file is emptied, or with `keep` (a run that writes nothing) created when
// missing and otherwise left as it is, whatever ends the run: a kept file is
// never cut back. A failure is a fault ("<name>: cannot open for writing:
// <reason>").
FILE* out_open(const char* name, bool keep = false);

// The name messages give the output.
const char* out_name(FILE* f);

// Where the next byte written to `f` will lie in its file (or pipe),
// modulo 64. A caller that writes a large block of its own straight out (a
// raster) puts it at that place modulo 64 in memory: the kernel copies at
// full speed only between addresses that agree there, and the output's own
// buffer keeps every byte so.
std::size_t out_next_place(FILE* f);

// Gives the output a buffer for an image of about `image_bytes`, between
// 64 KiB and 1 MiB, and never less than `least` (the largest single piece
// the writer will ask room for). Without memory the output goes unbuffered.
void out_size_buffer(FILE* f, std::size_t image_bytes, std::size_t least);

// Room for `n` more bytes in the output's buffer, or null when it has no
// buffer or `n` would not fit in it; out_placed then says how many of them
// were written.
unsigned char* out_room(FILE* f, std::size_t n);
void out_placed(FILE* f, std::size_t n);

void out_write(FILE* f, const void* data, std::size_t n);

// Everything written since the last mark is a complete image: it is written
// out and flushed now, so that a failed write shows before success is
// claimed and every earlier image is whole on the output.
void out_image_done(FILE* f);

// Closes the output at the end of the run, standard output too; a close
// that fails is a write error.
void out_close(FILE* f);

// A write to `f` failed with `error`: a named regular file is cut back to
// its last complete image, and the fault is reported.
[[noreturn]] void out_write_failed(FILE* f, int error);

// Cuts every named regular output back to its last complete image: at the
// end of the program on a fault (registered with tool_on_exit).
void out_cut_back_all() noexcept;

// The same for the output opened last, with async-signal-safe calls only
// (registered with tool_on_signal).
void out_signal_cut_back() noexcept;
