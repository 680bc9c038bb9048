// Fuzz target: the RLE reader alone. Any bytes go in, and are held against
// the model of the layout (rle_reader_check.h): the reader delivers each
// image as the model decodes it, or stops with the one message the model
// allows, where the model finds the fault. The model catches a reader that
// accepts too much or too little.
#include "fuzz_support.h"
#include "rle_reader_check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_throwing_exit_handlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_reader_against_model(data, size);
    return 0;
}
