/* Writes an RLE file from an image held in memory: 64 x 48 pixels of red,
 * green and blue ramps under an alpha disc, with two comments and a stored
 * background, through rleconv's RLE writer.
 *
 *     write_rle out.rle */
#include <rleconv/rle.h>

#include <stdio.h>

enum { width = 64, height = 48 };

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: write_rle out.rle\n", stderr);
        return 2;
    }
    /* The picture, top row first, four samples a pixel. */
    static unsigned char pixels[height][width][4];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2;
            pixels[y][x][0] = (unsigned char)(x * 4);
            pixels[y][x][1] = (unsigned char)(y * 5);
            pixels[y][x][2] = (unsigned char)(x < width / 2 ? 200 : 40);
            pixels[y][x][3] = dx * dx + dy * dy < 20 * 20 ? 255 : 0;
        }

    FILE* out = fopen(argv[1], "wb");
    rlc_rle_writer* writer = rlc_rle_writer_new();
    if (!out || !writer) {
        perror(argv[1]);
        return 1;
    }
    static const char* const comments[] = {"made=write_rle", "picture=ramps under a disc"};
    rlc_rle_image image = {0};
    image.width = width;
    image.height = height;
    image.colours = 3;
    image.alpha = 1;
    image.background = 1;
    image.background_values[0] = 10;
    image.background_values[1] = 20;
    image.background_values[2] = 30;
    image.comment_count = 2;
    image.comments = comments;
    rlc_status status = rlc_rle_writer_set_file(writer, out, argv[1]);
    if (status == RLC_OK)
        status = rlc_rle_writer_begin(writer, &image);
    /* RLE holds the bottom row first. */
    for (int y = height - 1; y >= 0 && status == RLC_OK; --y)
        status = rlc_rle_writer_write_row_interleaved(writer, &pixels[y][0][0]);
    if (status == RLC_OK)
        status = rlc_rle_writer_end(writer);
    if (status != RLC_OK)
        fprintf(stderr, "write_rle: %s\n", rlc_rle_writer_message(writer));
    rlc_rle_writer_free(writer);
    if (fclose(out) != 0 && status == RLC_OK) {
        perror(argv[1]);
        return 1;
    }
    return status == RLC_OK ? 0 : 1;
}
