/*
 * Walks a whole buffer once, front to back, and records for each image either the decoded samples
 * or the fault that ends the parse. rle_model_parse loops over the images; parse_image runs
 * header, blocks, instructions and output conversion in that order, all sharing one cursor, so
 * each step begins where the previous one stopped. A fault is thrown as a stop from wherever it is
 * found and turned into the result in one place, which leaves the unfinished image last in the
 * list. Where more than one report would be right, the stop carries several faults or a span of
 * offsets.
 */
#include "rle_model.h"

#include <algorithm>
#include <initializer_list>

namespace {

// Ends the parse: the faults that fit, and where.
struct stop {
    std::vector<rle_fault> faults;
    // An inclusive range; both stay -1 for a fault that names no byte, such as a bad header field.
    long long low = -1, high = -1;
};

[[noreturn]] void fault_at(std::initializer_list<rle_fault> faults, std::size_t at) {
    throw stop{faults, static_cast<long long>(at), static_cast<long long>(at)};
}

struct input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    // Cannot wrap: every advance of pos follows a check that the bytes are there, so pos never
    // passes size.
    std::size_t left() const { return size - pos; }
    // No bounds check here or in word(); the caller must have compared left() first.
    unsigned byte(std::size_t at) const { return data[at]; }
    unsigned word(std::size_t at) const { return data[at] | data[at + 1] << 8; }
    int signed_word(std::size_t at) const {
        const unsigned w = word(at);
        return w >= 0x8000 ? static_cast<int>(w) - 0x10000 : static_cast<int>(w);
    }
    // The start of the next n bytes of a header part, which must be there.
    std::size_t part(std::size_t n, rle_fault short_of) {
        // The fault names the first byte of the part, not the point where the input runs out.
        if (left() < n)
            fault_at({short_of}, pos);
        const std::size_t at = pos;
        pos += n;
        return at;
    }
};

// Channel c's raw values, bottom row first; the alpha channel is the last.
struct raster {
    int width, height;
    std::vector<std::vector<int>> planes;
    // Wider than a row number needs, because SkipLines may be repeated far past the top before
    // anything is drawn.
    long long y = 0; // the row decoding is in; the rows below are finished
    // Unchecked: decode() must have tested the row and column. With width 10, row 2, column 3 is
    // element 23, row 0 being the bottom one.
    int& at(int channel, long long x, long long y) {
        return planes[static_cast<std::size_t>(channel)][static_cast<std::size_t>(y * width + x)];
    }
};

void read_header(input& in, rle_model_image& img) {
    const std::size_t at = in.pos;
    // The magic is tested before the length, so a short input that starts with the right two bytes
    // goes on to part() and is told as an end in the header only.
    if (in.left() < 2 || in.byte(at) != 0x52 || in.byte(at + 1) != 0xcc) {
        // With fewer bytes than a header, the input can as well be told cut
        // short as not RLE.
        if (in.left() >= 2 && in.left() < 15)
            fault_at({rle_fault::not_rle, rle_fault::eof_header}, at);
        fault_at({rle_fault::not_rle}, at);
    }
    in.part(15, rle_fault::eof_header);
    img.xpos = in.signed_word(at + 2);
    img.ypos = in.signed_word(at + 4);
    img.width = in.signed_word(at + 6);
    img.height = in.signed_word(at + 8);
    img.flags = static_cast<int>(in.byte(at + 10));
    img.ncolors = static_cast<int>(in.byte(at + 11));
    const int pixelbits = static_cast<int>(in.byte(at + 12));
    img.ncmap = static_cast<int>(in.byte(at + 13));
    img.cmaplen = static_cast<int>(in.byte(at + 14));
    img.alpha = (img.flags & 0x04) != 0;

    // All field faults are gathered before throwing, so a reader may check the fields in any order
    // and report whichever it meets first.
    stop bad;
    if (img.width < 1 || img.height < 1)
        bad.faults.push_back(rle_fault::bad_size);
    if (pixelbits != 8)
        bad.faults.push_back(rle_fault::bad_pixelbits);
    if (img.ncolors != 1 && img.ncolors != 3)
        bad.faults.push_back(rle_fault::bad_colours);
    if (img.cmaplen > 16)
        bad.faults.push_back(rle_fault::bad_cmaplen);
    // One map with three colours is refused, while three maps with one colour are taken: the grey
    // value then indexes each map in turn.
    const bool map_fits = img.ncmap == 0 || img.ncmap == 3 || (img.ncmap == 1 && img.ncolors == 1);
    if (!map_fits)
        bad.faults.push_back(rle_fault::bad_ncmap);
    if (!bad.faults.empty())
        throw bad;
}

