// Fuzz target: the whole conversion of a stream, in memory. The first byte
// chooses the options (bit 0: -a, bit 1: -v); the rest is the PNM stream.
// The converter's image loop runs with the stream as its input and a memory
// stream as its output; the output is then decoded by the strict test
// decoder and compared, image by image, with what the PNM reader alone
// delivers for the same bytes, mapped to 8-bit channel values as documented:
// PBM white 255, black 0; samples of maxval <= 255 unchanged, wider ones
// scaled (v * 255 + maxval / 2) / maxval; alpha 255 where any sample of the
// pixel is nonzero. Every image before a fault must be complete and
// decodable, nothing of the faulty image may appear, and the messages on
// standard error must be the report lines and at most one clean error line.
#include "alloc_tracker.h"
#include "fuzz_support.h"
#include "rleconv.h"
#include "support/rle_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Harness policy, not the converter's: a stream is cut before the first
// image whose header declares more pixels than this.
constexpr long long pixel_budget = 1 << 20;

struct expected_image {
    int cols = 0, rows = 0, maxval = 0, format = 0;
    bool header_ok = false;
    bool complete = false;
    std::map<int, std::vector<std::uint8_t>> channels; // bottom row first, as decoded
};

struct expectation {
    std::vector<expected_image> images; // up to and including a faulty one
    std::size_t cut = 0;                // bytes handed to the converter
};

std::uint8_t scaled(std::uint32_t v, int maxval) {
    if (maxval <= 255)
        return static_cast<std::uint8_t>(v);
    auto m = static_cast<std::uint32_t>(maxval);
    return static_cast<std::uint8_t>((v * 255 + m / 2) / m);
}

bool is_ppm(int format) { return format == PPM_FORMAT || format == RPPM_FORMAT; }
bool is_pbm(int format) { return format == PBM_FORMAT || format == RPBM_FORMAT; }

// What the reader alone delivers, turned into channel values.
expectation read_expected(std::vector<std::uint8_t>& bytes, bool alpha) {
    expectation ex;
    ex.cut = bytes.size();
    FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f)
        fuzz_fail("fmemopen failed");
    stderr_capture quiet;
    std::vector<pnm_pixel> row;
    try {
        while (pnm_nextimage(f)) {
            long at = std::ftell(f);
            expected_image& img = ex.images.emplace_back();
            pnm_readpnminit(f, &img.cols, &img.rows, &img.maxval, &img.format);
            img.header_ok = true;
            if (static_cast<long long>(img.cols) * img.rows > pixel_budget) {
                ex.images.pop_back();
                ex.cut = static_cast<std::size_t>(at);
                break;
            }
            const std::size_t plane = static_cast<std::size_t>(img.cols) * img.rows;
            const int colours = is_ppm(img.format) ? 3 : 1;
            for (int c = alpha ? -1 : 0; c < colours; ++c)
                img.channels[c].assign(plane, 0);
            row.resize(static_cast<std::size_t>(img.cols));
            for (int k = 0; k < img.rows; ++k) {
                pnm_readpnmrow(f, row.data(), img.cols, img.maxval, img.format);
                std::size_t base = static_cast<std::size_t>(img.rows - 1 - k) * img.cols;
                for (int j = 0; j < img.cols; ++j) {
                    const pnm_pixel& px = row[j];
                    if (is_pbm(img.format)) {
                        img.channels[0][base + j] = px.b ? 255 : 0;
                    } else if (colours == 1) {
                        img.channels[0][base + j] = scaled(px.b, img.maxval);
                    } else {
                        img.channels[0][base + j] = scaled(px.r, img.maxval);
                        img.channels[1][base + j] = scaled(px.g, img.maxval);
                        img.channels[2][base + j] = scaled(px.b, img.maxval);
                    }
                    if (alpha)
                        img.channels[-1][base + j] = (px.r | px.g | px.b) ? 255 : 0;
                }
            }
            img.complete = true;
        }
    } catch (const fuzz_exit&) {
    }
    quiet.finish();
    pm_close(f);
    return ex;
}

