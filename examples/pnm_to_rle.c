/* Converts a PNM or PAM stream to RLE, image by image, through rleconv's PNM
 * reader and RLE writer: each image is read whole, as RLE stores it (one
 * plane a channel, alpha last), and written bottom row first in the fewest
 * bytes the format allows.
 *
 *     pnm_to_rle < in.ppm > out.rle */
#include <rleconv/rleconv.h>

#include <stdio.h>
#include <stdlib.h>

static int fail(const char* message) {
    fprintf(stderr, "pnm_to_rle: %s\n", message);
    return 1;
}

int main(void) {
    rlc_pnm_reader* reader = rlc_pnm_reader_new();
    rlc_rle_writer* writer = rlc_rle_writer_new();
    if (!reader || !writer)
        return fail(rlc_strerror(RLC_ERR_NO_MEMORY));
    const rlc_pnm_layout layout = {RLC_SAMPLES_STORED, 1, 0};
    if (rlc_pnm_reader_set_file(reader, stdin, "standard input") != RLC_OK ||
        rlc_pnm_reader_set_layout(reader, &layout) != RLC_OK ||
        rlc_rle_writer_set_file(writer, stdout, "standard output") != RLC_OK)
        return fail(rlc_strerror(RLC_ERR_NO_MEMORY));
    rlc_pnm_info info;
    rlc_status status;
    while ((status = rlc_pnm_reader_next(reader, &info)) == RLC_OK) {
        /* A regular file too short for its header is refused before the
           image's memory is asked for. */
        if ((status = rlc_pnm_reader_check_raster(reader)) != RLC_OK)
            break;
        const int channels = rlc_pnm_reader_channels(reader);
        const size_t plane = (size_t)info.width * (size_t)info.height;
        unsigned char* image = malloc(plane * (size_t)channels);
        if (!image)
            return fail(rlc_strerror(RLC_ERR_NO_MEMORY));
        /* Row y of channel c at image + c * plane + y * width. */
        for (int y = 0; y < info.height && status == RLC_OK; ++y) {
            void* rows[4];
            for (int c = 0; c < channels; ++c)
                rows[c] = image + (size_t)c * plane + (size_t)y * (size_t)info.width;
            status = rlc_pnm_reader_read_row(reader, rows);
        }
        rlc_rle_image out = {0};
        out.width = info.width;
        out.height = info.height;
        out.colours = info.colours;
        out.alpha = info.alpha;
        if (status == RLC_OK)
            status = rlc_rle_writer_begin(writer, &out);
        for (int y = info.height - 1; y >= 0 && status == RLC_OK; --y) {
            const unsigned char* planes[4];
            for (int c = 0; c < channels; ++c)
                planes[c] = image + (size_t)c * plane + (size_t)y * (size_t)info.width;
            status = rlc_rle_writer_write_row(writer, planes);
        }
        if (status == RLC_OK)
            status = rlc_rle_writer_end(writer);
        free(image);
        if (status != RLC_OK)
            break;
    }
    int result = 0;
    if (status < 0) {
        const char* message = rlc_pnm_reader_message(reader);
        result = fail(*message ? message : rlc_rle_writer_message(writer));
    }
    rlc_rle_writer_free(writer);
    rlc_pnm_reader_free(reader);
    return result;
}
