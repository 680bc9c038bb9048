/*
 * Decodes a string of RLE images laid end to end into one plane per channel, and works out the
 * fewest bytes a row of pixels can take, as a measure for encoders. One reader passes over the
 * whole string: for each image the header is read first, since its size and channels decide which
 * planes the pixel instructions may fill. A fault anywhere is thrown as a decode_error and turned
 * into the result's error text at the top. Strict mode further refuses streams that are readable
 * but not in the one form expected of the writer.
 */
#include "support/rle_decoder.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// Images larger than this (all planes together) are refused rather than
// allocated, so that a hostile header cannot exhaust the test's memory.
constexpr std::size_t max_decoded_bytes = std::size_t{1} << 28;

// A type of its own, so that rle_decode catches faults of the stream and nothing else, such as a
// failed allocation.
struct decode_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Holds a reference, so the string must outlive the reader. `pos` moves on only after need() has
// passed, so it stays at or below the size.
struct reader {
    const std::string& b;
    std::size_t pos = 0;

    // Subtracting cannot wrap because `pos` is at most the size, whereas adding a large `n` to
    // `pos` could.
    void need(std::size_t n, const char* what) const {
        if (b.size() - pos < n)
            throw decode_error(std::string("truncated ") + what + " at offset " + std::to_string(pos));
    }
    unsigned u8(const char* what) {
        need(1, what);
        return static_cast<unsigned char>(b[pos++]);
    }
    // Low byte first: 0x34 0x12 gives 0x1234. The low byte is read in a statement of its own
    // because the order of two calls within one expression is not fixed.
    unsigned u16(const char* what) {
        unsigned lo = u8(what);
        return lo | u8(what) << 8;
    }
    int s16(const char* what) {
        unsigned v = u16(what);
        // Two's complement by hand: 0xfffe is 65534, less 65536 gives -2.
        return v >= 0x8000 ? static_cast<int>(v) - 0x10000 : static_cast<int>(v);
    }
    // Reads one padding byte, which must be 0. The byte has been passed by the time of the fault,
    // hence `pos - 1` in the message.
    void filler(const char* what) {
        if (u8(what) != 0)
            throw decode_error(std::string("nonzero filler after ") + what + " at offset " + std::to_string(pos - 1));
    }
};

void fail(const std::string& text, std::size_t at) {
    throw decode_error(text + " at offset " + std::to_string(at));
}

void read_header(reader& r, rle_image& img, bool strict) {
    std::size_t start = r.pos;
    if (start & 1)
        fail("image starts on an odd offset", start);
    if (r.u8("magic") != 0x52 || r.u8("magic") != 0xcc)
        fail("bad magic", r.pos - 2);
    img.xpos = r.s16("header");
    img.ypos = r.s16("header");
    img.width = r.s16("header");
    img.height = r.s16("header");
    img.flags = static_cast<int>(r.u8("header"));
    img.ncolors = static_cast<int>(r.u8("header"));
    img.pixelbits = static_cast<int>(r.u8("header"));
    img.ncmap = static_cast<int>(r.u8("header"));
    img.cmaplen = static_cast<int>(r.u8("header"));
    if (img.width < 1 || img.height < 1)
        fail("image size " + std::to_string(img.width) + "x" + std::to_string(img.height), start);
    if (img.flags & ~0x0f)
        fail("unknown flag bits", start);
    if (img.pixelbits != 8)
        fail("pixelbits is not 8", start);
    if (strict && (img.ncmap != 0 || img.cmaplen != 0))
        fail("colour map fields not 0", start);
    img.has_alpha = (img.flags & 0x04) != 0;
    if (img.flags & 0x02) {
        r.filler("no-background byte");
    } else {
        // The fixed fields take 15 bytes, so an odd number of background bytes makes the length
        // even and an even number needs a filler: 15 + 3 = 18, 15 + 4 + 1 = 20.
        for (int c = 0; c < img.ncolors; ++c)
            img.background.push_back(static_cast<int>(r.u8("background")));
        if (img.ncolors % 2 == 0)
            r.filler("background");
    }
    if (img.ncmap > 0) {
        // Checked before the shift below, which then stays at or under 255 << 16.
        if (img.cmaplen > 16)
            fail("colour map too long", r.pos);
        // Entries of two bytes each, skipped and not kept: 3 maps of length 8 are 768 entries,
        // 1536 bytes.
        std::size_t words = static_cast<std::size_t>(img.ncmap) << img.cmaplen;
        r.need(2 * words, "colour map");
        r.pos += 2 * words;
    }
    if (img.flags & 0x08) {
        std::size_t length = r.u16("comment length");
        r.need(length, "comments");
        std::string block = r.b.substr(r.pos, length);
        r.pos += length;
        // The closing NUL is what lets the loop below trust find(): from any start inside the
        // block there is a NUL ahead, so `end` is a real position. The five bytes "ab", NUL, "c",
        // NUL give two comments, then a filler since five is odd.
        if (length == 0 || block.back() != '\0')
            fail("comment block does not end in NUL", r.pos);
        img.comment_length = length;
        std::size_t start_of = 0;
        while (start_of < block.size()) {
            std::size_t end = block.find('\0', start_of);
            img.comments.push_back(block.substr(start_of, end - start_of));
            start_of = end + 1;
        }
        if (length & 1)
            r.filler("comments");
    }
}

