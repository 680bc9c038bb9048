// The RLE reader's and writer's public calls, in-process: every pixel
// format, row order and stride a caller may ask for, images skipped unread,
// calls refused without harm, and the writer's two ways with rows; and the
// buffers of both writers under a memory limit.
#include "rleconv/pnm.h"
#include "rleconv/rle.h"
#include "support/rle_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace rle_file;

namespace {

struct reader_free {
    void operator()(rlc_rle_reader* r) const { rlc_rle_reader_free(r); }
};
using reader_ptr = std::unique_ptr<rlc_rle_reader, reader_free>;

// A reader of `bytes`, read in place: they must outlive it.
reader_ptr reader_of(const std::string& bytes) {
    reader_ptr r(rlc_rle_reader_new());
    EXPECT_EQ(rlc_rle_reader_set_memory(r.get(), bytes.data(), bytes.size(), "in.rle"), RLC_OK);
    return r;
}

// 2 x 2 grey with alpha: bottom row 10 20 (alpha 1 2), top row 30 40
// (alpha 3 4).
std::string grey_alpha() {
    return header({.xlen = 2, .ylen = 2, .flags = no_background | alpha}) + background() + set_color(0) +
           byte_data({10, 20}) + set_color(255) + byte_data({1, 2}) + skip_lines(1) + set_color(0) +
           byte_data({30, 40}) + set_color(255) + byte_data({3, 4}) + end_of_image();
}

TEST(RleReaderObject, EveryPixelFormatRowOrderAndStride) {
    struct format_case {
        rlc_pixel_format format;
        unsigned flags;
        std::size_t stride;      // 0: the row's own
        std::vector<int> pixels; // the whole buffer, 99 where nothing may be written
    };
    const std::vector<format_case> cases = {
        {RLC_PIXELS_NATIVE, 0, 0, {30, 3, 40, 4, 10, 1, 20, 2}},
        {RLC_PIXELS_GREY, 0, 0, {30, 40, 10, 20}},
        {RLC_PIXELS_GREY_ALPHA, RLC_READ_BOTTOM_FIRST, 0, {10, 1, 20, 2, 30, 3, 40, 4}},
        {RLC_PIXELS_RGB, 0, 0, {30, 30, 30, 40, 40, 40, 10, 10, 10, 20, 20, 20}},
        {RLC_PIXELS_RGBA, 0, 9, {30, 30, 30, 3, 40, 40, 40, 4, 99, 10, 10, 10, 1, 20, 20, 20, 2}},
        {RLC_PIXELS_GREY, RLC_READ_BOTTOM_FIRST, 3, {10, 20, 99, 30, 40}},
    };
    const std::string rle = grey_alpha();
    for (const format_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const reader_ptr r = reader_of(rle);
        rlc_rle_image image;
        ASSERT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_OK);
        std::vector<unsigned char> buffer(c.pixels.size(), 99);
        ASSERT_EQ(rlc_rle_reader_read_image(r.get(), buffer.data(), c.stride, c.format, c.flags), RLC_OK)
            << rlc_rle_reader_message(r.get());
        EXPECT_EQ(std::vector<int>(buffer.begin(), buffer.end()), c.pixels);
        EXPECT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_END);
    }
}

// A colour image without alpha read as RGBA is opaque; read as grey it is
// refused, and the reader goes on.
TEST(RleReaderObject, RefusedCallsChangeNothing) {
    const std::string rle = header({.xlen = 1, .ncolors = 3}) + background() + set_color(0) + byte_data({1}) +
                            set_color(1) + byte_data({2}) + set_color(2) + byte_data({3}) + end_of_image();
    const reader_ptr r = reader_of(rle);
    rlc_rle_image image;
    unsigned char pixels[4] = {};
    EXPECT_EQ(rlc_rle_reader_read_image(r.get(), pixels, 0, RLC_PIXELS_RGBA, 0), RLC_ERR_ARGUMENT);
    ASSERT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_OK);
    EXPECT_EQ(rlc_rle_reader_read_image(r.get(), pixels, 0, RLC_PIXELS_GREY, 0), RLC_ERR_ARGUMENT);
    EXPECT_STREQ(rlc_rle_reader_message(r.get()), "in.rle: a colour image cannot be read as grey");
    EXPECT_EQ(rlc_rle_reader_read_image(r.get(), pixels, 2, RLC_PIXELS_RGBA, 0), RLC_ERR_ARGUMENT);
    ASSERT_EQ(rlc_rle_reader_read_image(r.get(), pixels, 0, RLC_PIXELS_RGBA, 0), RLC_OK);
    EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{1, 2, 3, 255}));
    EXPECT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_END);
}

