// What every part of the RLE library asks of an image's description.
#pragma once

#include "rleconv/rle.h"

#include <cstddef>

namespace rlc {

// The channels the image holds: its colour channels, and alpha.
inline int channels_of(const rlc_rle_image& image) {
    return image.colours + (image.alpha ? 1 : 0);
}

} // namespace rlc
