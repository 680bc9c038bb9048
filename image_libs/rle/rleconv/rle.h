/* rleconv's RLE reader and writer.
 *
 * The reader takes every image the RLE layout allows, whoever wrote it: any
 * instruction in its short or long form, skipped pixels and rows, a
 * background or none, colour maps, origins anywhere, any comments, several
 * images in one stream. Pixels the data leaves unset take the background
 * value (0 without one; alpha 0). It refuses, with a message naming the
 * byte, anything that would reach outside the image.
 *
 * The writer covers every pixel of every channel with ByteData and RunData,
 * each channel of each row in the fewest bytes the format allows.
 *
 *     rlc_rle_reader* r = rlc_rle_reader_new();
 *     rlc_rle_reader_set_file(r, stdin, "standard input");
 *     rlc_rle_image image;
 *     rlc_status status;
 *     while ((status = rlc_rle_reader_next(r, &image)) == RLC_OK) {
 *         unsigned char* rgba = malloc((size_t)image.width * image.height * 4);
 *         status = rlc_rle_reader_read_image(r, rgba, 0, RLC_PIXELS_RGBA, 0);
 *         ...
 *     } */
#ifndef RLECONV_RLE_H
#define RLECONV_RLE_H

#include "rleconv/common.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The format's limit on width and height. */
#define RLC_RLE_MAX_LENGTH 32767

/* An image as its header describes it: what the reader found, or what the
 * writer is to write. */
typedef struct rlc_rle_image {
    int width, height;                    /* 1 to RLC_RLE_MAX_LENGTH */
    int xpos, ypos;                       /* the lower left corner, -32768 to 32767 */
    int colours;                          /* colour channels, the alpha channel not counted: the reader gives 1 or
                                             3; the writer takes 0 to 255 */
    int alpha;                            /* nonzero: the image has an alpha channel */
    int background;                       /* 0: none stored; 1: stored; 2: stored, and clear first */
    unsigned char background_values[255]; /* the first `colours`, when a background is stored */
    int ncmap, cmaplen;                   /* colour map: channels, and log2 of its entries a channel (the writer
                                             writes none: both 0) */
    int flags;                            /* the flag byte as read (reader only) */
    size_t comment_count;                 /* comments: the reader's through rlc_rle_reader_comment */
    const char* const* comments;          /* the writer's: comment_count strings, "name=value" by custom */
    int image;                            /* the reader's: the image's number in the stream, from 1 */
} rlc_rle_image;

typedef struct rlc_rle_reader rlc_rle_reader;

/* A new reader, owned by the caller (rlc_rle_reader_free); null without
 * memory. */
RLC_API rlc_rle_reader* rlc_rle_reader_new(void);
/* Frees the reader and what it holds; its source is left open. */
RLC_API void rlc_rle_reader_free(rlc_rle_reader* r);

/* The source, as for the PNM reader (rleconv/pnm.h): a descriptor, a stdio
 * stream, or memory read in place; `name` (copied) names it in messages.
 * Once only. */
RLC_API rlc_status rlc_rle_reader_set_fd(rlc_rle_reader* r, int fd, const char* name);
RLC_API rlc_status rlc_rle_reader_set_file(rlc_rle_reader* r, FILE* f, const char* name);
RLC_API rlc_status rlc_rle_reader_set_memory(rlc_rle_reader* r, const void* data, size_t size, const char* name);
/* Settings, between images: limits (width and height may be lowered below
 * the format's) and the vector level. */
RLC_API rlc_status rlc_rle_reader_set_limits(rlc_rle_reader* r, const rlc_limits* limits);
RLC_API rlc_status rlc_rle_reader_set_vector_level(rlc_rle_reader* r, rlc_vector_level level);

/* The next image's header, background, colour map and comments, into
 * `image`: RLC_OK; RLC_END when the input ends where an image could start;
 * a fault otherwise. The pixels of the image before, when read_image did
 * not read them, are read first and checked (a fault among them is the
 * fault), though kept nowhere. */
RLC_API rlc_status rlc_rle_reader_next(rlc_rle_reader* r, rlc_rle_image* image);

/* The colour map of the image read last: ncmap x 2^cmaplen 16-bit entries,
 * channel after channel, left-justified (an 8-bit value in the high byte);
 * null without one. Valid until the next header. */
RLC_API const unsigned short* rlc_rle_reader_colour_map(const rlc_rle_reader* r);
/* Comment k of the image read last (0 to comment_count - 1): its bytes in
 * `*text` (valid until the next header; NUL-terminated, but a comment may
 * hold any other byte) and their number; 0 and null past the last. */
RLC_API size_t rlc_rle_reader_comment(const rlc_rle_reader* r, size_t k, const char** text);
/* The colour channels of the image read last once its map is applied: 3
 * when the map turns grey into colour, else `colours`. */
