/* Every public header of the libraries, as a C program includes them: they
 * must compile as C11 with every warning on, pedantic, warnings as errors. */
#include <rleconv/common.h>
#include <rleconv/encoder.h>
#include <rleconv/pnm.h>
#include <rleconv/rle.h>
#include <rleconv/rleconv.h>

int rlc_headers_compile(void);
int rlc_headers_compile(void) {
    rlc_rle_image image = {0};
    rlc_pnm_layout layout = {RLC_SAMPLES_16, 1, 0};
    rlc_limits limits = {RLC_RLE_MAX_LENGTH, RLC_RLE_MAX_LENGTH, 0};
    return image.width + (int)layout.samples + (int)limits.max_width + RLC_VERSION + RLC_ENCODE_MAX_PIXELS;
}
