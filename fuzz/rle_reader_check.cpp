// The reader held against the model: see rle_reader_check.h.
#include "rle_reader_check.h"

#include "fuzz_support.h"
#include "rle_model.h"
#include "rleconv/rle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Harness policy, not the reader's: larger images are checked up to their
// header only, so that the fuzzer spends its time on the layout.
constexpr long long pixel_budget = 1 << 16;

// The reader's report reduced to what can be held against the model's stop: one kind and at most
// one offset.
struct fault_seen {
    rle_fault kind;
    long long offset = -1; // the byte the text names, if any
};

// The kind of fault a text tells, from its fixed wording.
fault_seen classify(const std::string& text) {
    fault_seen seen;
    struct wording {
        const char* start;
        rle_fault kind;
    };
    // Matched at the start of the text only. Width and height share a kind, since the model has a
    // single fault for a bad size.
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
    // Guards kind, which has no initial value: it is set together with this flag and nowhere else.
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
    // Tried only when no opening matched; the first phrase found wins, because known then shuts
    // out the later ones.
    for (const phrase& p : phrases)
        if (!known && text.find(p.inside) != std::string::npos) {
            seen.kind = p.kind;
            known = true;
        }
    if (!known)
        fuzz_fail("a fault of no known kind: \"%s\"", text.c_str());
    // The searched text is 9 characters long, so the number starts 9 further on: " at byte 42"
    // gives 42. Without it the offset stays -1, which the caller takes as naming no byte.
    const std::size_t at = text.find(" at byte ");
    if (at != std::string::npos)
        seen.offset = std::atoll(text.c_str() + at + 9);
    return seen;
}

struct reader_free {
    void operator()(rlc_rle_reader* r) const { rlc_rle_reader_free(r); }
};
using reader_ptr = std::unique_ptr<rlc_rle_reader, reader_free>;

// Hands the source to the reader through whichever of the three setters suits its kind, so the
// callers need not know how the bytes arrive.
reader_ptr new_reader(const fuzz_source& source) {
    reader_ptr r(rlc_rle_reader_new());
    if (!r ||
        source.give_to(r.get(), rlc_rle_reader_set_file, rlc_rle_reader_set_fd, rlc_rle_reader_set_memory) != RLC_OK)
        fuzz_fail("no reader over the input");
    return r;
}

// Folds a draw into 0 up to the machine's own level, both included: with level 2, a draw of 5
// gives 5 % 3 = 2. A level the machine lacks is thus not asked for.
rlc_vector_level level_of(std::uint64_t d) {
    return static_cast<rlc_vector_level>(d % (static_cast<unsigned>(rlc_machine_vector_level()) + 1));
}

// Compares everything known before the pixels are read. It must run while the reader is still at
// this image, because comments and colour map are asked of the reader and not found in h.
void check_header(rlc_rle_reader* r, const rlc_rle_image& h, const rle_model_image& m, std::size_t image) {
    if (!m.header_ok)
        fuzz_fail("image %zu: the reader accepted a header that the model refuses", image + 1);
    // Derives the reader's background code from the flags: 0 when no values are stored, 2 when
    // they are and flag 0x01 is set, 1 when they are and it is clear.
    const int background = m.background.empty() ? 0 : m.flags & 0x01 ? 2 : 1;
    bool same_background = true;
    // Only stored channels are compared; without a background the loop does not run and nothing is
    // asked of background_values.
    for (std::size_t c = 0; c < m.background.size(); ++c)
        same_background = same_background && h.background_values[c] == m.background[c];
    if (h.xpos != m.xpos || h.ypos != m.ypos || h.width != m.width || h.height != m.height || h.colours != m.ncolors ||
        (h.alpha != 0) != m.alpha || h.flags != m.flags || h.ncmap != m.ncmap || h.cmaplen != m.cmaplen ||
        h.background != background || !same_background || h.image != static_cast<int>(image) + 1)
        fuzz_fail("image %zu: header %d,%d %dx%d, %d colours, flags 0x%02x (image %d); the model reads %d,%d %dx%d, "
                  "%d colours, flags 0x%02x",
                  image + 1, h.xpos, h.ypos, h.width, h.height, h.colours, h.flags, h.image, m.xpos, m.ypos, m.width,
                  m.height, m.ncolors, m.flags);
    if (h.comment_count != m.comments.size())
        fuzz_fail("image %zu: %zu comments, the model reads %zu", image + 1, h.comment_count, m.comments.size());
    // Runs one index past the last comment on purpose: there the reader must return length 0 and
    // leave a null text. Every real comment must also have a NUL right after its last character.
    for (std::size_t k = 0; k <= m.comments.size(); ++k) {
        const char* text = nullptr;
        const std::size_t n = rlc_rle_reader_comment(r, k, &text);
        if (k == m.comments.size() ? n != 0 || text
                                   : !text || n != m.comments[k].size() || text[n] != '\0' ||
                                         std::memcmp(text, m.comments[k].data(), n) != 0)
            fuzz_fail("image %zu: comment %zu differs from the model's", image + 1, k);
    }
    const unsigned short* map = rlc_rle_reader_colour_map(r);
    // A null map is right exactly when the model has no words; otherwise all of them are compared,
    // at two bytes each.
    if ((map == nullptr) != m.colour_map.empty() ||
        (map && std::memcmp(map, m.colour_map.data(), 2 * m.colour_map.size()) != 0))
        fuzz_fail("image %zu: the colour map differs from the model's", image + 1);
    const int colours = rlc_rle_reader_output_colours(r);
    // Three maps turn even a grey image into colour, so ncmap is looked at before the stored
    // colour count.
    if (colours != (m.ncmap == 3 ? 3 : m.ncolors))
        fuzz_fail("image %zu: %d output colours", image + 1, colours);
}

