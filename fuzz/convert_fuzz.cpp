// Fuzz target: the whole program, through its real entry rleconv_main. The
// first byte chooses the options (bit 0: -a, bit 1: -v, bit 2: -h); the rest
// is the input stream, which the program reads from a named file (an
// in-memory file, as is its output, named with -o). The output is decoded by
// the strict test decoder and compared, image by image, with what the
// independent model of the grammar (pnm_model) reads from the same bytes,
// mapped to 8-bit channel values as documented: black-and-white 0 and 255;
// colour samples of maxval <= 255 unchanged, wider ones scaled
// (v * 255 + maxval / 2) / maxval; a PAM image's own alpha always scaled so;
// under -a, for images without their own, alpha 255 where any sample of the
// pixel is nonzero. Every image before a fault must be complete and
// decodable, nothing of the faulty image may appear, -h must write nothing,
// the status must be 0 or, after a fault, 1, and the messages on standard
// error must be the report lines and at most one clean error line. Each
// vector level of the machine is drawn in turn for the run's objects. And
// every run, whatever ended it, must give back every heap block it took
// (alloc_tracker.h): the frame returns from a fault only after the run's
// streams are freed.
#include "fuzz_support.h"
#include "pnm_model.h"
#include "rleconv.h"
#include "rleconv/rle.h"
#include "support/rle_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Harness policy, not the converter's: a stream is cut before the first
// image whose header declares more pixels than this.
constexpr long long pixel_budget = 1 << 20;

// The program's input and output: in-memory files, named by /proc paths.
int in_fd = -1, out_fd = -1;
std::string in_path, out_path;

std::uint8_t scaled(std::uint32_t v, int maxval) {
    auto m = static_cast<std::uint32_t>(maxval);
    return static_cast<std::uint8_t>((v * 255 + m / 2) / m);
}

std::uint8_t colour_value(const model_image& img, std::uint32_t v) {
    if (img.black_and_white)
        return v ? 255 : 0;
    return img.maxval <= 255 ? static_cast<std::uint8_t>(v) : scaled(v, img.maxval);
}

// The channels of a complete image, bottom row first, as the decoder gives them.
std::map<int, std::vector<std::uint8_t>> expected_channels(const model_image& img, bool fake_alpha) {
    std::map<int, std::vector<std::uint8_t>> channels;
    const std::size_t plane = static_cast<std::size_t>(img.cols) * img.rows;
    const bool alpha = img.alpha || fake_alpha;
    for (int c = alpha ? -1 : 0; c < img.colours; ++c)
        channels[c].assign(plane, 0);
    for (int k = 0; k < img.rows; ++k) {
        const std::size_t from = static_cast<std::size_t>(k) * img.cols;
        const std::size_t to = static_cast<std::size_t>(img.rows - 1 - k) * img.cols;
        for (int j = 0; j < img.cols; ++j) {
            const model_pixel& px = img.pixels[from + j];
            if (img.colours == 1) {
                channels[0][to + j] = colour_value(img, px.b);
            } else {
                channels[0][to + j] = colour_value(img, px.r);
                channels[1][to + j] = colour_value(img, px.g);
                channels[2][to + j] = colour_value(img, px.b);
            }
            if (img.alpha)
                channels[-1][to + j] = scaled(img.alpha_samples[from + j], img.maxval);
            else if (alpha)
                channels[-1][to + j] = (px.r | px.g | px.b) ? 255 : 0;
        }
    }
    return channels;
}

// Made before any input, so that no input is charged with its blocks.
const std::map<int, std::string> format_names = {
    {RLC_PBM_PLAIN, "plain pbm format"}, {RLC_PGM_PLAIN, "plain pgm format"}, {RLC_PPM_PLAIN, "plain ppm format"},
    {RLC_PBM_RAW, "raw pbm format"},     {RLC_PGM_RAW, "raw pgm format"},     {RLC_PPM_RAW, "raw ppm format"},
};

std::string report_lines(const model_image& img, bool fake_alpha) {
    std::string text = "Image type: ";
    text += img.format == RLC_PAM ? "pam format, " + img.type : format_names.at(img.format);
    text += "\nFull image: " + std::to_string(img.cols) + "x" + std::to_string(img.rows) + "\n";
    text += "Maxval:     " + std::to_string(img.maxval) + "\n";
    if (fake_alpha)
        text += "Computing alpha channel...\n";
    return text;
}

// The input, and an output emptied as a fresh file would be: under -h the
// program leaves an output that exists as it was.
void write_input(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(in_fd, 0) != 0 || (size > 0 && pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size)))
        fuzz_fail("cannot write the input file");
    if (ftruncate(out_fd, 0) != 0)
        fuzz_fail("cannot empty the output file");
}

