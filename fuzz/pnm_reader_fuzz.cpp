// Fuzz target: the PNM reader alone. Any bytes go in; the reader must either
// deliver every image exactly as an independent model of the grammar reads
// it, or stop with one clean message at exactly the image, header or row
// where the model finds the fault. The sanitizers catch any read past a
// buffer, and the model catches a reader that accepts too much or too little.
// PAM rows are read as pixels (colour samples) in odd images of a stream and
// as the file's bytes (alpha included) in even ones.
#include "fuzz_support.h"
#include "pnm.h"
#include "pnm_model.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Harness policy, not the reader's: larger images are checked up to their
// header only, so that the fuzzer spends its time on parsing.
constexpr long long pixel_budget = 1 << 20;

bool same(const pnm_pixel& a, const pnm_pixel& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A PAM row read as the file's bytes, checked sample by sample.
void check_raw_row(const std::vector<std::uint8_t>& buf, const model_image& m, int k, std::size_t image) {
    const int bytes = m.maxval > 255 ? 2 : 1;
    for (int j = 0; j < m.cols; ++j) {
        const pnm_pixel& px = m.pixels[static_cast<std::size_t>(k) * m.cols + j];
        const std::uint32_t colours[3] = {px.r, px.g, px.b};
        for (int c = 0; c < m.depth; ++c) {
            const std::size_t at = (static_cast<std::size_t>(j) * m.depth + c) * bytes;
            const std::uint32_t got = bytes == 2 ? (buf[at] << 8 | buf[at + 1]) : buf[at];
            const std::uint32_t want = c == m.colours ? m.alpha_samples[static_cast<std::size_t>(k) * m.cols + j]
                                                      : colours[m.colours == 3 ? c : 0];
            if (got != want)
                fuzz_fail("image %zu row %d col %d sample %d: %u, the model reads %u", image + 1, k + 1, j, c, got,
                          want);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_throwing_exit_handlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const model_stream model = model_parse(data, size, pixel_budget);
    std::vector<std::uint8_t> copy;
    FILE* f = open_input_copy(data, size, copy);

    std::size_t image = 0;
    bool faulted = false, header_read = false;
    int rows_read = 0;
    std::vector<pnm_pixel> row;
    std::vector<std::uint8_t> raw;
    stderr_capture err;
    try {
        while (pnm_nextimage(f)) {
            if (image >= model.images.size())
                fuzz_fail("the reader found image %zu, the model did not", image + 1);
            const model_image& m = model.images[image];
            header_read = false;
            rows_read = 0;
            int cols = 0, rows = 0, maxval = 0, format = 0;
            pnm_readpnminit(f, &cols, &rows, &maxval, &format);
            header_read = true;
            if (!m.header_ok)
                fuzz_fail("image %zu: the reader accepted a header that the model refuses", image + 1);
            if (cols != m.cols || rows != m.rows || maxval != m.maxval || format != m.format)
                fuzz_fail("image %zu: header %x %dx%d/%d, the model reads %x %dx%d/%d", image + 1, format, cols, rows,
                          maxval, m.format, m.cols, m.rows, m.maxval);
            const pam_tuple t = pnm_pamtuple(f);
            if (t.type != m.type || t.depth != m.depth || t.colours != m.colours || t.alpha != m.alpha ||
                t.black_and_white != m.black_and_white)
                fuzz_fail("image %zu: tuple type %s depth %d, the model reads %s depth %d", image + 1, t.type, t.depth,
                          m.type.c_str(), m.depth);
            if (m.capped)
                break;
            const bool raw_rows = format == PAM_FORMAT && image % 2 == 1;
            row.assign(static_cast<std::size_t>(cols), pnm_pixel{7, 7, 7});
            if (raw_rows)
                raw.assign(pnm_rawrowbytes(f), 0x5a);
            for (int k = 0; k < rows; ++k) {
                if (raw_rows)
                    pnm_readrawrow(f, raw.data(), raw.size());
                else
                    pnm_readpnmrow(f, row.data(), cols, maxval, format);
                if (k >= m.rows_ok)
                    fuzz_fail("image %zu row %d: accepted, the model refuses it", image + 1, k + 1);
                if (raw_rows) {
                    check_raw_row(raw, m, k, image);
                    ++rows_read;
                    continue;
                }
                const pnm_pixel* want = m.pixels.data() + static_cast<std::size_t>(k) * cols;
                for (int j = 0; j < cols; ++j)
                    if (!same(row[j], want[j]))
                        fuzz_fail("image %zu row %d col %d: %u %u %u, the model reads %u %u %u", image + 1, k + 1, j,
                                  row[j].r, row[j].g, row[j].b, want[j].r, want[j].g, want[j].b);
                ++rows_read;
            }
            ++image;
        }
    } catch (const fuzz_exit& e) {
        faulted = true;
        if (e.status != 1)
            fuzz_fail("fault with status %d", e.status);
    }
    const std::string message = err.finish();
    pm_close(f);

    if (faulted) {
        if (!model.fault)
            fuzz_fail("the reader faulted where the model finds none: %s", message.c_str());
        const model_image& m = model.images.back();
        if (image + 1 != model.images.size() || header_read != m.header_ok || (header_read && rows_read != m.rows_ok))
            fuzz_fail("the reader faulted in image %zu (header %d, after %d rows); the model in "
                      "image %zu (header %d, after %d rows)",
                      image + 1, header_read, rows_read, model.images.size(), m.header_ok, m.rows_ok);
        check_error_message(message, "rleconv: input: ");
    } else {
        if (model.fault)
            fuzz_fail("the model finds a fault in image %zu that the reader accepts", model.images.size());
        if (!message.empty())
            fuzz_fail("unexpected output on standard error: %s", message.c_str());
        bool capped = !model.images.empty() && model.images.back().capped;
        if (!capped && image != model.images.size())
            fuzz_fail("the reader read %zu images, the model %zu", image, model.images.size());
    }
    return 0;
}