// The raster, sample by sample. No coverage feedback from the harness's
// own loop.
__attribute__((no_sanitize("coverage"))) void check_samples(const std::vector<std::uint8_t>& pixels, int depth,
                                                            const rle_model_image& m, std::size_t image) {
    // Has to come first: pixels was sized with the reader's depth, and the loop below indexes the
    // model's samples by the same count.
    if (depth != m.depth)
        fuzz_fail("image %zu: %d samples a pixel, the model %d", image + 1, depth, m.depth);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != m.samples[i])
            fuzz_fail("image %zu, pixel %zu, sample %zu: %u, the model reads %u", image + 1,
                      i / static_cast<std::size_t>(depth), i % static_cast<std::size_t>(depth), pixels[i],
                      m.samples[i]);
}

// How a reading of the stream ended.
struct pass {
    // Also the index of the image the reading stopped at: 2 means that images 0 and 1 were read
    // and the end, fault or cap came at the third.
    std::size_t image = 0; // images read whole
    // At most one is set; with both false the reading reached the end of the input.
    bool faulted = false, capped = false;
    rlc_status status = RLC_OK;
    // Grows by one for each image read whole, so its size equals image.
    std::vector<std::vector<std::uint8_t>> native; // the first pass's pixels, image by image
};

// The first pass: every image in the native format, top row first, rows
// packed, in memory that holds no zeros, against the model.
pass read_native(rlc_rle_reader* r, const rle_model_stream& model, std::uint64_t hash) {
    pass p;
    // Leaves only by a return, and image goes up only after a complete image has been checked and
    // stored.
    for (;; ++p.image) {
        // The level may differ from image to image. These draws start at 32, those of the second
        // pass at 64 and 96, so the two passes choose separately for the first images.
        rlc_rle_reader_set_vector_level(r, level_of(draw(hash, 32 + p.image)));
        rlc_rle_image h{};
        p.status = rlc_rle_reader_next(r, &h);
        if (p.status == RLC_END)
            return p;
        // The model lists a faulty image as well, so a fault in a header still has an entry here;
        // a missing entry means the reader went on where the model saw the end.
        if (p.image >= model.images.size())
            fuzz_fail("the reader found image %zu (status %d), the model did not", p.image + 1, p.status);
        if (p.status != RLC_OK) {
            p.faulted = true;
            return p;
        }
        const rle_model_image& m = model.images[p.image];
        check_header(r, h, m, p.image);
        // The model did not decode this image, so there are no samples to compare and the pass
        // ends after its header.
        if (m.capped) {
            p.capped = true;
            return p;
        }
        const int depth = rlc_rle_reader_output_colours(r) + (h.alpha ? 1 : 0);
        const std::size_t plane = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
        // The fill makes a sample the reader forgot to write show up as a difference wherever the
        // model expects another value, a zero background among them.
        std::vector<std::uint8_t> pixels(plane * static_cast<std::size_t>(depth), 0xa5);
        p.status = rlc_rle_reader_read_image(r, pixels.data(), 0, RLC_PIXELS_NATIVE, 0);
        if (p.status != RLC_OK) {
            p.faulted = true;
            return p;
        }
        // Both a fault in the instructions and a value outside the map leave complete false, so
        // this catches a reader that lets either pass.
        if (!m.complete)
            fuzz_fail("image %zu: decoded, the model refuses it (%s)", p.image + 1,
                      model.faults.empty() ? "?" : rle_fault_name(model.faults[0]));
        check_samples(pixels, depth, m, p.image);
        p.native.push_back(std::move(pixels));
    }
}