const char* type_line(int format) {
    switch (format) {
    case PBM_FORMAT: return "Image type: plain pbm format\n";
    case PGM_FORMAT: return "Image type: plain pgm format\n";
    case PPM_FORMAT: return "Image type: plain ppm format\n";
    case RPBM_FORMAT: return "Image type: raw pbm format\n";
    case RPGM_FORMAT: return "Image type: raw pgm format\n";
    default: return "Image type: raw ppm format\n";
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_throwing_exit_handlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool alpha = data[0] & 1, report = data[0] & 2;
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    const expectation ex = read_expected(bytes, alpha);
    if (ex.cut == 0)
        return 0;

    // Which images the converter must complete, and whether it must fail.
    std::size_t convertible = 0;
    bool must_fail = false;
    std::string report_text;
    for (const expected_image& img : ex.images) {
        if (!img.header_ok) {
            must_fail = true;
            break;
        }
        if (report) {
            report_text += type_line(img.format);
            report_text += "Full image: " + std::to_string(img.cols) + "x" + std::to_string(img.rows) + "\n";
            report_text += "Maxval:     " + std::to_string(img.maxval) + "\n";
            if (alpha)
                report_text += "Computing alpha channel...\n";
        }
        if (img.cols > RLE_MAX_LENGTH || img.rows > RLE_MAX_LENGTH || !img.complete) {
            must_fail = true;
            break;
        }
        if (report)
            report_text += "Done -- write eof to RLE data.\n";
        ++convertible;
    }

    // The converter's own loop, as the program runs it.
    verbose = report;
    header_only = 0;
    fake_alpha = alpha;
    rle_header = *rle_hdr_init(nullptr);
    rle_names(&rle_header, "rleconv", nullptr, 0);
    char arg0[] = "rleconv", arg1[] = "-a";
    char* argv[] = {arg0, alpha ? arg1 : nullptr, nullptr};
    in_file = fmemopen(bytes.data(), ex.cut, "rb");
    char* out_bytes = nullptr;
    std::size_t out_size = 0;
    FILE* out = open_memstream(&out_bytes, &out_size);
    if (!in_file || !out)
        fuzz_fail("cannot open the memory streams");
    rle_header.out_file = out;
    bool faulted = false;
    stderr_capture err;
    alloc_tracking_start();
    try {
        while (pnm_nextimage(in_file)) {
            read_image_header();
            setup_rle_header(argv);
            convert_image();
        }
    } catch (const fuzz_exit& e) {
        faulted = true;
        if (e.status != 1)
            fuzz_fail("fault with status %d", e.status);
    }
    std::size_t left = alloc_tracking_stop(faulted);
    std::string messages = err.finish();
    pm_close(in_file);
    std::fclose(out);
    const std::string output(out_bytes, out_size);
    std::free(out_bytes);

    if (!faulted && left != 0)
        fuzz_fail("a successful conversion left %zu heap blocks behind", left);
    if (faulted != must_fail)
        fuzz_fail("the conversion %s, the reader says it must %s", faulted ? "failed" : "succeeded",
                  must_fail ? "fail" : "succeed");
    if (messages.compare(0, report_text.size(), report_text) != 0)
        fuzz_fail("report lines differ: \"%s\", expected \"%s\"", messages.c_str(), report_text.c_str());
    const std::string rest = messages.substr(report_text.size());
    if (faulted)
        check_error_message(rest, "rleconv: ");
    else if (!rest.empty())
        fuzz_fail("unexpected message: %s", rest.c_str());

    const rle_decoded decoded = rle_decode(output);
    if (!decoded.ok())
        fuzz_fail("the output does not decode: %s", decoded.error.c_str());
    if (decoded.images.size() != convertible)
        fuzz_fail("%zu images in the output, %zu expected", decoded.images.size(), convertible);
    for (std::size_t i = 0; i < convertible; ++i) {
        const rle_image& got = decoded.images[i];
        const expected_image& want = ex.images[i];
        if (got.xpos != 0 || got.ypos != 0 || got.width != want.cols || got.height != want.rows ||
            got.ncolors != (is_ppm(want.format) ? 3 : 1) || got.has_alpha != alpha)
            fuzz_fail("image %zu: header %dx%d, %d colours, alpha %d", i + 1, got.width, got.height,
                      got.ncolors, got.has_alpha);
        if (got.comments.empty() || got.comments[0] != (alpha ? "HISTORY=rleconv -a" : "HISTORY=rleconv"))
            fuzz_fail("image %zu: no history comment", i + 1);
        for (const auto& [channel, values] : want.channels) {
            auto found = got.channels.find(channel);
            if (found == got.channels.end())
                fuzz_fail("image %zu: channel %d missing", i + 1, channel);
            if (found->second != values)
                fuzz_fail("image %zu: channel %d differs from what the reader delivers", i + 1, channel);
        }
    }
    return 0;
}
