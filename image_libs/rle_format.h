// The codes of the RLE layout (see rle.h for the picture of it), for the
// writer, the reader and the row encoder alike.
#pragma once

namespace rle_format {

constexpr unsigned char magic[2] = {0x52, 0xcc};
constexpr int header_bytes = 15;

// Instructions: the opcode in the low 6 bits of the first byte; long_form
// marks a 16-bit operand in the word that follows.
constexpr unsigned char op_skip_lines = 1;
constexpr unsigned char op_set_color = 2;
constexpr unsigned char op_skip_pixels = 3;
constexpr unsigned char op_byte_data = 5;
constexpr unsigned char op_run_data = 6;
constexpr unsigned char op_eof = 7;
constexpr unsigned char long_form = 0x40;
// The bits that name the opcode; 0x80 means nothing and is ignored.
constexpr unsigned char opcode_bits = 0x3f;

// The header's flag byte.
constexpr unsigned char flag_clear_first = 0x01;
constexpr unsigned char flag_no_background = 0x02;
constexpr unsigned char flag_alpha = 0x04;
constexpr unsigned char flag_comments = 0x08;

} // namespace rle_format
