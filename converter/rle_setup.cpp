#include "rleconv.h"

#include "fault.h"

void setup_rle_header(char** argv) {
    // A fault of the input, met before a byte of the image goes out.
    if (cols > RLE_MAX_LENGTH)
        tool_fail_image(msg_too_large, "width", cols, RLE_MAX_LENGTH);
    if (rows > RLE_MAX_LENGTH)
        tool_fail_image(msg_too_large, "height", rows, RLE_MAX_LENGTH);

    rle_addhist(argv, nullptr, &rle_header);
    rle_header.x_min = 0;
    rle_header.x_max = cols - 1;
    rle_header.y_min = 0;
    rle_header.y_max = rows - 1;
    rle_header.background = 0;

    // Channel flags are only ever added: one set for an earlier image of the
    // run stays set.
    switch (format) {
    case PBM_FORMAT:
    case PGM_FORMAT:
    case RPBM_FORMAT:
    case RPGM_FORMAT:
        rle_header.channel_count = 1;
        rle_header.channel_bits.set(0);
        break;
    case PPM_FORMAT:
    case RPPM_FORMAT:
        rle_header.channel_count = 3;
        rle_header.channel_bits.set(0).set(1).set(2);
        break;
    case PAM_FORMAT:
        rle_header.channel_count = tuple.colours;
        rle_header.channel_bits.set(0);
        if (tuple.colours == 3)
            rle_header.channel_bits.set(1).set(2);
        break;
    default:
        break;
    }
    // The alpha flag is set afresh for each image, like the channel count:
    // an image without alpha after one with it must not get an alpha channel.
    rle_header.alpha = image_has_alpha() ? 1 : 0;
    if (rle_header.alpha)
        rle_header.channel_bits.set(RLE_ALPHA & 0xff);
    rle_put_setup(&rle_header);
}
