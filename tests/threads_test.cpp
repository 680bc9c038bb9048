// The core libraries in threads: every stream is an object of its own, and
// the libraries keep nothing else, so that objects in several threads work
// at once and each gives what it gives alone, faults and messages included.
// CI runs this suite under ThreadSanitizer too.
#include "rleconv/pnm.h"
#include "rleconv/rle.h"
#include "support/pam_header.h"
#include "support/prng.h"
#include "support/rle_files.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Compares what reader and writer objects give when one thread uses them with what they give when
// several threads do. One helper decodes an RLE stream into a status, a message and pixels, and
// another turns a PNM stream into RLE bytes; both create and free their own library objects within
// the call, so no two threads share one. Each test first records the results one after another,
// then repeats the same work through the thread launcher, and compares only after the threads are
// joined. Inputs are seeded, so a difference cannot come from the data.
struct decoded {
    rlc_status status = RLC_OK;
    std::string message;
    std::vector<std::string> images; // each image's RGBA pixels
    // Equality covers status, message text and the pixels of every image, so a fault must match in
    // its wording too.
    bool operator==(const decoded&) const = default;
};

// Every image of an RLE stream as RGBA, with the same objects' API a
// viewer would use.
decoded decode(const std::string& bytes, const char* name) {
    decoded d;
    rlc_rle_reader* r = rlc_rle_reader_new();
    rlc_rle_reader_set_memory(r, bytes.data(), bytes.size(), name);
    rlc_rle_image image;
    // The status that ends the loop is kept as the result: RLC_END after the last image, or the
    // fault in a header.
    while ((d.status = rlc_rle_reader_next(r, &image)) == RLC_OK) {
        std::string pixels(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, '\0');
        d.status = rlc_rle_reader_read_image(r, reinterpret_cast<unsigned char*>(pixels.data()), 0, RLC_PIXELS_RGBA, 0);
        // Leaves the read's own status in place and drops the partly filled pixels, so `images`
        // holds complete images only.
        if (d.status != RLC_OK)
            break;
        d.images.push_back(std::move(pixels));
    }
    // The message is copied into the result before the reader that supplied it is freed.
    d.message = rlc_rle_reader_message(r);
    rlc_rle_reader_free(r);
    return d;
}

// A PNM stream converted to RLE in memory: each image read whole as RLE
// stores it, then written bottom row first.
std::string convert(const std::string& pnm) {
    rlc_pnm_reader* r = rlc_pnm_reader_new();
    rlc_rle_writer* w = rlc_rle_writer_new();
    rlc_pnm_reader_set_memory(r, pnm.data(), pnm.size(), "in.pnm");
    rlc_rle_writer_set_memory(w, "out.rle");
    const rlc_pnm_layout layout = {RLC_SAMPLES_STORED, 1, 0};
    rlc_pnm_reader_set_layout(r, &layout);
    rlc_pnm_info info;
    while (rlc_pnm_reader_next(r, &info) == RLC_OK) {
        const int k = rlc_pnm_reader_channels(r);
        const auto width = static_cast<std::size_t>(info.width);
        // Each row buffer holds its channels one after another: at width 17 with 4 channels it has
        // 68 bytes, and channel 2 starts at byte 34.
        std::vector<std::vector<unsigned char>> rows(static_cast<std::size_t>(info.height),
                                                     std::vector<unsigned char>(width * static_cast<std::size_t>(k)));
        for (auto& row : rows) {
            // Entries beyond the image's channel count stay null.
            void* planes[4] = {};
            for (int c = 0; c < k; ++c)
                planes[c] = row.data() + static_cast<std::size_t>(c) * width;
            EXPECT_EQ(rlc_pnm_reader_read_row(r, planes), RLC_OK);
        }
        rlc_rle_image image{};
        image.width = info.width;
        image.height = info.height;
        image.colours = info.colours;
        image.alpha = info.alpha;
        EXPECT_EQ(rlc_rle_writer_begin(w, &image), RLC_OK);
        // PNM gives the top row first and RLE starts at the bottom, so the whole image must be
        // held before its first row can be written.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            const unsigned char* planes[4] = {};
            for (int c = 0; c < k; ++c)
                planes[c] = row->data() + static_cast<std::size_t>(c) * width;
            EXPECT_EQ(rlc_rle_writer_write_row(w, planes), RLC_OK);
        }
        EXPECT_EQ(rlc_rle_writer_end(w), RLC_OK);
    }
    std::size_t size = 0;
    const unsigned char* bytes = rlc_rle_writer_memory(w, &size);
    // Copies the bytes while the writer still exists, since they are reached through its pointer.
    std::string out(reinterpret_cast<const char*>(bytes), size);
    rlc_rle_writer_free(w);
    rlc_pnm_reader_free(r);
    return out;
}

std::string noise(std::size_t n, std::uint64_t seed) {
    prng r{seed};
    std::string s;
    // Of every seven bytes the first three are 90 and the other four are drawn from the generator,
    // which mixes short runs with irregular data.
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>(i % 7 < 3 ? 90 : r.below(256));
    return s;
}

