/* rleconv's image libraries: what every one of them shares. Version, the
 * status every call returns, the limits an object can be given, and the
 * vector levels.
 *
 * The libraries read and write PNM and PAM (rleconv/pnm.h) and RLE
 * (rleconv/rle.h), and encode RLE rows (rleconv/encoder.h). Each stream is an
 * object the caller creates, points at a source or a sink, uses, and frees;
 * nothing is shared between objects, so that two threads may use two objects
 * at once (never one object from two threads at once).
 *
 * Every call that can fail returns an rlc_status. After a fault of its
 * stream an object keeps it: its message (the object's *_message call) tells
 * what went wrong, one line naming the stream, the image from the second on
 * and the fault, and every later call but free returns the same status. A
 * call the object cannot take (RLC_ERR_ARGUMENT: a null pointer, a call out
 * of turn) changes nothing: it is refused, its message told until the next
 * call, and the object goes on. */
#ifndef RLECONV_COMMON_H
#define RLECONV_COMMON_H

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define RLC_API __attribute__((visibility("default")))
#else
#define RLC_API
#endif

/* The version of these headers; rlc_version() gives that of the library. */
#define RLC_VERSION_MAJOR 1
#define RLC_VERSION_MINOR 0
#define RLC_VERSION_PATCH 0
#define RLC_VERSION_STRING "1.0.0"
#define RLC_VERSION (RLC_VERSION_MAJOR * 10000 + RLC_VERSION_MINOR * 100 + RLC_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, as RLC_VERSION computes it. */
RLC_API int rlc_version(void);
/* The library's version as text, "1.0.0": a static string. */
RLC_API const char* rlc_version_string(void);

typedef enum rlc_status {
    RLC_OK = 0,
    RLC_END = 1,            /* the stream holds no further image: not a fault */
    RLC_ERR_ARGUMENT = -1,  /* a call the object cannot take: a null pointer, a value out of range, a
                               call out of turn (a row before a header, say) */
    RLC_ERR_NO_MEMORY = -2, /* memory could not be had */
    RLC_ERR_READ = -3,      /* reading the source failed */
    RLC_ERR_WRITE = -4,     /* writing the sink failed */
    RLC_ERR_TRUNCATED = -5, /* the input ends before its format says it does */
    RLC_ERR_FORMAT = -6,    /* the input breaks its format */
    RLC_ERR_LIMIT = -7      /* larger than the format, or a limit of the object, allows */
} rlc_status;

/* A short text for a status ("the input ends early"): a static string; an
 * object's *_message call says more. */
RLC_API const char* rlc_strerror(rlc_status status);

/* A fault in parts, for a caller that words its own messages (each
 * object's *_fault call); its text lives as long as the object's fault. */
typedef struct rlc_fault {
    rlc_status status; /* RLC_OK when there was none */
    int image;         /* the image it belongs to, from 1; 0 for none */
    long long offset;  /* the byte of the input where it lies, where the RLE reader tells; else -1 */
    const char* text;  /* what is wrong, without the stream's name or the image: "premature end
                          of file in row 3 of 4"; "" when there was none */
} rlc_fault;

/* What an object may take on. A field of 0 means the default: the format's
 * own limit for width and height, and no limit on memory beyond what the
 * system gives. */
typedef struct rlc_limits {
    long long max_width;  /* pixels a row */
    long long max_height; /* rows an image */
    size_t max_memory;    /* bytes of any one block the object allocates for itself (buffers, rows,
                             colour maps, comments); not the caller's own memory, nor a reader's
                             first input buffer (at most 1 MiB, taken when its source is named) */
} rlc_limits;

/* Vector instructions the libraries may use, each level including those
 * below. An object uses the machine's highest unless told a lower one (for
 * tests that take every path); the level is found once, when first asked. */
typedef enum rlc_vector_level {
    RLC_VECTOR_NONE = 0,
    RLC_VECTOR_SSE2 = 1,
    RLC_VECTOR_SSSE3 = 2,
    RLC_VECTOR_AVX2 = 3,
    RLC_VECTOR_AVX512 = 4 /* AVX-512 F, BW and VBMI */
} rlc_vector_level;

/* The highest level this processor has (RLC_VECTOR_NONE on others). */
RLC_API rlc_vector_level rlc_machine_vector_level(void);

#ifdef __cplusplus
}
#endif

#endif
