/* rleconv's row encoder: one channel of one row of an RLE image, its 8-bit
 * values in, the ByteData and RunData instructions that encode it in the
 * fewest bytes the format allows out. No input, output or state of its own
 * but the scratch memory of the encoder object.
 *
 *     rlc_encoder* e = rlc_encoder_new();
 *     unsigned char* out = malloc(rlc_encoder_bound(width));
 *     size_t n = rlc_encode_row(e, values, width, out);
 *     ...
 *     rlc_encoder_free(e); */
#ifndef RLECONV_ENCODER_H
#define RLECONV_ENCODER_H

#include "rleconv/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest row rlc_encode_row takes: one instruction's count. Rows of
 * the format are at most 32767 pixels. */
#define RLC_ENCODE_MAX_PIXELS 65536

typedef struct rlc_encoder rlc_encoder;

/* A new encoder, owned by the caller (rlc_encoder_free); null without
 * memory. Its scratch memory grows with the longest row it is given. */
RLC_API rlc_encoder* rlc_encoder_new(void);
/* Frees the encoder and its scratch; null is allowed. */
RLC_API void rlc_encoder_free(rlc_encoder* e);

/* The vector instructions the encoder may use: `level`, or the machine's
 * when that is lower. At RLC_VECTOR_NONE it uses no instruction that counts
 * or finds bits either: the portable code throughout. Every level gives the
 * same bytes. RLC_ERR_ARGUMENT for a null encoder. */
RLC_API rlc_status rlc_encoder_set_vector_level(rlc_encoder* e, rlc_vector_level level);

/* The most bytes rlc_encode_row writes for a row of n pixels (0 for n out
 * of range). */
RLC_API size_t rlc_encoder_bound(int n);

/* Encodes n values (1 to RLC_ENCODE_MAX_PIXELS) in the fewest bytes:
 * writes ByteData and RunData instructions to `out`, which holds at least
 * rlc_encoder_bound(n) bytes, and returns the number written. Returns 0 and
 * writes nothing for a null argument, an n out of range, or scratch memory
 * that cannot be had. */
RLC_API size_t rlc_encode_row(rlc_encoder* e, const unsigned char* values, int n, unsigned char* out);

#ifdef __cplusplus
}
#endif

#endif
