// unrle's floor: only the memory work that reading an RLE file into a whole
// image of one byte per pixel per channel cannot avoid, done as fast as this
// program can do it.
//
//   unrle_floor INPUT.rle OUTPUT_BYTES
//
// It reads INPUT whole, fills width x height x channels bytes of fresh
// memory (the channels of the output: colour channels, and alpha when the
// header has it) from the file's bytes, and writes OUTPUT_BYTES bytes (the
// size of unrle's output for INPUT) to standard output from that memory.
// The memory is mapped as unrle maps a large image, so both pay the same
// for their page faults. Only the first image's header is looked at.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fresh_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "unrle_floor: %s\n", what);
    std::exit(1);
}

constexpr std::size_t chunk = 1 << 20;

void put(const unsigned char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w <= 0)
            die(std::strerror(errno));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: unrle_floor INPUT.rle OUTPUT_BYTES\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0)
        die(std::strerror(errno));
    const auto out_bytes = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    // Reads of whole chunks from a file start at multiples of a chunk, so
    // that each byte lies here where it lies in the file modulo 64.
    alignas(64) static unsigned char buf[chunk];
    ssize_t n = read(fd, buf, chunk);
    if (n < 15 || buf[0] != 0x52 || buf[1] != 0xcc)
        die("not an RLE file");
    const std::size_t width = buf[6] | buf[7] << 8, height = buf[8] | buf[9] << 8;
    const std::size_t channels = (buf[13] == 3 ? 3 : buf[11]) + (buf[10] & 0x04 ? 1 : 0);
    const std::size_t image_bytes = width * height * channels;
    if (image_bytes == 0)
        die("empty image");

    // The file read whole, its bytes filling the front of the image; a fill
    // for the rest, which a compressed file cannot reach.
    unsigned char* image = fresh_memory(image_bytes);
    if (!image)
        die("out of memory");
    std::size_t filled = 0;
    while (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        for (std::size_t i = 0; i < got && filled < image_bytes;) {
            const std::size_t k = std::min(got - i, image_bytes - filled);
            std::memcpy(image + filled, buf + i, k);
            filled += k;
            i += k;
        }
        n = read(fd, buf, chunk);
    }
    if (n < 0)
        die(std::strerror(errno));
    std::memset(image + filled, 0x55, image_bytes - filled);

    std::size_t written = 0;
    while (written < out_bytes) {
        const std::size_t k = std::min({out_bytes - written, image_bytes - written % image_bytes, chunk});
        put(image + written % image_bytes, k);
        written += k;
    }
    return 0;
}