RLC_API int rlc_rle_reader_output_colours(const rlc_rle_reader* r);

typedef enum rlc_pixel_format {
    RLC_PIXELS_NATIVE = 0, /* the output colours (the map applied), then alpha when the image has it */
    RLC_PIXELS_GREY = 1,   /* a grey image only */
    RLC_PIXELS_GREY_ALPHA = 2,
    RLC_PIXELS_RGB = 3, /* grey repeated in red, green and blue */
    RLC_PIXELS_RGBA = 4 /* alpha 255 for an image without alpha */
} rlc_pixel_format;

/* Flags of rlc_rle_reader_read_image. */
#define RLC_READ_BOTTOM_FIRST 1 /* rows from the bottom up, as RLE holds them; else top row first */
#define RLC_READ_ZEROED                                                                                                \
    2 /* the caller's buffer holds zeros (fresh memory): rows the data never                                           \
         reaches are then written only where they are not 0 */

/* The pixels of the image whose header was read last, up to and including
 * its EndOfImage, into `pixels`: height rows of width pixels, `stride` bytes
 * from one row to the next (0: width x the format's channels), each pixel its
 * samples together, 8 bits each. A colour image read as grey is a fault
 * (RLC_ERR_ARGUMENT), as is a second read of the same image. On a fault the
 * buffer holds what was decoded so far. */
RLC_API rlc_status rlc_rle_reader_read_image(rlc_rle_reader* r, unsigned char* pixels, size_t stride,
                                             rlc_pixel_format format, unsigned flags);

/* The last fault, one line as the PNM reader gives it; "" when none. */
RLC_API const char* rlc_rle_reader_message(const rlc_rle_reader* r);
/* The same in parts (rleconv/common.h): for a fault in the data, the byte
 * offset of the instruction at fault. */
RLC_API rlc_fault rlc_rle_reader_fault(const rlc_rle_reader* r);
/* The name the reader was given, for messages of the caller's own. */
RLC_API const char* rlc_rle_reader_name(const rlc_rle_reader* r);

typedef struct rlc_rle_writer rlc_rle_writer;

/* A new writer, owned by the caller (rlc_rle_writer_free), with its own row
 * encoder; null without memory. */
RLC_API rlc_rle_writer* rlc_rle_writer_new(void);
/* Frees the writer; bytes not yet written out are dropped. */
RLC_API void rlc_rle_writer_free(rlc_rle_writer* w);

/* The sink, as for the PNM writer: a descriptor, a stdio stream, or memory
 * the writer holds (rlc_rle_writer_memory). Once only. */
RLC_API rlc_status rlc_rle_writer_set_fd(rlc_rle_writer* w, int fd, const char* name);
RLC_API rlc_status rlc_rle_writer_set_file(rlc_rle_writer* w, FILE* f, const char* name);
RLC_API rlc_status rlc_rle_writer_set_memory(rlc_rle_writer* w, const char* name);
RLC_API rlc_status rlc_rle_writer_set_limits(rlc_rle_writer* w, const rlc_limits* limits);
RLC_API rlc_status rlc_rle_writer_set_vector_level(rlc_rle_writer* w, rlc_vector_level level);

/* Starts an image (copied): its header waits for the first row, so that an
 * image whose rows never come leaves nothing behind. A width or height out
 * of range, an origin outside 16 bits, more than 254 colour channels, a
 * colour map, or comments of more than 65535 bytes in all are faults. */
RLC_API rlc_status rlc_rle_writer_begin(rlc_rle_writer* w, const rlc_rle_image* image);
/* One row, bottom row first, as RLE holds them: planes[0 .. colours - 1],
 * then the alpha plane at planes[colours] when the image has alpha, width
 * values each; a null plane leaves that channel out of the row. */
RLC_API rlc_status rlc_rle_writer_write_row(rlc_rle_writer* w, const unsigned char* const* planes);
/* The same from one array: each pixel's colours, then alpha. */
RLC_API rlc_status rlc_rle_writer_write_row_interleaved(rlc_rle_writer* w, const unsigned char* pixels);
/* Ends the image (EndOfImage), writes everything out and marks it
 * complete; rows not written are left to the reader's background. */
RLC_API rlc_status rlc_rle_writer_end(rlc_rle_writer* w);

/* The bytes of the images ended so far, as for the PNM writer. */
RLC_API unsigned long long rlc_rle_writer_complete_bytes(const rlc_rle_writer* w);
RLC_API const unsigned char* rlc_rle_writer_memory(const rlc_rle_writer* w, size_t* size);
RLC_API const char* rlc_rle_writer_message(const rlc_rle_writer* w);
RLC_API rlc_fault rlc_rle_writer_fault(const rlc_rle_writer* w);

#ifdef __cplusplus
}
#endif

#endif
