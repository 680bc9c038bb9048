// The RLE reader held against an independent model of the layout
// (rle_model), for the fuzz targets that feed it RLE streams.
//
// The reader must either deliver every image exactly as the model decodes
// it (header fields, comments, and every output sample once the colour map
// is applied), or stop with one clean message in the image where the model
// finds the fault, of a kind the model allows there, naming the byte the
// model names. Images of more than 2^16 pixels are checked up to their
// header only. A broken expectation aborts through fuzz_fail; the
// sanitizers catch any access outside a buffer.
//
// The libraries' exit handlers must throw (install_throwing_exit_handlers).
#pragma once

#include <cstddef>
#include <cstdint>

void check_reader_against_model(const std::uint8_t* data, std::size_t size);