void read_pixels(reader& r, rle_image& img, bool strict) {
    const std::size_t plane = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
    const std::size_t planes = static_cast<std::size_t>(img.ncolors) + (img.has_alpha ? 1 : 0);
    // Width and height are at most 32767 and planes at most 256, so the product fits a 64-bit
    // size_t. The test must come before the planes are allocated.
    if (plane * planes > max_decoded_bytes)
        fail("image too large for the test decoder", r.pos);
    // Which pixels have been written, per channel. The planes start at 0, which is also a valid
    // pixel value, so they cannot tell this themselves.
    std::map<int, std::vector<bool>> set;
    for (int c = 0; c < img.ncolors; ++c) {
        img.channels[c].assign(plane, 0);
        set[c].assign(plane, false);
    }
    if (img.has_alpha) {
        img.channels[-1].assign(plane, 0);
        set[-1].assign(plane, false);
    }
    if (strict)
        img.row_channels.assign(static_cast<std::size_t>(img.height), {});
    long y = 0, x = 0;                    // relative to the origin
    int channel = -2;                     // none selected yet
    std::vector<bool>* cur_set = nullptr; // of the selected channel
    std::vector<std::uint8_t>* cur_plane = nullptr;
    // The writer's promise: a channel, once selected, is covered whole
    // before anything but data comes.
    auto row_channel_done = [&](std::size_t at) {
        if (strict && channel != -2 && x != img.width)
            fail("channel " + std::to_string(channel) + " of row " + std::to_string(y) + " covers " +
                     std::to_string(x) + " of " + std::to_string(img.width) + " pixels",
                 at);
    };
    for (;;) {
        std::size_t at = r.pos;
        if (at & 1)
            fail("instruction on an odd offset", at);
        unsigned op = r.u8("instruction");
        unsigned short_operand = r.u8("instruction");
        bool long_form = (op & 0x40) != 0;
        // The low six bits are the opcode and 0x40 marks the long form, whose operand follows as
        // 16 bits. So 0x45 0x00 0x2c 0x01 is ByteData with operand 300.
        unsigned code = op & 0x3f;
        if (op & 0x80)
            fail("bad opcode byte", at);
        unsigned operand = long_form ? r.u16("long operand") : short_operand;
        if (long_form && short_operand != 0)
            fail("nonzero unused byte in long form", at);
        if (strict && long_form && operand < 256)
            fail("long form for operand " + std::to_string(operand), at);
        // Stores one pixel of the selected channel and steps right. `x` is checked for each pixel,
        // so data running past the row's end is a fault and does not spill into the next row.
        auto put = [&](std::uint8_t v) {
            if (channel == -2)
                fail("pixel data before SetColor", at);
            if (y < 0 || y >= img.height || x < 0 || x >= img.width)
                fail("pixel outside the image", at);
            std::size_t i = static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x);
            if ((*cur_set)[i])
                fail("pixel set twice", at);
            (*cur_set)[i] = true;
            (*cur_plane)[i] = v;
            ++x;
        };
        switch (code) {
        case 1: // SkipLines
            row_channel_done(at);
            if (strict && operand != 1)
                fail("SkipLines other than 1", at);
            y += operand;
            x = 0;
            // Outside strict mode the selected channel carries over to the new row.
            if (strict)
                channel = -2; // every row selects its channels afresh
            if (y >= img.height)
                fail("SkipLines past the top row", at);
            break;
        case 2: { // SetColor
            if (long_form)
                fail("SetColor in the long form", at);
            row_channel_done(at);
            // 255 selects alpha, kept under key -1. It cannot clash with a colour, as at most 255
            // colours are numbered from 0 to 254.
            channel = operand == 255 ? -1 : static_cast<int>(operand);
            // Must come before the lookups with [], which would add an empty plane for an unknown
            // channel.
            if (!img.channels.count(channel))
                fail("SetColor to a channel not in use: " + std::to_string(operand), at);
            cur_set = &set[channel];
            cur_plane = &img.channels[channel];
            x = 0;
            if (strict) {
                auto& seen = img.row_channels[static_cast<std::size_t>(y)];
                if (std::find(seen.begin(), seen.end(), channel) != seen.end())
                    fail("second SetColor " + std::to_string(operand) + " in row " + std::to_string(y), at);
                seen.push_back(channel);
            }
            break;
        }
        // The skipped pixels stay unset, so the image passes only if a later instruction goes back
        // and fills them; the background colour is not put in.
        case 3: // SkipPixels
            if (strict)
                fail("SkipPixels", at);
            x += operand;
            break;
        case 5: { // ByteData
            // The operand is the count less one: up to 256 bytes in the short form, 65536 in the
            // long. An odd count is followed by a filler, so the next instruction starts on an
            // even offset.
            std::size_t count = operand + 1;
            r.need(count, "ByteData");
            for (std::size_t k = 0; k < count; ++k)
                put(static_cast<std::uint8_t>(r.b[r.pos + k]));
            r.pos += count;
            if (count & 1)
                r.filler("ByteData");
            break;
        }
        case 6: { // RunData
            std::size_t count = operand + 1;
            // The value takes two bytes, low byte first, which keeps the instruction even without
            // a filler.
            unsigned value = r.u8("RunData value");
            if (r.u8("RunData value") != 0)
                fail("nonzero high byte in RunData value", at);
            for (std::size_t k = 0; k < count; ++k)
                put(static_cast<std::uint8_t>(value));
            break;
        }
        case 7: // EndOfImage
            if (long_form || short_operand != 0)
                fail("malformed EndOfImage", at);
            row_channel_done(at);
            if (strict && y != img.height - 1)
                fail("EndOfImage before the top row", at);
            // Applies in both modes. In strict mode it also finds a channel that some row never
            // selected, which the check of each selected channel cannot see.
            for (const auto& [c, flags] : set)
                for (std::size_t i = 0; i < flags.size(); ++i)
                    if (!flags[i])
                        fail("pixel " + std::to_string(i % img.width) + "," + std::to_string(i / img.width) +
                                 " of channel " + std::to_string(c) + " never set",
                             at);
            return;
        default:
            fail("unknown opcode " + std::to_string(code), at);
        }
    }
}

} // namespace

