// The reader held against the model: see rle_reader_check.h.
#include "rle_reader_check.h"

#include "fuzz_support.h"
#include "rle.h"
#include "rle_model.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Harness policy, not the reader's: larger images are checked up to their
// header only, so that the fuzzer spends its time on the layout.
constexpr long long pixel_budget = 1 << 16;

struct fault_seen {
    int image = 1;
    rle_fault kind;
    long long offset = -1; // the byte the message names, if any
};

// The kind of fault a message tells, from its fixed wording.
fault_seen classify(const std::string& line, const std::string& prefix) {
    check_error_message(line, prefix);
    std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    fault_seen seen;
    if (text.compare(0, 6, "image ") == 0) {
        const std::size_t colon = text.find(": ");
        seen.image = std::atoi(text.c_str() + 6);
        if (colon == std::string::npos || seen.image < 2)
            fuzz_fail("bad image number in \"%s\"", line.c_str());
        text = text.substr(colon + 2);
    }
    struct wording {
        const char* start;
        rle_fault kind;
    };
    static const wording wordings[] = {
        {"not an RLE image: ", rle_fault::not_rle},
        {"premature end of file in the header ", rle_fault::eof_header},
        {"premature end of file in the background block ", rle_fault::eof_background},
        {"premature end of file in the colour map ", rle_fault::eof_colour_map},
        {"premature end of file in the comments ", rle_fault::eof_comments},
        {"premature end of file in an instruction ", rle_fault::eof_instruction},
        {"premature end of file in a ByteData ", rle_fault::eof_byte_data},
        {"premature end of file in a RunData ", rle_fault::eof_run_data},
        {"premature end of file at byte ", rle_fault::eof_before_end},
        {"bad header: width ", rle_fault::bad_size},
        {"bad header: height ", rle_fault::bad_size},
        {"bad header: a colour map of ", rle_fault::bad_cmaplen},
        {"SetColor ", rle_fault::bad_channel},
        {"a long-form SetColor ", rle_fault::long_set_color},
        {"unknown opcode ", rle_fault::bad_opcode},
    };
    bool known = false;
    for (const wording& w : wordings)
        if (text.compare(0, std::strlen(w.start), w.start) == 0) {
            seen.kind = w.kind;
            known = true;
            break;
        }
    // The rest are told by a phrase inside.
    struct phrase {
        const char* inside;
        rle_fault kind;
    };
    static const phrase phrases[] = {
        {" bits a channel value ", rle_fault::bad_pixelbits},
        {" colour channels (only 1 or 3 ", rle_fault::bad_colours},
        {" colour-map channel", rle_fault::bad_ncmap},
        {" reaches past the end of the row ", rle_fault::past_row},
        {" lies above the top row ", rle_fault::above_top},
        {", outside its colour map of ", rle_fault::outside_map},
    };
    for (const phrase& p : phrases)
        if (!known && text.find(p.inside) != std::string::npos) {
            seen.kind = p.kind;
            known = true;
        }
    if (!known)
        fuzz_fail("a message of no known kind: \"%s\"", line.c_str());
    const std::size_t at = text.find(" at byte ");
    if (at != std::string::npos)
        seen.offset = std::atoll(text.c_str() + at + 9);
    return seen;
}

void check_header(const rle_hdr& h, const rle_model_image& m, std::size_t image) {
    const int background = m.background.empty() ? 0 : m.flags & 0x01 ? 2 : 1;
    std::vector<int> bg(m.background.begin(), m.background.end());
    if (h.x_min != m.xpos || h.y_min != m.ypos || h.x_max - h.x_min + 1 != m.width ||
        h.y_max - h.y_min + 1 != m.height || h.channel_count != m.ncolors || (h.alpha != 0) != m.alpha ||
        h.flags != m.flags || h.ncmap != m.ncmap || h.cmaplen != m.cmaplen || h.background != background ||
        (background != 0 && h.bg_color != bg))
        fuzz_fail("image %zu: header %d,%d %dx%d, %d colours, flags 0x%02x; the model reads %d,%d %dx%d, "
                  "%d colours, flags 0x%02x",
                  image + 1, h.x_min, h.y_min, h.x_max - h.x_min + 1, h.y_max - h.y_min + 1, h.channel_count, h.flags,
                  m.xpos, m.ypos, m.width, m.height, m.ncolors, m.flags);
    if (h.comments != m.comments)
        fuzz_fail("image %zu: %zu comments, the model reads %zu", image + 1, h.comments.size(), m.comments.size());
}

