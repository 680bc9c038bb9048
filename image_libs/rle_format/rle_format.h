// The RLE raster format: its byte layout and its codes, for the writer, the
// reader and the row encoder alike.
//
// An RLE stream is a sequence of images; all 16-bit words are little-endian
// and every image and every instruction starts on an even offset.
//
//   header   52 CC | xpos ypos xlen ylen (int16 each) | flags | ncolors |
//            pixelbits | ncmap | cmaplen                          15 bytes
//            flags: 01 clear-first, 02 no-background, 04 alpha, 08 comments
//   backgr.  no-background: one filler byte; else ncolors values, and a
//            filler when ncolors is even                     (odd length)
//   cmap     ncmap x 2^cmaplen u16, channel by channel, left-justified
//   comments u16 L | "name=value" NUL ... (L bytes) | filler when L is odd
//   pixels   instructions: [opcode | 0x40 long form] [operand]
//              long form: [opcode|0x40] 00 [u16 operand]
//            01 SkipLines n      02 SetColor ch (255 = alpha)
//            03 SkipPixels n     05 ByteData n-1, n bytes, filler if n odd
//            06 RunData n-1, value 00
//            07 EndOfImage 00
#pragma once

// One value of one channel of one pixel: 8 bits.
using rle_pixel = unsigned char;

constexpr int RLE_ALPHA = -1;         // the alpha channel's number (255 in the file)
constexpr int RLE_MAX_LENGTH = 32767; // width and height are signed 16-bit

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
// The largest operand of the short form, and so the most pixels a short
// ByteData or RunData covers.
constexpr int short_count = 256;

// The header's flag byte.
constexpr unsigned char flag_clear_first = 0x01;
constexpr unsigned char flag_no_background = 0x02;
constexpr unsigned char flag_alpha = 0x04;
constexpr unsigned char flag_comments = 0x08;

} // namespace rle_format