// Runs `work(k)` for k = 0 .. n - 1 in n threads at once.
template <class Work> void at_once(int n, Work work) {
    std::vector<std::thread> threads;
    // `k` is captured by value because the loop goes on changing it; `work` can be a reference
    // because every thread is joined before this function returns.
    for (int k = 0; k < n; ++k)
        threads.emplace_back([&work, k] { work(k); });
    for (std::thread& t : threads)
        t.join();
}

TEST(Threads, DamagedAndGoodFilesOneAfterAnotherThenAtOnce) {
    using namespace rle_file;
    const std::string good = convert("P6 40 30 255\n" + noise(40 * 30 * 3, 1)) +
                             convert(pam_header(17, 9, 4, 255, "RGB_ALPHA") + noise(17 * 9 * 4, 2));
    struct file {
        const char* name;
        std::string bytes;
        rlc_status status;
        const char* message;
    };
    // The cut falls in the second image, whose exact fault offset depends on the encoding, so its
    // message is null here and only its beginning is checked below. In the opcode case, 15 header
    // bytes and one background filler are kept, which puts the bad opcode at byte 16.
    const std::vector<file> files = {
        {"cut.rle", good.substr(0, good.size() - 100), RLC_ERR_TRUNCATED, nullptr},
        {"good.rle", good, RLC_END, ""},
        {"opcode.rle", grey_row({1, 2}).substr(0, 16) + op(9, 0), RLC_ERR_FORMAT,
         "opcode.rle: unknown opcode 9 (byte 0x09) at byte 16"},
    };
    std::vector<decoded> alone;
    for (const file& f : files) {
        alone.push_back(decode(f.bytes, f.name));
        EXPECT_EQ(alone.back().status, f.status) << f.name;
        if (f.message) {
            EXPECT_EQ(alone.back().message, f.message);
        }
    }
    EXPECT_EQ(alone[1].images.size(), 2u);
    EXPECT_TRUE(alone[0].message.starts_with("cut.rle: image 2: premature end of file")) << alone[0].message;

    // Each thread decodes all three, starting at a different one, a few
    // times over.
    constexpr int threads = 6;
    // Sized before the threads start, so each thread appends to its own element and the outer
    // vector never moves.
    std::vector<std::vector<decoded>> seen(threads);
    at_once(threads, [&](int k) {
        for (int round = 0; round < 4; ++round)
            for (std::size_t i = 0; i < files.size(); ++i) {
                // Thread 4 takes files 1, 2, 0, so good and damaged streams are decoded side by
                // side.
                const std::size_t which = (i + static_cast<std::size_t>(k)) % files.size();
                seen[static_cast<std::size_t>(k)].push_back(decode(files[which].bytes, files[which].name));
            }
    });
    // Four rounds of three files make 12 results per thread, and whole rounds drop out of the
    // remainder: for thread 4, result 5 is file (5 + 4) % 3 = 0.
    for (int k = 0; k < threads; ++k)
        for (std::size_t i = 0; i < seen[static_cast<std::size_t>(k)].size(); ++i)
            EXPECT_TRUE(seen[static_cast<std::size_t>(k)][i] == alone[(i + static_cast<std::size_t>(k)) % files.size()])
                << "thread " << k << ", decode " << i;
}

TEST(Threads, ConversionsAtOnceGiveWhatEachGivesAlone) {
    // Covers 8-bit colour, two-byte samples, packed bits (64 pixels make 8 bytes a row), grey with
    // alpha, and text samples with a maxval of 15.
    const std::vector<std::string> inputs = {
        "P6 300 40 255\n" + noise(300 * 40 * 3, 3),
        "P5 500 20 65535\n" + noise(500 * 20 * 2, 4),
        "P4 64 64\n" + noise(8 * 64, 5),
        pam_header(120, 30, 2, 255, "GRAYSCALE_ALPHA") + noise(120 * 30 * 2, 6),
        "P3 3 2 15 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0 1 2\n",
    };
    std::vector<std::string> alone;
    for (const std::string& in : inputs)
        alone.push_back(convert(in));
    // Twice as many threads as inputs, so threads k and k + 5 convert the same input at once.
    const int threads = static_cast<int>(2 * inputs.size());
    std::vector<std::string> seen(static_cast<std::size_t>(threads));
    at_once(threads, [&](int k) {
        seen[static_cast<std::size_t>(k)] = convert(inputs[static_cast<std::size_t>(k) % inputs.size()]);
    });
    for (int k = 0; k < threads; ++k) {
        const std::size_t which = static_cast<std::size_t>(k) % inputs.size();
        EXPECT_TRUE(seen[static_cast<std::size_t>(k)] == alone[which]) << "thread " << k;
        // Decoding to RLC_END also shows that the bytes form a complete stream, which equality
        // with the earlier result alone would not.
        EXPECT_EQ(decode(seen[static_cast<std::size_t>(k)], "round.rle").status, RLC_END);
    }
}

} // namespace