// An image whose pixels are not asked for is read past, and checked: a
// fault in it is the fault.
TEST(RleReaderObject, ImagesNotReadAreSkipped) {
    const std::string good = grey_row({5, 6}) + grey_row({7});
    reader_ptr r = reader_of(good);
    rlc_rle_image image;
    ASSERT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_OK);
    ASSERT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_OK);
    EXPECT_EQ(image.image, 2);
    unsigned char pixel = 0;
    ASSERT_EQ(rlc_rle_reader_read_image(r.get(), &pixel, 0, RLC_PIXELS_NATIVE, 0), RLC_OK);
    EXPECT_EQ(pixel, 7);

    const std::string damaged = grey_row({5, 6}).substr(0, 16) + run_data(3, 1) + end_of_image() + grey_row({7});
    r = reader_of(damaged);
    ASSERT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_OK);
    EXPECT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_ERR_FORMAT);
    EXPECT_STREQ(rlc_rle_reader_message(r.get()),
                 "in.rle: RunData of 3 pixels at byte 16 reaches past the end of the row (x 1 of 2)");
    EXPECT_EQ(rlc_rle_reader_fault(r.get()).offset, 16);
    EXPECT_EQ(rlc_rle_reader_next(r.get(), &image), RLC_ERR_FORMAT); // kept
}

// The writer takes a row as planes or as pixels together, with the same
// bytes; alpha goes first in each row, as the format's readers expect.
TEST(RleWriterObject, PlanesAndInterleavedRowsGiveTheSameBytes) {
    const unsigned char red[3] = {1, 1, 2}, green[3] = {5, 6, 7}, blue[3] = {9, 9, 9}, alpha_[3] = {0, 255, 255};
    const unsigned char pixels[12] = {1, 5, 9, 0, 1, 6, 9, 255, 2, 7, 9, 255};
    std::string written[2];
    for (int way = 0; way < 2; ++way) {
        rlc_rle_writer* w = rlc_rle_writer_new();
        ASSERT_EQ(rlc_rle_writer_set_memory(w, "out.rle"), RLC_OK);
        rlc_rle_image image{};
        image.width = 3;
        image.height = 1;
        image.colours = 3;
        image.alpha = 1;
        const char* comments[] = {"a=b"};
        image.comment_count = 1;
        image.comments = comments;
        ASSERT_EQ(rlc_rle_writer_begin(w, &image), RLC_OK);
        EXPECT_EQ(rlc_rle_writer_begin(w, &image), RLC_ERR_ARGUMENT); // refused: the image goes on
        const unsigned char* planes[4] = {red, green, blue, alpha_};
        ASSERT_EQ(way ? rlc_rle_writer_write_row_interleaved(w, pixels) : rlc_rle_writer_write_row(w, planes), RLC_OK);
        EXPECT_EQ(rlc_rle_writer_write_row(w, planes), RLC_ERR_ARGUMENT); // past the image's one row
        ASSERT_EQ(rlc_rle_writer_end(w), RLC_OK);
        std::size_t size = 0;
        const unsigned char* bytes = rlc_rle_writer_memory(w, &size);
        written[way].assign(reinterpret_cast<const char*>(bytes), size);
        EXPECT_EQ(rlc_rle_writer_complete_bytes(w), size);
        rlc_rle_writer_free(w);
    }
    EXPECT_EQ(written[0], written[1]);
    const std::string expected = header({.xlen = 3, .flags = no_background | alpha | comments, .ncolors = 3}) +
                                 background() + comment_block({"a=b"}) + set_color(255) + byte_data({0, 255, 255}) +
                                 set_color(0) + byte_data({1, 1, 2}) + set_color(1) + byte_data({5, 6, 7}) +
                                 set_color(2) + run_data(3, 9) + end_of_image();
    EXPECT_EQ(written[0], expected);
}