// Must follow read_header, whose checks bound the sizes here: with ncmap at most 3 and cmaplen at
// most 16, the map has no more than 3 << 16 = 196608 words.
void read_blocks(input& in, rle_model_image& img) {
    if (img.flags & 0x02) {
        in.part(1, rle_fault::eof_background);
    } else {
        // The | 1 adds the filler to an even count and leaves an odd one alone; the 15 header
        // bytes plus an odd block end on an even offset.
        const std::size_t at = in.part(static_cast<std::size_t>(img.ncolors | 1), rle_fault::eof_background);
        for (int c = 0; c < img.ncolors; ++c)
            img.background.push_back(static_cast<int>(in.byte(at + static_cast<std::size_t>(c))));
    }
    const std::size_t words = static_cast<std::size_t>(img.ncmap) << img.cmaplen;
    if (in.left() < 2 * words) {
        // Any byte of the map may be named: it can be read in pieces.
        throw stop{{rle_fault::eof_colour_map}, static_cast<long long>(in.pos), static_cast<long long>(in.size)};
    }
    for (std::size_t k = 0; k < words; ++k)
        img.colour_map.push_back(static_cast<std::uint16_t>(in.word(in.pos + 2 * k)));
    in.pos += 2 * words;
    if (img.flags & 0x08) {
        const unsigned length = in.word(in.part(2, rle_fault::eof_comments));
        // The filler is consumed but not read as text: a length of 5 takes 6 bytes. If they are
        // missing, the fault names the byte after the length word.
        const std::size_t at = in.part(length + (length & 1), rle_fault::eof_comments);
        std::string text;
        // Each NUL closes a string, so two in a row give an empty comment: the four bytes a, NUL,
        // NUL, b make "a", "" and, through the test after the loop, "b".
        for (std::size_t k = 0; k < length; ++k) {
            const char c = static_cast<char>(in.byte(at + k));
            if (c == '\0') {
                img.comments.push_back(text);
                text.clear();
            } else {
                text += c;
            }
        }
        if (length > 0 && in.byte(at + length - 1) != 0)
            img.comments.push_back(text);
    }
}

