// Fuzz target: the RLE reader alone. Any bytes go in, and are held against
// the model of the layout (rle_reader_check.h): the reader delivers each
// image as the model decodes it, or stops with the one fault the model
// allows, where the model finds it. The model catches a reader that accepts
// too much or too little; the heap check, a reader that keeps a block once
// it is freed.
#include "fuzz_support.h"
#include "rle_reader_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    with_heap_checked("an RLE stream's reading", [&] { check_reader_against_model(data, size); });
    return 0;
}
