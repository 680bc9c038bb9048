/* Reads every image of an RLE file and writes it as PAM on standard output,
 * RGB_ALPHA for a colour image and GRAYSCALE_ALPHA for a grey one (alpha 255
 * where the image has none), through rleconv's RLE reader and PNM writer.
 *
 *     rle_to_pam [file.rle] > out.pam */
#include <rleconv/rleconv.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "standard input";
    FILE* in = argc > 1 ? fopen(argv[1], "rb") : stdin;
    if (!in) {
        perror(name);
        return 1;
    }
    rlc_rle_reader* reader = rlc_rle_reader_new();
    rlc_pnm_writer* writer = rlc_pnm_writer_new();
    if (!reader || !writer || rlc_rle_reader_set_file(reader, in, name) != RLC_OK ||
        rlc_pnm_writer_set_file(writer, stdout, "standard output") != RLC_OK) {
        fprintf(stderr, "rle_to_pam: %s\n", rlc_strerror(RLC_ERR_NO_MEMORY));
        return 1;
    }
    rlc_rle_image image;
    rlc_status status;
    while ((status = rlc_rle_reader_next(reader, &image)) == RLC_OK) {
        const int grey = rlc_rle_reader_output_colours(reader) == 1;
        const rlc_pnm_image out = {image.width, image.height, grey ? 2 : 4};
        unsigned char* pixels = malloc((size_t)out.width * (size_t)out.height * (size_t)out.channels);
        if (!pixels) {
            fprintf(stderr, "rle_to_pam: %s\n", rlc_strerror(RLC_ERR_NO_MEMORY));
            return 1;
        }
        status = rlc_rle_reader_read_image(reader, pixels, 0, grey ? RLC_PIXELS_GREY_ALPHA : RLC_PIXELS_RGBA, 0);
        if (status == RLC_OK)
            status = rlc_pnm_writer_begin(writer, &out);
        if (status == RLC_OK)
            status = rlc_pnm_writer_write_rows(writer, pixels, (size_t)out.height);
        if (status == RLC_OK)
            status = rlc_pnm_writer_end(writer);
        free(pixels);
        if (status != RLC_OK)
            break;
    }
    if (status < 0) {
        const char* message = rlc_rle_reader_message(reader);
        fprintf(stderr, "rle_to_pam: %s\n", *message ? message : rlc_pnm_writer_message(writer));
    }
    rlc_pnm_writer_free(writer);
    rlc_rle_reader_free(reader);
    if (in != stdin)
        fclose(in);
    return status < 0 ? 1 : 0;
}