// A writer's buffer is its own choice, sized to the image: under a memory
// limit below that size it takes a smaller one and writes the same bytes,
// as long as the limit leaves room for the largest piece it must hold (for
// the RLE writer a row's encoding).
TEST(WriterBuffers, KeepToTheMemoryLimit) {
    constexpr int width = 200, height = 100;
    std::vector<unsigned char> pixels(width * height * 3);
    unsigned v = 7;
    for (unsigned char& p : pixels)
        p = static_cast<unsigned char>((v = v * 1103515245 + 12345) >> 24);
    // The writers' output to a file, under a limit of `max_memory` (0: none).
    const auto rle_out = [&](std::size_t max_memory, rlc_status* status) {
        std::FILE* f = std::tmpfile();
        rlc_rle_writer* w = rlc_rle_writer_new();
        const rlc_limits limits = {0, 0, max_memory};
        EXPECT_EQ(rlc_rle_writer_set_limits(w, &limits), RLC_OK);
        EXPECT_EQ(rlc_rle_writer_set_fd(w, fileno(f), "out.rle"), RLC_OK);
        rlc_rle_image image{};
        image.width = width;
        image.height = height;
        image.colours = 3;
        *status = rlc_rle_writer_begin(w, &image);
        for (int y = 0; y < height && *status == RLC_OK; ++y)
            *status = rlc_rle_writer_write_row_interleaved(w, pixels.data() + y * width * 3);
        if (*status == RLC_OK)
            *status = rlc_rle_writer_end(w);
        rlc_rle_writer_free(w);
        std::string bytes(static_cast<std::size_t>(lseek(fileno(f), 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fileno(f), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        std::fclose(f);
        return bytes;
    };
    const auto pnm_out = [&](std::size_t max_memory, rlc_status* status) {
        std::FILE* f = std::tmpfile();
        rlc_pnm_writer* w = rlc_pnm_writer_new();
        const rlc_limits limits = {0, 0, max_memory};
        EXPECT_EQ(rlc_pnm_writer_set_limits(w, &limits), RLC_OK);
        EXPECT_EQ(rlc_pnm_writer_set_fd(w, fileno(f), "out.ppm"), RLC_OK);
        const rlc_pnm_image image = {width, height, 3};
        *status = rlc_pnm_writer_begin(w, &image);
        for (int y = 0; y < height && *status == RLC_OK; ++y)
            *status = rlc_pnm_writer_write_rows(w, pixels.data() + y * width * 3, 1);
        if (*status == RLC_OK)
            *status = rlc_pnm_writer_end(w);
        rlc_pnm_writer_free(w);
        std::string bytes(static_cast<std::size_t>(lseek(fileno(f), 0, SEEK_END)), '\0');
        EXPECT_EQ(pread(fileno(f), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        std::fclose(f);
        return bytes;
    };
    using writer = std::function<std::string(std::size_t, rlc_status*)>;
    // The RLE writer encodes a row into its buffer; the PNM writer can write
    // every row straight from the caller's memory, and needs no buffer.
    const struct {
        writer write;
        rlc_status at_100_bytes;
    } writers[] = {{rle_out, RLC_ERR_LIMIT}, {pnm_out, RLC_OK}};
    for (const auto& w : writers) {
        rlc_status status;
        const std::string unlimited = w.write(0, &status);
        ASSERT_EQ(status, RLC_OK);
        ASSERT_GT(unlimited.size(), 60000u); // larger than either limit below
        EXPECT_EQ(w.write(8192, &status), unlimited);
        EXPECT_EQ(status, RLC_OK);
        const std::string small = w.write(100, &status);
        EXPECT_EQ(status, w.at_100_bytes);
        if (status == RLC_OK) {
            EXPECT_EQ(small, unlimited);
        }
    }
}

} // namespace