std::string read_output() {
    struct stat st;
    if (fstat(out_fd, &st) != 0)
        fuzz_fail("cannot stat the output file");
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    if (!bytes.empty() && pread(out_fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fuzz_fail("cannot read the output file");
    return bytes;
}

struct run_outcome {
    bool faulted = false;
    std::string messages;
    std::string output;
};

// rleconv_main on the input file: 0 for a conversion, 1 for a fault.
run_outcome run_program(std::vector<std::string> args, int level) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    run_outcome o;
    tool_settings settings;
    settings.vector_level = level;
    stderr_capture err;
    const int status = rleconv_main(static_cast<int>(args.size()), argv.data(), settings);
    o.messages = err.finish();
    if (status != 0 && status != 1)
        fuzz_fail("rleconv_main returned %d: %s", status, o.messages.c_str());
    o.faulted = status == 1;
    o.output = read_output();
    return o;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    in_fd = memfd_create("rleconv-input", 0);
    out_fd = memfd_create("rleconv-output", 0);
    if (in_fd < 0 || out_fd < 0)
        fuzz_fail("memfd_create failed");
    in_path = "/proc/self/fd/" + std::to_string(in_fd);
    out_path = "/proc/self/fd/" + std::to_string(out_fd);
    return 0;
}

namespace {

void check_conversion(const std::uint8_t* data, std::size_t size) {
    const bool alpha = data[0] & 1, report = data[0] & 2, header_only = data[0] & 4;
    const std::uint8_t* stream = data + 1;
    const model_stream model = model_parse(stream, size - 1, pixel_budget);

    // Under -h only the first header is read; otherwise the stream is cut
    // before an image over the budget.
    std::size_t cut = size - 1;
    std::vector<model_image> images = model.images;
    if (!header_only && !images.empty() && images.back().capped) {
        cut = images.back().start;
        images.pop_back();
    }
    if (header_only && images.size() > 1)
        images.resize(1);

    // Which images the program must complete, whether it must fail, and its
    // report.
    std::size_t convertible = 0;
    bool must_fail = false;
    std::string report_text;
    for (const model_image& img : images) {
        if (!img.header_ok) {
            must_fail = true;
            break;
        }
        if (report || header_only)
            report_text += report_lines(img, alpha);
        if (header_only)
            break;
        if (img.cols > RLC_RLE_MAX_LENGTH || img.rows > RLC_RLE_MAX_LENGTH || !img.complete()) {
            must_fail = true;
            break;
        }
        if (report)
            report_text += "Done -- write eof to RLE data.\n";
        ++convertible;
    }

    write_input(stream, cut);
    std::vector<std::string> args = {"rleconv"};
    if (alpha)
        args.push_back("-a");
    if (report)
        args.push_back("-v");
    if (header_only)
        args.push_back("-h");
    std::string history = "HISTORY=rleconv";
    for (std::size_t i = 1; i < args.size(); ++i)
        history += " " + args[i];
    history += " -o " + out_path + " " + in_path;
    args.insert(args.end(), {"-o", out_path, in_path});
    const int level =
        static_cast<int>(input_hash(data, size) % (static_cast<unsigned>(rlc_machine_vector_level()) + 1));
    const run_outcome run = run_program(args, level);

    if (run.faulted != must_fail)
        fuzz_fail("the conversion %s, the model says it must %s", run.faulted ? "failed" : "succeeded",
                  must_fail ? "fail" : "succeed");
    if (run.messages.compare(0, report_text.size(), report_text) != 0)
        fuzz_fail("report lines differ: \"%s\", expected \"%s\"", run.messages.c_str(), report_text.c_str());
    const std::string rest = run.messages.substr(report_text.size());
    if (run.faulted)
        check_error_message(rest, "rleconv: ");
    else if (!rest.empty())
        fuzz_fail("unexpected message: %s", rest.c_str());

    if (header_only) {
        if (!run.output.empty())
            fuzz_fail("-h wrote %zu bytes", run.output.size());
        return;
    }
    const rle_decoded decoded = rle_decode(run.output);
    if (!decoded.ok())
        fuzz_fail("the output does not decode: %s", decoded.error.c_str());
    if (decoded.images.size() != convertible)
        fuzz_fail("%zu images in the output, %zu expected", decoded.images.size(), convertible);
    for (std::size_t i = 0; i < convertible; ++i) {
        const rle_image& got = decoded.images[i];
        const model_image& want = images[i];
        if (got.xpos != 0 || got.ypos != 0 || got.width != want.cols || got.height != want.rows ||
            got.ncolors != want.colours || got.has_alpha != (alpha || want.alpha))
            fuzz_fail("image %zu: header %dx%d, %d colours, alpha %d", i + 1, got.width, got.height, got.ncolors,
                      got.has_alpha);
        if (got.comments.size() != 1 || got.comments[0] != history)
            fuzz_fail("image %zu: not the history comment \"%s\"", i + 1, history.c_str());
        if (got.channels != expected_channels(want, alpha))
            fuzz_fail("image %zu: channels differ from what the model reads", i + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    with_heap_checked("a conversion", [&] { check_conversion(data, size); });
    return 0;
}
