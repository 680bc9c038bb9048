// The row encoder once more, compiled for processors that count and find
// bits in one instruction each (POPCNT, BMI1, BMI2, LZCNT): a default
// x86-64 build makes std::popcount a library call. rle_encoder_api.cpp
// uses this copy only where the processor has them.
#define RLE_ENCODE_VARIANT bits
#include "rle_encode.cpp"
