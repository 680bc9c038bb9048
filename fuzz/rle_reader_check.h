// The RLE reader object (rleconv/rle.h) held against an independent model
// of the layout (rle_model), for the fuzz targets that feed it RLE streams.
//
// The reader must either deliver every image exactly as the model decodes
// it (header fields, comments, colour map, and every output sample once the
// map is applied), or stop with one kept fault in the image where the model
// finds it, of a kind the model allows there, with the status of its kind,
// naming the byte the model names, its message one clean line. Images of
// more than 2^16 pixels are checked up to their header only. Pixels are read
// in the native format first, from memory or, as a hash of the bytes draws
// it, a stdio stream, a regular file or a pipe filled in pieces; in half the inputs (drawn from a hash of the
// bytes) a second reader reads the stream again, each image in a format,
// stride, row order and zeroed memory or not drawn for it, and must give
// the first reading's pixels in that form and end where and as it did. The
// vector level of each image is drawn too. A broken expectation aborts
// through fuzz_fail; the sanitizers catch any access outside a buffer.
#pragma once

#include <cstddef>
#include <cstdint>

void check_reader_against_model(const std::uint8_t* data, std::size_t size);
