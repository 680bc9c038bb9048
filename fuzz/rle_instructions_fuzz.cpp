// Fuzz target: the RLE reader, fed whole RLE streams that a small program
// in the fuzzer's bytes describes, and held against the model of the layout
// (rle_reader_check.h). Raw bytes seldom make a valid header followed by
// thousands of instructions with large operands; here a few bytes choose a
// header, and each instruction carries a repeat count, so that skips past
// 2^31 pixels, rows thousands of instructions long, colour maps of every
// size and streams of several images are a few mutations away.
//
// The input, byte by byte (bytes past its end read as 0):
//
//   prelude      2 bytes: cut, little-endian. 0 keeps the whole stream;
//                otherwise the stream is cut to size - cut % (size + 1)
//                bytes, so that it ends inside a header, a block or an
//                instruction.
//   images       one after another while input is left, at most 16; each
//                is 15 header bytes, then its instruction records.
//
// Header bytes, one image:
//
//    0 width     1 + b % 64; from 0xf8 up one of 0, -1, -32768, 32767,
//                255, 256, 1000, 4096 (bad sizes, wide rows, and images
//                too large for the check to decode)
//    1 height    likewise
//    2 xpos      the byte in both halves of the signed word
//    3 ypos      likewise
//    4 flags     as it is
//    5 ncolors   below 0xf0: 1, or 3 when the low bit is set; else b - 0xf0
//    6 pixelbits below 0xf0: 8; else b - 0xf0
//    7 map       bits 0-2 choose ncmap: 0-2 none, 3-4 one a colour channel
//                (1 for grey, 3 for colour), 5 three, 6 one, 7 two;
//                bits 3-7 cmaplen, taken modulo 18 (17 is refused)
//    8 map seed  the map's words, all 16 bits, from a PRNG seeded by it
//    9 background  channel c holds (b + 85 c) & the value mask
//   10 value mask  data values are PRNG bytes & this mask; with a map and
//                bit 7 clear, also & (entries - 1), so that they lie in it
//   11 value seed  seeds the PRNG of the data values, fillers and comments
//   12 comments  with flag 0x08: the block's length L; its strings are
//                letters, '=' and NULs from the PRNG
//   13 count     the number of instruction records that follow, 0 to 255
//   14 end       after the records an EndOfImage (07 00); 0xff: none, so
//                that the next image's bytes are read as instructions; any
//                other odd value: the long form (47 00 00 00)
//
// An instruction record, five bytes (six with a raw opcode):
//
//    0 select    below 0xf0: the opcode byte from a table of the short and
//                long forms of every instruction, skips and data weighted
//                up, a long SetColor among them; 0xf0 and up: the next byte
//                is the opcode byte as it is (unknown opcodes, bit 0x80)
//  1-2 operand   little-endian; whole in a long form (after a 0 byte), its
//                low byte in a short form. ByteData and RunData count
//                operand + 1 pixels, their values from the PRNG
//  3-4 repeat    little-endian: the instruction is written repeat + 1
//                times, each ByteData or RunData with fresh values
//
// No stream grows past 4 MiB: the repeats that would pass it are dropped
// and the program ends there (its image still gets its EndOfImage).
//
// A crashing input is a program, not an RLE file. Run it again with
// RLE_INSTRUCTIONS_STREAM=<file> in the environment, and the stream it
// makes is written to that file before the reader sees it (for a fixture
// in tests/data/hostile-rle).
#include "fuzz_support.h"
#include "rle_reader_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t stream_budget = std::size_t{4} << 20;
constexpr int max_images = 16;

// The fuzzer's bytes, read front to back; 0 once they run out.
struct program {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool done() const { return pos >= size; }
    unsigned byte() { return pos < size ? data[pos++] : 0; }
    unsigned word() {
        const unsigned low = byte();
        return low | byte() << 8;
    }
};

// splitmix64: cheap, and every seed gives a different sequence.
struct prng {
    std::uint64_t state;
    explicit prng(std::uint64_t seed) : state(seed * 0x9e3779b97f4a7c15ull + 0x2545f4914f6cdd1dull) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    unsigned byte() { return static_cast<unsigned>(next() & 0xff); }
};