// The instructions up to EndOfImage, into `r`.
void decode(input& in, const rle_model_image& img, raster& r) {
    long long x = 0;
    // A reference into the raster, so that when a stop is thrown parse_image can still see how
    // many rows were finished.
    long long& y = r.y;
    int channel = 0;
    for (;;) {
        const std::size_t at = in.pos;
        // A lone byte may be told as the end before EndOfImage or inside
        // an instruction.
        if (in.left() == 0)
            fault_at({rle_fault::eof_before_end}, at);
        if (in.left() == 1)
            fault_at({rle_fault::eof_before_end, rle_fault::eof_instruction}, at);
        const unsigned first = in.byte(at);
        const bool long_form = first & 0x40;
        const unsigned code = first & 0x3f; // 0x80 means nothing
        const bool known = code == 1 || code == 2 || code == 3 || code == 5 || code == 6 || code == 7;
        // Comes before the length test, so a long SetColor cut off after two bytes is still this
        // fault and not an end of input.
        if (long_form && code == 2)
            fault_at({rle_fault::long_set_color}, at);
        if (long_form && in.left() < 4)
            fault_at(known ? std::initializer_list<rle_fault>{rle_fault::eof_instruction}
                           : std::initializer_list<rle_fault>{rle_fault::eof_instruction, rle_fault::bad_opcode},
                     at);
        const long long operand = long_form ? in.word(at + 2) : in.byte(at + 1);
        const std::size_t word_bytes = long_form ? 4 : 2;
        if (!known)
            fault_at({rle_fault::bad_opcode}, at);

        if (code == 7) {
            in.pos += word_bytes;
            return;
        }
        if (code == 1) {
            // Going past the top is no fault in itself; only data written there is, so an image
            // may end with skips beyond its last row.
            y += operand;
            x = 0;
        } else if (code == 2) {
            if (operand < img.ncolors)
                channel = static_cast<int>(operand);
            else if (operand == 255 && img.alpha)
                channel = img.ncolors;
            else
                fault_at({rle_fault::bad_channel}, at);
            x = 0;
        } else if (code == 3) {
            x += operand;
        } else {
            // The operand is one less than the pixel count, so operand 0 still writes one pixel.
            const long long count = operand + 1;
            const std::size_t data_bytes = code == 5 ? static_cast<std::size_t>(count + (count & 1)) : std::size_t{2};
            // Data out of place in a file that also ends in it: any of the
            // faults may be told.
            std::vector<rle_fault> faults;
            if (y >= img.height)
                faults.push_back(rle_fault::above_top);
            // A run may end exactly at the row's edge: in a row of 10, x = 6 takes 4 pixels but
            // not 5.
            if (x + count > img.width)
                faults.push_back(rle_fault::past_row);
            if (in.left() < word_bytes + data_bytes)
                faults.push_back(code == 5 ? rle_fault::eof_byte_data : rle_fault::eof_run_data);
            // Must precede the writes below, since r.at() would otherwise index outside the plane
            // and in.byte() beyond the input.
            if (!faults.empty())
                throw stop{faults, static_cast<long long>(at), static_cast<long long>(at)};
            const std::size_t values = at + word_bytes;
            for (long long k = 0; k < count; ++k)
                r.at(channel, x + k, y) =
                    static_cast<int>(in.byte(code == 5 ? values + static_cast<std::size_t>(k) : values));
            x += count;
            in.pos += word_bytes + data_bytes;
            // The position has already moved past operand and data; falling through would count
            // the operand bytes twice.
            continue;
        }
        in.pos += word_bytes;
    }
}

// The output raster of a decoded image: values through the map, top row
// first, colours then alpha. A loop over every pixel, kept out of the
// coverage feedback.
__attribute__((no_sanitize("coverage"))) void write_samples(rle_model_image& img, raster& r,
                                                            const std::vector<std::uint16_t>& map) {
    const std::size_t entries = std::size_t{1} << img.cmaplen;
    // The colour planes are checked in full before any sample is made, so mapped() cannot index
    // beyond the map. The alpha plane is left out, as it is not mapped.
    if (img.ncmap > 0)
        for (int c = 0; c < img.ncolors; ++c)
            for (int v : r.planes[static_cast<std::size_t>(c)])
                if (static_cast<std::size_t>(v) >= entries)
                    throw stop{{rle_fault::outside_map}};
    // The map is stored channel after channel: with 256 entries each, value 5 of channel 2 is word
    // 517, and its high byte is the sample.
    auto mapped = [&](int map_channel, int v) {
        return static_cast<std::uint8_t>(
            map[static_cast<std::size_t>(map_channel) * entries + static_cast<std::size_t>(v)] >> 8);
    };
    const int colours = img.ncmap == 3 ? 3 : img.ncolors;
    img.depth = colours + (img.alpha ? 1 : 0);
    // The planes hold the bottom row first and the output the top row first, hence the downward
    // count.
    for (long long y = img.height - 1; y >= 0; --y)
        for (long long x = 0; x < img.width; ++x) {
            for (int c = 0; c < colours; ++c) {
                const int source = img.ncolors == 1 ? 0 : c;
                const int v = r.at(source, x, y);
                img.samples.push_back(img.ncmap == 0 ? static_cast<std::uint8_t>(v) : mapped(c, v));
            }
            if (img.alpha)
                img.samples.push_back(static_cast<std::uint8_t>(r.at(img.ncolors, x, y)));
        }
}