// How the second pass asks for an image's pixels.
struct request {
    rlc_pixel_format format;
    std::size_t pad; // bytes after each row; the stride is 0 (packed) when there are none and `packed`
    bool packed;
    unsigned flags;
};

// Cuts one draw into fields: the remainder by 5 gives the format, bit 3 whether to pad, the bits
// from 4 up the padding, bit 8 packed, bits 9 and 10 the flags. For example 56 gives format 56 % 5
// = 1, grey, and a padding of 56 >> 4 = 3 bytes.
request draw_request(std::uint64_t d) {
    static const rlc_pixel_format formats[] = {RLC_PIXELS_NATIVE, RLC_PIXELS_GREY, RLC_PIXELS_GREY_ALPHA,
                                               RLC_PIXELS_RGB, RLC_PIXELS_RGBA};
    request q;
    q.format = formats[d % 5];
    // The padding is 0 to 12 bytes, so it can be 0 even when bit 3 asks for some.
    q.pad = d >> 3 & 1 ? (d >> 4) % 13 : 0;
    q.packed = d >> 8 & 1;
    q.flags = static_cast<unsigned>(d >> 9 & 3);
    return q;
}

int channels_of(rlc_pixel_format format, int native) {
    // Relies on every format but the native one having its channel count as its enum value; a
    // format added without that property would give wrong strides.
    return format == RLC_PIXELS_NATIVE ? native : static_cast<int>(format);
}

// Pixel (x, y from the top) of the native raster in `format`.
__attribute__((no_sanitize("coverage"))) void converted(const std::uint8_t* px, int colours, bool alpha,
                                                        rlc_pixel_format format, std::uint8_t* out) {
    // Alpha follows the colours in a native pixel; an image without it counts as opaque.
    const std::uint8_t a = alpha ? px[colours] : 255;
    switch (format) {
    case RLC_PIXELS_NATIVE:
        std::memcpy(out, px, static_cast<std::size_t>(colours + (alpha ? 1 : 0)));
        return;
    case RLC_PIXELS_GREY:
        // One sample is enough, as read_requests changes a grey request on a colour image to a
        // colour one before the pixels are compared.
        out[0] = px[0];
        return;
    case RLC_PIXELS_GREY_ALPHA:
        out[0] = px[0];
        out[1] = a;
        return;
    case RLC_PIXELS_RGB:
    case RLC_PIXELS_RGBA:
        // A grey pixel is repeated in all three channels, a colour pixel is copied in order.
        for (int c = 0; c < 3; ++c)
            out[c] = px[colours == 1 ? 0 : c];
        if (format == RLC_PIXELS_RGBA)
            out[3] = a;
        return;
    }
}

// The second pass's pixels against the first's, and the padding after each
// row as it was.
__attribute__((no_sanitize("coverage"))) void check_request(const std::vector<std::uint8_t>& got, std::size_t stride,
                                                            const request& q, const std::vector<std::uint8_t>& native,
                                                            const rlc_rle_image& h, int colours, std::uint8_t fill,
                                                            std::size_t image) {
    const int depth = colours + (h.alpha ? 1 : 0);
    const auto k = static_cast<std::size_t>(channels_of(q.format, depth));
    const auto w = static_cast<std::size_t>(h.width);
    // Large enough for each format: the widest are RGBA and native colour with alpha, at four
    // samples.
    std::uint8_t want[4];
    for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y) {
        // y counts from the top of the picture, row is the place in memory: with height 5 and the
        // bottom row first, y = 0 is found in row 4.
        const std::size_t row = q.flags & RLC_READ_BOTTOM_FIRST ? static_cast<std::size_t>(h.height) - 1 - y : y;
        const std::uint8_t* out = got.data() + row * stride;
        for (std::size_t x = 0; x < w; ++x) {
            converted(native.data() + (y * w + x) * static_cast<std::size_t>(depth), colours, h.alpha != 0, q.format,
                      want);
            if (std::memcmp(out + x * k, want, k) != 0)
                fuzz_fail("image %zu (format %d, stride %zu, flags %u): pixel %zu of row %zu from the top differs "
                          "from the native one",
                          image + 1, q.format, stride, q.flags, x, y);
        }
        // The stride here is the real distance between rows, even when the reader was given 0, so
        // a packed row has no bytes to look at.
        for (std::size_t i = w * k; i < stride; ++i)
            if (out[i] != fill)
                fuzz_fail("image %zu (format %d, stride %zu): byte %zu of row %zu written, past its pixels", image + 1,
                          q.format, stride, i, row);
    }
}

