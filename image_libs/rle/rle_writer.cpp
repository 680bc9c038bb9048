// The RLE writer: headers and rows, each channel of a row in the fewest
// bytes the format allows.

#include "rle_writer.h"

#include "rle_format.h"
#include "rle_image.h"

#include <cstring>

namespace rlc {

namespace {

using namespace rle_format;

constexpr std::size_t max_comment_bytes = 0xffff; // the block's 16-bit length

constexpr const char* msg_too_big = "%s %lld exceeds the RLE limit of %d";
constexpr const char* msg_origin = "image %d has its origin at %d,%d, outside the RLE range";
constexpr const char* msg_channels = "image %d has %d colour channels; RLE allows 0 to 255";
constexpr const char* msg_comments = "the comments of image %d take more than 65535 bytes";
constexpr const char* msg_row = "row %d of image %d does not fit its header";
constexpr const char* msg_order = "image %d: %s";

// The most bytes any instructions can take for one channel of a row of n
// pixels: every instruction covers at least one pixel, and none takes more
// than 4 bytes a pixel (ByteData or RunData of one pixel take 4). The writer
// reserves this much rather than what the encoder promises, so that an
// encoder that stops being optimal writes a larger file, never past a buffer.
std::size_t worst_channel_bytes(std::size_t n) {
    return 4 * n;
}

// The most bytes one row of the image takes: SkipLines, then a SetColor and
// the data of each channel.
std::size_t worst_row_bytes(const rlc_rle_image& image, std::size_t width) {
    const auto channels = static_cast<std::size_t>(channels_of(image));
    return 2 + channels * (2 + worst_channel_bytes(width));
}

void put16(std::vector<unsigned char>& out, long long v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

std::size_t comment_bytes(const rlc_rle_image& image) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < image.comment_count; ++k)
        total += std::strlen(image.comments[k]) + 1;
    return total;
}

} // namespace

rle_writer::rle_writer() : encoder_(rle_encoder_new(simd_machine_level())) {}

rle_writer::~rle_writer() {
    rle_encoder_free(encoder_);
}

void rle_writer::begin(const rlc_rle_image& image) {
    const int number = images_ + 1;
    if (in_image_)
        fail(RLC_ERR_ARGUMENT, 0, msg_order, number, "an image begun before the last one ended");
    if (image.width < 1 || image.width > RLE_MAX_LENGTH)
        fail(RLC_ERR_LIMIT, number, msg_too_big, "width", static_cast<long long>(image.width), RLE_MAX_LENGTH);
    if (image.height < 1 || image.height > RLE_MAX_LENGTH)
        fail(RLC_ERR_LIMIT, number, msg_too_big, "height", static_cast<long long>(image.height), RLE_MAX_LENGTH);
    if (image.xpos < -32768 || image.xpos > 32767 || image.ypos < -32768 || image.ypos > 32767)
        fail(RLC_ERR_LIMIT, 0, msg_origin, number, image.xpos, image.ypos);
    if (image.colours < 0 || image.colours > 255)
        fail(RLC_ERR_LIMIT, 0, msg_channels, number, image.colours);
    if (image.ncmap != 0 || image.cmaplen != 0)
        fail(RLC_ERR_ARGUMENT, 0, msg_order, number, "the writer writes no colour map");
    if (image.comment_count > 0 && !image.comments)
        fail(RLC_ERR_ARGUMENT, 0, msg_order, number, "comments that are not there");
    const std::size_t comments = comment_bytes(image);
    if (comments > max_comment_bytes)
        fail(RLC_ERR_LIMIT, 0, msg_comments, number);

    guarded(0, "the RLE header", [&] {
        // A buffer to suit the image: about its size, and room for its
        // largest row whatever the encoder does.
        const auto planes = static_cast<std::size_t>(channels_of(image));
        const auto width = static_cast<std::size_t>(image.width);
        const std::size_t pixels = checked_size(width, static_cast<std::size_t>(image.height));
        out.size_buffer(checked_size(pixels, planes), worst_row_bytes(image, width));

        std::vector<unsigned char> h;
        h.reserve(64 + comments);
        h.insert(h.end(), magic, magic + 2);
        put16(h, image.xpos);
        put16(h, image.ypos);
        put16(h, image.width);
        put16(h, image.height);
        unsigned char flags = 0;
        if (image.background == 0)
            flags |= flag_no_background;
        else if (image.background == 2)
            flags |= flag_clear_first;
        if (image.alpha)
            flags |= flag_alpha;
        if (image.comment_count > 0)
            flags |= flag_comments;
        h.push_back(flags);
        h.push_back(static_cast<unsigned char>(image.colours));
        h.push_back(8); // bits per channel value
        h.push_back(0); // no colour map
        h.push_back(0);
        if (image.background == 0) {
            h.push_back(0);
        } else {
            h.insert(h.end(), image.background_values, image.background_values + image.colours);
            if (image.colours % 2 == 0)
                h.push_back(0);
        }
        if (image.comment_count > 0) {
            put16(h, static_cast<long long>(comments));
            for (std::size_t k = 0; k < image.comment_count; ++k)
                h.insert(h.end(), image.comments[k], image.comments[k] + std::strlen(image.comments[k]) + 1);
            if (comments & 1)
                h.push_back(0);
        }
        header_ = std::move(h);
    });
    image_ = image;
    image_.comments = nullptr; // the writer keeps no pointer of the caller's
    image_.comment_count = 0;
    rows_written_ = 0;
    in_image_ = true;
}

void rle_writer::write_held_header() {
    if (header_.empty())
        return;
    out.write(header_.data(), header_.size());
    header_.clear();
}

void rle_writer::write_row(const unsigned char* const* planes, int count) {
    const int number = images_ + 1;
    if (!in_image_ || count < 1 || count > image_.width || rows_written_ >= image_.height)
        fail(RLC_ERR_ARGUMENT, 0, msg_row, rows_written_ + 1, number);
    write_held_header();
    const std::size_t bound = worst_row_bytes(image_, static_cast<std::size_t>(count));
    unsigned char* const first = guarded(0, "a row's output", [&] { return out.room(bound); });
    unsigned char* p = first;
    if (rows_written_ > 0) {
        *p++ = op_skip_lines;
        *p++ = 1;
    }
    auto put_channel = [&](int channel, const unsigned char* values) {
        *p++ = op_set_color;
        *p++ = static_cast<unsigned char>(channel & 0xff);
        const std::size_t n = rle_encode_channel(encoder_, values, count, p);
        if (n == 0)
            throw no_memory(0, "the row encoder's scratch");
        p += n;
    };
    if (image_.alpha && planes[image_.colours])
        put_channel(RLE_ALPHA, planes[image_.colours]);
    for (int c = 0; c < image_.colours; ++c)
        if (planes[c])
            put_channel(c, planes[c]);
    out.placed(static_cast<std::size_t>(p - first));
    ++rows_written_;
}

void rle_writer::end() {
    if (!in_image_)
        fail(RLC_ERR_ARGUMENT, 0, msg_order, images_ + 1, "an image ended that was not begun");
    const unsigned char eof[2] = {op_eof, 0};
    write_held_header();
    out.write(eof, sizeof eof);
    out.image_done();
    in_image_ = false;
    ++images_;
}

} // namespace rlc