struct writer {
    std::vector<std::uint8_t> out;

    void byte(unsigned b) { out.push_back(static_cast<std::uint8_t>(b)); }
    void word(unsigned w) {
        byte(w & 0xff);
        byte(w >> 8 & 0xff);
    }
    bool fits(std::size_t n) const { return out.size() + n <= stream_budget; }
};

int header_size(unsigned b) {
    static const int wild[] = {0, -1, -32768, 32767, 255, 256, 1000, 4096};
    return b >= 0xf8 ? wild[b - 0xf8] : 1 + static_cast<int>(b % 64);
}

// The opcode bytes a record's select byte chooses from.
constexpr std::uint8_t opcode_table[16] = {
    0x01, 0x41,       // SkipLines
    0x02, 0x02, 0x42, // SetColor, and its long form, which is refused
    0x03, 0x43, 0x43, // SkipPixels
    0x05, 0x05, 0x45, // ByteData
    0x06, 0x06, 0x46, // RunData
    0x07, 0x47,       // EndOfImage
};

struct image_state {
    prng values;
    unsigned mask;
};

// `times` copies of one instruction into `to`, each ByteData or RunData
// with values of its own. A loop of the harness's, kept out of the coverage
// feedback.
__attribute__((no_sanitize("coverage"))) void repeat_instruction(std::uint8_t* to, std::size_t times, unsigned opcode,
                                                                 unsigned operand, bool long_form, unsigned code,
                                                                 std::size_t count, image_state& img) {
    for (std::size_t r = 0; r < times; ++r) {
        *to++ = static_cast<std::uint8_t>(opcode);
        if (long_form) {
            *to++ = 0;
            *to++ = static_cast<std::uint8_t>(operand & 0xff);
            *to++ = static_cast<std::uint8_t>(operand >> 8);
        } else {
            *to++ = static_cast<std::uint8_t>(operand & 0xff);
        }
        if (code == 5) {
            for (std::size_t k = 0; k <= count; ++k)
                *to++ = static_cast<std::uint8_t>(img.values.byte() & img.mask);
            if ((count + 1) & 1)
                *to++ = static_cast<std::uint8_t>(img.values.byte());
        } else if (code == 6) {
            *to++ = static_cast<std::uint8_t>(img.values.byte() & img.mask);
            *to++ = static_cast<std::uint8_t>(img.values.byte());
        }
    }
}

// One record, written repeat + 1 times. False when the stream is full.
bool instruction(program& p, writer& w, image_state& img) {
    const unsigned select = p.byte();
    const unsigned opcode = select < 0xf0 ? opcode_table[select % 16] : p.byte();
    const unsigned operand = p.word();
    const std::size_t repeat = std::size_t{p.word()} + 1;
    const bool long_form = (opcode & 0x40) != 0;
    const unsigned code = opcode & 0x80 ? 0 : opcode & 0x3f;
    const std::size_t count = long_form ? operand : (operand & 0xff);
    const std::size_t data_bytes = code == 5 ? count + 1 + ((count + 1) & 1) : code == 6 ? 2 : 0;
    const std::size_t length = (long_form ? 4 : 2) + data_bytes;
    // Four bytes stay free for the image's EndOfImage.
    const std::size_t room = (stream_budget - 4 - w.out.size()) / length;
    const std::size_t times = std::min(repeat, room);
    const std::size_t at = w.out.size();
    w.out.resize(at + times * length);
    repeat_instruction(w.out.data() + at, times, opcode, operand, long_form, code, count, img);
    return times == repeat;
}

// A colour map of `words` entries, all 16 bits of each from `values`.
__attribute__((no_sanitize("coverage"))) void colour_map(std::uint8_t* to, std::size_t words, prng& values) {
    for (std::size_t k = 0; k < words; ++k) {
        const std::uint64_t v = values.next();
        *to++ = static_cast<std::uint8_t>(v & 0xff);
        *to++ = static_cast<std::uint8_t>(v >> 8 & 0xff);
    }
}

