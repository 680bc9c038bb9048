/* rleconv's PNM and PAM reader and writer.
 *
 * The reader takes PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), and PAM
 * (P7), several images back to back in one stream, with blank space and
 * comments before, between and after them; it delivers each image's rows,
 * top row first, as 8-bit or 16-bit samples, one array a channel or
 * interleaved, straight from its input buffer. The writer writes raw PGM and
 * PPM and PAM with 8-bit samples.
 *
 *     rlc_pnm_reader* r = rlc_pnm_reader_new();
 *     rlc_pnm_reader_set_file(r, stdin, "standard input");
 *     rlc_pnm_info info;
 *     rlc_status status;
 *     while ((status = rlc_pnm_reader_next(r, &info)) == RLC_OK) {
 *         void* row = malloc((size_t)info.width * rlc_pnm_reader_channels(r));
 *         for (int y = 0; y < info.height && status == RLC_OK; ++y)
 *             status = rlc_pnm_reader_read_row(r, &row);
 *         free(row);
 *         if (status != RLC_OK)
 *             break;
 *     }
 *     if (status < 0)
 *         fprintf(stderr, "%s\n", rlc_pnm_reader_message(r));
 *     rlc_pnm_reader_free(r); */
#ifndef RLECONV_PNM_H
#define RLECONV_PNM_H

#include "rleconv/common.h"

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Format codes: 'P' in the high byte, the magic digit in the low byte. */
#define RLC_PBM_PLAIN 0x5031
#define RLC_PGM_PLAIN 0x5032
#define RLC_PPM_PLAIN 0x5033
#define RLC_PBM_RAW 0x5034
#define RLC_PGM_RAW 0x5035
#define RLC_PPM_RAW 0x5036
#define RLC_PAM 0x5037

/* The largest maxval of the formats. */
#define RLC_PNM_MAXVAL 65535

/* An image as its header describes it. */
typedef struct rlc_pnm_info {
    int width, height;
    int maxval;             /* 1 for PBM */
    int format;             /* RLC_PBM_PLAIN ... RLC_PAM */
    int depth;              /* samples a pixel holds in the file */
    int colours;            /* 1 (grey or black and white) or 3 (red, green, blue) */
    int alpha;              /* nonzero: each pixel's last sample is alpha (0 clear, maxval opaque) */
    int black_and_white;    /* PBM, and PAM's BLACKANDWHITE types */
    const char* tuple_type; /* "GRAYSCALE", "RGB_ALPHA" ... as read or as DEPTH implies (PBM, PGM
                               and PPM: BLACKANDWHITE, GRAYSCALE, RGB); a static string */
    int image;              /* the image's number in the stream, from 1 */
} rlc_pnm_info;

/* How rows are delivered. */
typedef enum rlc_pnm_samples {
    /* 8 bits (unsigned char): colour samples of maxval 255 or less as they
       are, wider ones scaled to 0..255 with rounding; alpha, and black and
       white, always scaled, so that opaque and white are 255. */
    RLC_SAMPLES_STORED = 0,
    /* 8 bits: every sample scaled to 0..255, (v * 255 + maxval / 2) / maxval. */
    RLC_SAMPLES_SCALED = 1,
    /* 16 bits (unsigned short, the machine's byte order): every sample as the
       file holds it; black and white as 0 for black, 1 for white. */
    RLC_SAMPLES_16 = 2
} rlc_pnm_samples;

typedef struct rlc_pnm_layout {
    rlc_pnm_samples samples;
    int planes;    /* nonzero: one array a channel, the colours, then alpha; zero: the samples of
                      each pixel together */
    int add_alpha; /* nonzero: an image without alpha gets an alpha channel, 0 where every sample of
                      the pixel is 0 as RLC_SAMPLES_16 gives it (so black, for black and white),
                      and 255 (or, in 16 bits, the maxval) elsewhere; an image with alpha keeps its
                      own */
} rlc_pnm_layout;

typedef struct rlc_pnm_reader rlc_pnm_reader;

/* A new reader, owned by the caller (rlc_pnm_reader_free); null without
 * memory. It reads nothing until it is given a source. Defaults: rows of
 * RLC_SAMPLES_STORED samples, interleaved, no added alpha; no limit but
 * width and height up to 2147483647. */
RLC_API rlc_pnm_reader* rlc_pnm_reader_new(void);
/* Frees the reader and what it holds; its source is left open. */
RLC_API void rlc_pnm_reader_free(rlc_pnm_reader* r);

/* The source: a descriptor, a stdio stream (neither is closed by the
 * reader, and a stream's own buffer is not used: read nothing else from it
 * meanwhile) or `size` bytes of memory, read in place, which must outlive
 * the reader. `name` (copied) names the input in messages. Once only. */
RLC_API rlc_status rlc_pnm_reader_set_fd(rlc_pnm_reader* r, int fd, const char* name);
RLC_API rlc_status rlc_pnm_reader_set_file(rlc_pnm_reader* r, FILE* f, const char* name);
RLC_API rlc_status rlc_pnm_reader_set_memory(rlc_pnm_reader* r, const void* data, size_t size, const char* name);

/* Settings: limits (copied; larger images are refused with RLC_ERR_LIMIT)
 * between images, the vector level at any time, and how rows come between
 * images or after a header before its first row. */
RLC_API rlc_status rlc_pnm_reader_set_limits(rlc_pnm_reader* r, const rlc_limits* limits);
RLC_API rlc_status rlc_pnm_reader_set_vector_level(rlc_pnm_reader* r, rlc_vector_level level);
RLC_API rlc_status rlc_pnm_reader_set_layout(rlc_pnm_reader* r, const rlc_pnm_layout* layout);