// An image joins the result only once its EndOfImage has been accepted, so on a fault the result
// holds the complete images before it and the message. Empty input gives no images and no error.
rle_decoded rle_decode(const std::string& bytes, bool strict_rows) {
    rle_decoded result;
    reader r{bytes};
    try {
        while (r.pos < bytes.size()) {
            std::size_t start = r.pos;
            rle_image img;
            read_header(r, img, strict_rows);
            read_pixels(r, img, strict_rows);
            img.bytes = r.pos - start;
            result.images.push_back(std::move(img));
        }
    } catch (const decode_error& e) {
        result.error = e.what();
    }
    return result;
}

// Instruction word, long operand if needed, data and filler: 3 pixels take 2 + 3 + 1 = 6 bytes,
// 257 take 4 + 257 + 1 = 262.
std::size_t rle_byte_data_size(std::size_t count) {
    return (count <= 256 ? 2 : 4) + count + (count & 1);
}

// Instruction word and value word, with two more bytes for a long operand from 257 pixels on.
std::size_t rle_run_data_size(std::size_t count) {
    return count <= 256 ? 4 : 6;
}

// Counts data instructions only, not the SetColor before them. For 1 2 3 3 3 3 3 the best is
// ByteData for two pixels and a run of five, 4 + 4 = 8 bytes, against 10 as a single ByteData.
std::size_t rle_optimal_channel_bytes(const std::uint8_t* pixels, std::size_t n) {
    // best[j]: fewest bytes for pixels [0, j). The last instruction covers
    // [i, j) for some i, as ByteData, or as RunData when those pixels are
    // all equal; one instruction covers at most 65536 pixels.
    constexpr std::size_t max_count = 65536;
    std::vector<std::size_t> best(n + 1, std::numeric_limits<std::size_t>::max());
    best[0] = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        bool equal = true;
        // `i` walks down from j - 1, so best[i] is already final and `equal` can be kept up with
        // one comparison per step; once false it stays false for this `j`.
        for (std::size_t i = j; i-- > 0 && j - i <= max_count;) {
            equal = equal && pixels[i] == pixels[j - 1];
            std::size_t count = j - i;
            best[j] = std::min(best[j], best[i] + rle_byte_data_size(count));
            if (equal)
                best[j] = std::min(best[j], best[i] + rle_run_data_size(count));
        }
    }
    return best[n];
}