// Whether a colour value in the rows below the one being decoded has no
// entry in the map.
__attribute__((no_sanitize("coverage"))) bool outside_map_below(const rle_model_image& img, const raster& r) {
    // y can lie far above the image after skips, so it is clamped to the height. The row still
    // being decoded is not counted.
    const std::size_t rows = static_cast<std::size_t>(std::min<long long>(r.y, img.height));
    const std::size_t entries = std::size_t{1} << img.cmaplen;
    for (int c = 0; c < img.ncolors; ++c)
        for (std::size_t i = 0; i < rows * static_cast<std::size_t>(img.width); ++i)
            if (static_cast<std::size_t>(r.planes[static_cast<std::size_t>(c)][i]) >= entries)
                return true;
    return false;
}

void parse_image(input& in, rle_model_image& img, long long pixel_budget) {
    read_header(in, img);
    read_blocks(in, img);
    img.header_ok = true;
    // Multiplied as long long before the planes are allocated. A capped image leaves the cursor in
    // front of its instructions, so the caller must not parse on from there.
    if (static_cast<long long>(img.width) * img.height > pixel_budget) {
        img.capped = true;
        return;
    }
    raster r{img.width, img.height, {}};
    const std::size_t plane = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
    for (int c = 0; c < img.ncolors; ++c)
        r.planes.emplace_back(plane, img.background.empty() ? 0 : img.background[static_cast<std::size_t>(c)]);
    if (img.alpha)
        r.planes.emplace_back(plane, 0);
    try {
        decode(in, img, r);
    } catch (stop& s) {
        // A value outside the map in a finished row may be told first.
        if (img.ncmap > 0 && outside_map_below(img, r))
            s.faults.push_back(rle_fault::outside_map);
        throw;
    }
    // Outside the try block: a value outside the map found here is thrown by itself, without an
    // offset, and complete stays false.
    write_samples(img, r, img.colour_map);
    img.complete = true;
}

} // namespace

const char* rle_fault_name(rle_fault f) {
    // Indexed by the enum's value, so the order must match rle_fault entry for entry.
    static const char* const names[] = {
        "not RLE",
        "end in the header",
        "end in the background",
        "end in the colour map",
        "end in the comments",
        "end in an instruction",
        "end in a ByteData",
        "end in a RunData",
        "end before EndOfImage",
        "bad size",
        "bad pixelbits",
        "bad colours",
        "bad cmaplen",
        "bad ncmap",
        "bad channel",
        "long SetColor",
        "bad opcode",
        "past the row",
        "above the top",
        "outside the map",
    };
    return names[static_cast<int>(f)];
}

rle_model_stream rle_model_parse(const std::uint8_t* data, std::size_t size, long long pixel_budget) {
    rle_model_stream stream;
    input in{data, size};
    try {
        while (in.left() > 0) {
            // Added before parsing, so a faulty image is in the list too and its number equals the
            // list's size. Empty input leaves both images and faults empty.
            stream.images.emplace_back();
            rle_model_image& img = stream.images.back();
            img.start = in.pos;
            parse_image(in, img, pixel_budget);
            if (img.capped)
                break;
        }
    } catch (const stop& s) {
        stream.faults = s.faults;
        stream.offset_low = s.low;
        stream.offset_high = s.high;
    }
    return stream;
}