// The raster, sample by sample. No coverage feedback from the harness's
// own loop.
__attribute__((no_sanitize("coverage"))) void check_samples(const std::vector<std::uint8_t>& pixels, int depth,
                                                            const rle_model_image& m, std::size_t image) {
    if (depth != m.depth)
        fuzz_fail("image %zu: %d samples a pixel, the model %d", image + 1, depth, m.depth);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != m.samples[i])
            fuzz_fail("image %zu, pixel %zu, sample %zu: %u, the model reads %u", image + 1,
                      i / static_cast<std::size_t>(depth), i % static_cast<std::size_t>(depth), pixels[i],
                      m.samples[i]);
}

} // namespace

void check_reader_against_model(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return;
    const rle_model_stream model = rle_model_parse(data, size, pixel_budget);
    std::vector<std::uint8_t> copy;
    FILE* f = open_input_copy(data, size, copy);

    rle_hdr h = *rle_hdr_init(nullptr);
    h.in_file = f;
    h.file_name = "input";
    std::size_t image = 0;
    bool faulted = false, capped = false;
    std::vector<std::uint8_t> pixels;
    stderr_capture err;
    try {
        while (rle_get_setup(&h)) {
            if (image >= model.images.size())
                fuzz_fail("the reader found image %zu, the model did not", image + 1);
            const rle_model_image& m = model.images[image];
            if (!m.header_ok)
                fuzz_fail("image %zu: the reader accepted a header that the model refuses", image + 1);
            check_header(h, m, image);
            if (m.capped) {
                capped = true;
                break;
            }
            const int depth = rle_out_colours(&h) + (h.alpha ? 1 : 0);
            const std::size_t plane = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
            pixels.assign(plane * static_cast<std::size_t>(depth), 0);
            rle_getraster(&h, pixels.data());
            if (!m.complete)
                fuzz_fail("image %zu: decoded, the model refuses it (%s)", image + 1,
                          model.faults.empty() ? "?" : rle_fault_name(model.faults[0]));
            check_samples(pixels, depth, m, image);
            ++image;
        }
    } catch (const fuzz_exit& e) {
        faulted = true;
        if (e.status != 1)
            fuzz_fail("fault with status %d", e.status);
    }
    const std::string message = err.finish();
    rle_close_r(f);

    if (!faulted) {
        if (!message.empty())
            fuzz_fail("unexpected output on standard error: %s", message.c_str());
        if (!model.faults.empty() && !capped)
            fuzz_fail("the model finds a fault (%s) in image %zu that the reader accepts",
                      rle_fault_name(model.faults[0]), model.images.size());
        if (!capped && image != model.images.size())
            fuzz_fail("the reader read %zu images, the model %zu", image, model.images.size());
        return;
    }
    if (model.faults.empty())
        fuzz_fail("the reader faulted where the model finds none: %s", message.c_str());
    const fault_seen seen = classify(message, "rleconv: input: ");
    if (static_cast<std::size_t>(seen.image) != model.images.size() || image + 1 != model.images.size())
        fuzz_fail("the reader faulted in image %d after %zu whole ones; the model in image %zu: %s", seen.image, image,
                  model.images.size(), message.c_str());
    bool allowed = false;
    for (rle_fault f : model.faults)
        allowed = allowed || f == seen.kind;
    if (!allowed)
        fuzz_fail("the reader says %s, the model %s (of %zu): %s", rle_fault_name(seen.kind),
                  rle_fault_name(model.faults[0]), model.faults.size(), message.c_str());
    // Faults of the header's fields and of the map name no byte; the rest
    // name the one the model names.
    const bool names_byte = seen.kind != rle_fault::bad_size && seen.kind != rle_fault::bad_pixelbits &&
                            seen.kind != rle_fault::bad_colours && seen.kind != rle_fault::bad_cmaplen &&
                            seen.kind != rle_fault::bad_ncmap && seen.kind != rle_fault::outside_map;
    if (names_byte ? seen.offset < model.offset_low || seen.offset > model.offset_high : seen.offset != -1)
        fuzz_fail("the message names byte %lld, the model %lld to %lld: %s", seen.offset, model.offset_low,
                  model.offset_high, message.c_str());
}
