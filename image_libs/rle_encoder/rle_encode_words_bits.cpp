// The search by words once more, for the copy of the encoder with bit
// instructions (rle_encode_bits.cpp).
#define RLE_ENCODE_VARIANT bits
#include "rle_encode_words.cpp"