/* The next image's header, into `info`: RLC_OK; RLC_END when only blank
 * space and comments are left; a fault otherwise. Rows of the image before
 * that were not read are read first, and checked. */
RLC_API rlc_status rlc_pnm_reader_next(rlc_pnm_reader* r, rlc_pnm_info* info);

/* Before memory is taken for the image: when the source is a regular file
 * or memory, a fault (premature end of file, RLC_ERR_TRUNCATED) unless the
 * bytes left can hold the raster (exactly, for raw forms; at least one byte
 * a sample, for plain ones, whose rows are then read to find where the
 * file ends, and the stream put back when every row arrives after all).
 * RLC_OK for other sources. */
RLC_API rlc_status rlc_pnm_reader_check_raster(rlc_pnm_reader* r);

/* The channels of each row read with the layout in use: the colours, and
 * alpha when the image has it or add_alpha gives it. 0 before a header. */
RLC_API int rlc_pnm_reader_channels(const rlc_pnm_reader* r);

/* Reads the next row of the image, top row first: into rows[0 ..
 * channels - 1], width samples each, with `planes`; else into rows[0],
 * width x channels samples. Samples are unsigned char, or unsigned short for
 * RLC_SAMPLES_16. */
RLC_API rlc_status rlc_pnm_reader_read_row(rlc_pnm_reader* r, void* const* rows);

/* The last fault, one line: "<name>: [image <n>: ]<what is wrong>", the
 * image from the second on, the name shown safely; "" when there was none.
 * Valid until the next call. */
RLC_API const char* rlc_pnm_reader_message(const rlc_pnm_reader* r);
/* The same in parts (rleconv/common.h). */
RLC_API rlc_fault rlc_pnm_reader_fault(const rlc_pnm_reader* r);
/* The name the reader was given, and the number of the image it is in
 * (from 1; 0 before the first header), for messages of the caller's own
 * about that image. */
RLC_API const char* rlc_pnm_reader_name(const rlc_pnm_reader* r);
RLC_API int rlc_pnm_reader_image(const rlc_pnm_reader* r);
/* How far into its source the reader has read, in bytes: after an image's
 * last row, where whatever follows it starts. */
RLC_API unsigned long long rlc_pnm_reader_offset(const rlc_pnm_reader* r);

/* The writer: raw PGM (1 channel), raw PPM (3), PAM GRAYSCALE_ALPHA (2) and
 * RGB_ALPHA (4), maxval 255, minimal headers ("P6\n640 480\n255\n"; PAM
 * with one line each for WIDTH, HEIGHT, DEPTH, MAXVAL, TUPLTYPE, ENDHDR). */
typedef struct rlc_pnm_writer rlc_pnm_writer;

typedef struct rlc_pnm_image {
    int width, height; /* 1 or more */
    int channels;      /* 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha */
} rlc_pnm_image;

/* A new writer, owned by the caller; null without memory. */
RLC_API rlc_pnm_writer* rlc_pnm_writer_new(void);
/* Frees the writer; bytes not yet written out are dropped: end each image
 * first. Its sink is left open. */
RLC_API void rlc_pnm_writer_free(rlc_pnm_writer* w);

/* The sink: a descriptor (written straight), a stdio stream (through stdio,
 * flushed at the end of each image), or memory the writer holds
 * (rlc_pnm_writer_memory). `name` (copied) names it in messages. Once only. */
RLC_API rlc_status rlc_pnm_writer_set_fd(rlc_pnm_writer* w, int fd, const char* name);
RLC_API rlc_status rlc_pnm_writer_set_file(rlc_pnm_writer* w, FILE* f, const char* name);
RLC_API rlc_status rlc_pnm_writer_set_memory(rlc_pnm_writer* w, const char* name);
RLC_API rlc_status rlc_pnm_writer_set_limits(rlc_pnm_writer* w, const rlc_limits* limits);

/* An image: its header, then `height` rows of width x channels bytes, top
 * row first, in one call or several, then the end, which writes out
 * everything and marks the image complete. */
RLC_API rlc_status rlc_pnm_writer_begin(rlc_pnm_writer* w, const rlc_pnm_image* image);
RLC_API rlc_status rlc_pnm_writer_write_rows(rlc_pnm_writer* w, const unsigned char* rows, size_t count);
RLC_API rlc_status rlc_pnm_writer_end(rlc_pnm_writer* w);

/* Where in memory, modulo 64, a whole raster for `image` given to
 * rlc_pnm_writer_write_rows right after rlc_pnm_writer_begin should start to
 * be written out at the machine's full speed (the kernel copies so only
 * between addresses that agree modulo 64). */
RLC_API size_t rlc_pnm_writer_raster_place(const rlc_pnm_writer* w, const rlc_pnm_image* image);

/* The bytes of the images ended so far: a caller that must cut a file
 * back to whole images after a fault cuts it there. */
RLC_API unsigned long long rlc_pnm_writer_complete_bytes(const rlc_pnm_writer* w);
/* A memory sink's bytes so far, and their number; valid until the next call. */
RLC_API const unsigned char* rlc_pnm_writer_memory(const rlc_pnm_writer* w, size_t* size);
RLC_API const char* rlc_pnm_writer_message(const rlc_pnm_writer* w);
RLC_API rlc_fault rlc_pnm_writer_fault(const rlc_pnm_writer* w);

#ifdef __cplusplus
}
#endif

#endif
