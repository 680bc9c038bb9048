// Fuzz target: the PNM reader alone. Any bytes go in; the reader must either
// deliver every image exactly as an independent model of the grammar reads
// it, or stop with one clean message at exactly the image, header or row
// where the model finds the fault. The sanitizers catch any read past a
// buffer, and the model catches a reader that accepts too much or too little.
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

bool same(const pnm_pixel& a, const pnm_pixel& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_throwing_exit_handlers();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const model_stream model = model_parse(data, size, pixel_budget);
    std::vector<std::uint8_t> copy(data, data + size);
    FILE* f = fmemopen(copy.data(), size, "rb");
    if (!f)
        fuzz_fail("fmemopen failed");

    std::size_t image = 0;
    bool faulted = false, header_read = false;
    int rows_read = 0;
    std::vector<pnm_pixel> row;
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
                fuzz_fail("image %zu: header %x %dx%d/%d, the model reads %x %dx%d/%d", image + 1,
                          format, cols, rows, maxval, m.format, m.cols, m.rows, m.maxval);
            if (m.capped)
                break;
            row.assign(static_cast<std::size_t>(cols), pnm_pixel{7, 7, 7});
            for (int k = 0; k < rows; ++k) {
                pnm_readpnmrow(f, row.data(), cols, maxval, format);
                if (k >= m.rows_ok)
                    fuzz_fail("image %zu row %d: accepted, the model refuses it", image + 1, k + 1);
                const pnm_pixel* want = m.pixels.data() + static_cast<std::size_t>(k) * cols;
                for (int j = 0; j < cols; ++j)
                    if (!same(row[j], want[j]))
                        fuzz_fail("image %zu row %d col %d: %u %u %u, the model reads %u %u %u",
                                  image + 1, k + 1, j, row[j].r, row[j].g, row[j].b, want[j].r,
                                  want[j].g, want[j].b);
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
        if (image + 1 != model.images.size() || header_read != m.header_ok ||
            (header_read && rows_read != m.rows_ok))
            fuzz_fail("the reader faulted in image %zu (header %d, after %d rows); the model in "
                      "image %zu (header %d, after %d rows)",
                      image + 1, header_read, rows_read, model.images.size(), m.header_ok,
                      m.rows_ok);
        check_error_message(message, "rleconv: input: ");
    } else {
        if (model.fault)
            fuzz_fail("the model finds a fault in image %zu that the reader accepts",
                      model.images.size());
        if (!message.empty())
            fuzz_fail("unexpected output on standard error: %s", message.c_str());
        bool capped = !model.images.empty() && model.images.back().capped;
        if (!capped && image != model.images.size())
            fuzz_fail("the reader read %zu images, the model %zu", image, model.images.size());
    }
    return 0;
}