// One image from the program. False when the stream is full.
bool image(program& p, writer& w) {
    const int width = header_size(p.byte());
    const int height = header_size(p.byte());
    const unsigned xpos = p.byte(), ypos = p.byte();
    const unsigned flags = p.byte();
    const unsigned colours_byte = p.byte();
    const unsigned ncolors = colours_byte < 0xf0 ? (colours_byte & 1 ? 3 : 1) : colours_byte - 0xf0;
    const unsigned bits_byte = p.byte();
    const unsigned pixelbits = bits_byte < 0xf0 ? 8 : bits_byte - 0xf0;
    const unsigned map_byte = p.byte();
    static const unsigned ncmap_table[8] = {0, 0, 0, 9, 9, 3, 1, 2}; // 9: as many as the colours
    unsigned ncmap = ncmap_table[map_byte & 7];
    if (ncmap == 9)
        ncmap = ncolors == 1 ? 1 : 3;
    const unsigned cmaplen = (map_byte >> 3) % 18;
    prng map_values(p.byte());
    const unsigned background = p.byte();
    const unsigned mask_byte = p.byte();
    image_state img{prng(p.byte()), mask_byte};
    if (ncmap > 0 && !(mask_byte & 0x80) && cmaplen < 8)
        img.mask &= (1u << cmaplen) - 1;
    const unsigned comment_length = p.byte();
    const unsigned count = p.byte();
    const unsigned end = p.byte();

    const std::size_t map_words = std::size_t{ncmap} << cmaplen;
    if (!w.fits(16 + ncolors + 1 + 2 * map_words + 2 + comment_length + 1 + 4))
        return false;
    w.byte(0x52);
    w.byte(0xcc);
    w.word(xpos | xpos << 8);
    w.word(ypos | ypos << 8);
    w.word(static_cast<unsigned>(width) & 0xffff);
    w.word(static_cast<unsigned>(height) & 0xffff);
    w.byte(flags);
    w.byte(ncolors);
    w.byte(pixelbits);
    w.byte(ncmap);
    w.byte(cmaplen);
    if (flags & 0x02) {
        w.byte(0);
    } else {
        for (unsigned c = 0; c < ncolors; ++c)
            w.byte((background + 85 * c) & img.mask);
        if (ncolors % 2 == 0)
            w.byte(0);
    }
    const std::size_t at = w.out.size();
    w.out.resize(at + 2 * map_words);
    colour_map(w.out.data() + at, map_words, map_values);
    if (flags & 0x08) {
        w.word(comment_length);
        for (unsigned k = 0; k < comment_length; ++k) {
            const unsigned r = img.values.byte();
            w.byte(r % 8 == 0 ? 0 : r % 8 == 1 ? '=' : 'a' + r % 26);
        }
        if (comment_length & 1)
            w.byte(0);
    }

    bool room = true;
    for (unsigned k = 0; k < count && room; ++k)
        room = instruction(p, w, img);
    // instruction() keeps four bytes free for this.
    if (end == 0xff)
        return room;
    w.byte(end & 1 ? 0x47 : 0x07);
    w.byte(0);
    if (end & 1)
        w.word(0);
    return room;
}

// Where to write each stream, when asked.
const char* stream_file = nullptr;

void write_stream(const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(stream_file, "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        fuzz_fail("cannot write the stream to %s", stream_file);
}

void check_program(const std::uint8_t* data, std::size_t size) {
    program p{data, size};
    const unsigned cut = p.word();
    writer w;
    for (int i = 0; i < max_images && !p.done(); ++i)
        if (!image(p, w))
            break;
    std::size_t length = w.out.size();
    if (cut != 0)
        length -= cut % (length + 1);
    if (stream_file)
        write_stream(w.out.data(), length);
    check_reader_against_model(w.out.data(), length);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    stream_file = std::getenv("RLE_INSTRUCTIONS_STREAM");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    with_heap_checked("an RLE stream's making and reading", [&] { check_program(data, size); });
    return 0;
}