// The second reading must end where the first did, as the first did.
void check_same_end(const pass& first, const rlc_rle_reader* first_reader, const rlc_rle_reader* r, rlc_status status,
                    std::size_t image) {
    const rlc_fault a = rlc_rle_reader_fault(first_reader), b = rlc_rle_reader_fault(r);
    // The first reading may have used another kind of source, so the fault's parts are compared
    // and not the whole message. A capped first pass had accepted the header, so ending at that
    // point is a difference as well.
    if (image != first.image || first.capped || status != first.status || a.status != b.status || a.image != b.image ||
        a.offset != b.offset || std::strcmp(a.text, b.text) != 0)
        fuzz_fail("image %zu: the second reading ends with \"%s\" (%d), the first in image %zu with \"%s\" (%d)",
                  image + 1, rlc_rle_reader_message(r), status, first.image + 1, rlc_rle_reader_message(first_reader),
                  first.status);
}

// The second pass: formats, strides and flags drawn for each image, its
// pixels held against the first pass's, and its end the same.
void read_requests(const std::uint8_t* data, std::size_t size, const pass& first, const rlc_rle_reader* first_reader,
                   std::uint64_t hash) {
    // Declared before the reader and so destroyed after it; the bytes outlive their use.
    const fuzz_source source(data, size, source_kind::memory);
    reader_ptr r = new_reader(source);
    for (std::size_t image = 0;; ++image) {
        rlc_rle_reader_set_vector_level(r.get(), level_of(draw(hash, 64 + image)));
        rlc_rle_image h{};
        rlc_status status = rlc_rle_reader_next(r.get(), &h);
        // Covers the plain end, a status that the first pass also recorded, as well as a fault
        // found before the pixels.
        if (status != RLC_OK)
            return check_same_end(first, first_reader, r.get(), status, image);
        if (image == first.image && first.capped)
            return;
        request q = draw_request(draw(hash, 96 + image));
        const int colours = rlc_rle_reader_output_colours(r.get());
        // Set inside read(), which captures by reference, so a second call with another format
        // recomputes both before check_request uses them.
        std::size_t stride;
        std::uint8_t fill;
        std::vector<std::uint8_t> pixels;
        auto read = [&] {
            const int k = channels_of(q.format, colours + (h.alpha ? 1 : 0));
            stride = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(k) + q.pad;
            // The zeroed flag goes with memory that is all 0; without it, a nonzero fill exposes
            // pixels left unwritten. The same value later tells whether the padding was touched.
            fill = q.flags & RLC_READ_ZEROED ? 0 : 0x5a;
            pixels.assign(stride * static_cast<std::size_t>(h.height), fill);
            // Stride 0 is passed only when there is no padding and packed was drawn; otherwise the
            // row size is spelled out, so both ways of asking for packed rows are tried.
            return rlc_rle_reader_read_image(r.get(), pixels.data(), q.pad == 0 && q.packed ? 0 : stride, q.format,
                                             q.flags);
        };
        status = read();
        if ((q.format == RLC_PIXELS_GREY || q.format == RLC_PIXELS_GREY_ALPHA) && colours != 1) {
            // A colour image read as grey: refused, with its message, and
            // the reader goes on: the same image is then read in colour.
            check_fault(rlc_rle_reader_message(r.get()), rlc_rle_reader_fault(r.get()), status, "input",
                        static_cast<int>(image) + 1);
            if (status != RLC_ERR_ARGUMENT)
                fuzz_fail("image %zu: a colour image read as grey: status %d", image + 1, status);
            // Keeps the choice of alpha: grey becomes RGB, grey with alpha becomes RGBA.
            q.format = q.format == RLC_PIXELS_GREY ? RLC_PIXELS_RGB : RLC_PIXELS_RGBA;
            status = read();
        }
        // Tested after the grey retry, because the refusal of the format would otherwise be
        // compared with the fault the first pass met.
        if (image == first.image)
            return check_same_end(first, first_reader, r.get(), status, image); // the first faulted in these pixels
        if (status != RLC_OK)
            fuzz_fail("image %zu: read whole once, refused with format %d, stride %zu, flags %u: %s", image + 1,
                      q.format, stride, q.flags, rlc_rle_reader_message(r.get()));
        // The index is in range: images past the first pass's last whole one have returned above.
        check_request(pixels, stride, q, first.native[image], h, colours, fill, image);
    }
}

} // namespace

