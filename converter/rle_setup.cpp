#include "rleconv.h"

#include "frame.h"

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
    // run stays set. One colour channel for grey and black and white, three
    // for colour.
    rle_header.channel_count = tuple.colours;
    for (int c = 0; c < tuple.colours; ++c)
        rle_header.channel_bits.set(static_cast<std::size_t>(c));
    // The alpha flag is set afresh for each image, like the channel count:
    // an image without alpha after one with it must not get an alpha channel.
    rle_header.alpha = image_has_alpha() ? 1 : 0;
    if (rle_header.alpha)
        rle_header.channel_bits.set(RLE_ALPHA & 0xff);
    rle_put_setup(&rle_header);
}