void check_reader_against_model(const std::uint8_t* data, std::size_t size) {
    // An input cut down to nothing is dropped before a reader is made.
    if (size == 0)
        return;
    const std::uint64_t hash = input_hash(data, size);
    const rle_model_stream model = rle_model_parse(data, size, pixel_budget);
    // Only three of the sixteen entries are written out; the other thirteen take the enum's zero
    // value, which is therefore drawn most often.
    static const source_kind kinds[16] = {source_kind::stream, source_kind::descriptor, source_kind::pipe};
    const fuzz_source source(data, size, kinds[draw(hash, 2) % 16], draw_piece(draw(hash, 3), size));
    reader_ptr r = new_reader(source);

    // Set up before the first read and finished after both passes, so output from either one is
    // caught.
    stderr_capture err;
    const pass first = read_native(r.get(), model, hash);
    // Half of the draws run the second pass. It uses a reader of its own, so r still stands at the
    // first pass's end for the checks below.
    if (draw(hash, 0) % 2 == 0)
        read_requests(data, size, first, r.get(), hash);
    const std::string printed = err.finish();
    if (!printed.empty())
        fuzz_fail("the reader wrote to standard error: %s", printed.c_str());

    if (!first.faulted) {
        if (!model.faults.empty() && !first.capped)
            fuzz_fail("the model finds a fault (%s) in image %zu that the reader accepts",
                      rle_fault_name(model.faults[0]), model.images.size());
        if (first.capped)
            return;
        // Compared only after a full reading; a capped one has returned, its last image not being
        // counted as whole.
        if (first.image != model.images.size())
            fuzz_fail("the reader read %zu images, the model %zu", first.image, model.images.size());
        rlc_rle_image h{};
        // Asking again after the end must give the end again, not an error or another image.
        if (rlc_rle_reader_next(r.get(), &h) != RLC_END)
            fuzz_fail("the end of the input not kept");
        return;
    }
    const char* message = rlc_rle_reader_message(r.get());
    if (model.faults.empty())
        fuzz_fail("the reader faulted where the model finds none: %s", message);
    const rlc_fault f = rlc_rle_reader_fault(r.get());
    // The model stops in its last image, so the number of whole images before the fault must be
    // one less than its list.
    if (first.image + 1 != model.images.size())
        fuzz_fail("the reader faulted in image %d after %zu whole ones; the model in image %zu: %s", f.image,
                  first.image, model.images.size(), message);
    check_fault(message, f, first.status, "input", static_cast<int>(model.images.size()));
    const fault_seen seen = classify(f.text);
    bool allowed = false;
    // Any of the model's faults will do. A value outside the map in a finished row, for instance,
    // may be told in place of a later bad opcode.
    for (rle_fault k : model.faults)
        allowed = allowed || k == seen.kind;
    if (!allowed)
        fuzz_fail("the reader says %s, the model %s (of %zu): %s", rle_fault_name(seen.kind),
                  rle_fault_name(model.faults[0]), model.faults.size(), message);
    // Depends on the enum's order: the kinds from eof_header to eof_before_end must stay together,
    // with no other kind among them.
    const bool truncated = seen.kind >= rle_fault::eof_header && seen.kind <= rle_fault::eof_before_end;
    if (f.status != (truncated ? RLC_ERR_TRUNCATED : RLC_ERR_FORMAT))
        fuzz_fail("status %d for %s: %s", f.status, rle_fault_name(seen.kind), message);
    // Faults of the header's fields and of the map name no byte; the rest
    // name the one the model names, in the text and in the fault's parts.
    const bool names_byte = seen.kind != rle_fault::bad_size && seen.kind != rle_fault::bad_pixelbits &&
                            seen.kind != rle_fault::bad_colours && seen.kind != rle_fault::bad_cmaplen &&
                            seen.kind != rle_fault::bad_ncmap && seen.kind != rle_fault::outside_map;
    // A span is wider than one byte only for a colour map cut short, where any offset from the
    // map's start to the end of the input is accepted.
    if (names_byte ? seen.offset < model.offset_low || seen.offset > model.offset_high : seen.offset != -1)
        fuzz_fail("the message names byte %lld, the model %lld to %lld: %s", seen.offset, model.offset_low,
                  model.offset_high, message);
    if (f.offset != seen.offset)
        fuzz_fail("the fault lies at byte %lld, its text names %lld: %s", f.offset, seen.offset, message);
    // The fault is kept.
    rlc_rle_image h{};
    // A reader that has faulted must answer the next call with the same status rather than carry
    // on with the bytes that follow.
    if (rlc_rle_reader_next(r.get(), &h) != f.status)
        fuzz_fail("a fault not kept: %s", message);
}
