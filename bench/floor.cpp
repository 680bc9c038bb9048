// The design's floor: only the memory work that a converter holding the
// whole image as one byte per pixel per channel cannot avoid, done as fast
// as this program can do it.
//
//   floor INPUT OUTPUT_BYTES
//
// It reads INPUT, fills rows x cols x channels bytes of fresh memory from
// it (raw 8-bit samples copied, 16-bit samples one byte each, PBM bits
// expanded to bytes; plain text copied byte for byte without parsing),
// reads every one of those bytes back once, and writes OUTPUT_BYTES bytes
// (the size of the converter's output for INPUT) to standard output. The
// fresh memory is mapped the way the converter maps a large image, so both
// pay the same for their page faults.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fresh_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "floor: %s\n", what);
    std::exit(1);
}

constexpr std::size_t chunk = 1 << 18;

// Each byte sits in the buffer where it lies in the file modulo 64, as the
// converter keeps it: the kernel copies at full speed only so.
struct input {
    int fd;
    alignas(64) unsigned char buf[chunk + 64];
    std::size_t at = 0, end = 0;
    unsigned long long read_to = 0; // the file offset of buf[end]

    // Reads more after the `keep` bytes still unread, which move to the
    // front, at their place modulo 64.
    bool refill(std::size_t keep = 0) {
        const auto place = static_cast<std::size_t>((read_to - keep) % 64);
        std::memmove(buf + place, buf + at, keep);
        ssize_t n = read(fd, buf + place + keep, chunk - keep);
        if (n < 0)
            die(std::strerror(errno));
        at = place;
        end = place + keep + static_cast<std::size_t>(n);
        read_to += static_cast<unsigned long long>(n);
        return n > 0;
    }
    int byte() {
        if (at == end && !refill())
            return -1;
        return buf[at++];
    }
    // The next token of a PNM header: blank space and comments skipped.
    std::string token() {
        int c = byte();
        for (;;) {
            if (c == '#')
                while (c != '\n' && c != -1)
                    c = byte();
            if (c == -1)
                die("end of file in the header");
            if (c > ' ')
                break;
            c = byte();
        }
        std::string t;
        while (c > ' ' && c != '#') {
            t += static_cast<char>(c);
            c = byte();
        }
        if (c == '#')
            --at;
        return t;
    }
};

input in;

struct geometry {
    char kind = 0; // the magic digit
    long cols = 0, rows = 0, channels = 1, maxval = 1;
};

geometry read_header() {
    geometry g;
    std::string magic = in.token();
    if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7')
        die("not a PNM or PAM image");
    g.kind = magic[1];
    if (g.kind == '7') {
        for (std::string key = in.token(); key != "ENDHDR"; key = in.token()) {
            if (key == "TUPLTYPE") {
                while (in.at < in.end && in.buf[in.at] != '\n')
                    ++in.at;
                continue;
            }
            long v = std::atol(in.token().c_str());
            if (key == "WIDTH")
                g.cols = v;
            else if (key == "HEIGHT")
                g.rows = v;
            else if (key == "DEPTH")
                g.channels = v;
            else if (key == "MAXVAL")
                g.maxval = v;
        }
        return g;
    }
    g.cols = std::atol(in.token().c_str());
    g.rows = std::atol(in.token().c_str());
    if (g.kind != '1' && g.kind != '4')
        g.maxval = std::atol(in.token().c_str());
    if (g.kind == '3' || g.kind == '6')
        g.channels = 3;
    return g;
}

struct bit_table {
    std::uint64_t bytes[256];
    bit_table() {
        for (unsigned v = 0; v < 256; ++v) {
            bytes[v] = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (!(v >> (7 - b) & 1))
                    bytes[v] |= std::uint64_t{0xff} << (8 * b);
        }
    }
};

// Fills `image` from the rest of the input; returns the bytes filled.
std::size_t fill(const geometry& g, unsigned char* image, std::size_t image_bytes) {
    std::size_t filled = 0;
    if (g.kind == '4') {
        static const bit_table table;
        const std::size_t row_in = static_cast<std::size_t>(g.cols + 7) / 8;
        const auto cols = static_cast<std::size_t>(g.cols);
        std::size_t col = 0;
        unsigned char* row = image;
        for (long y = 0; y < g.rows;) {
            if (in.at == in.end && !in.refill())
                break;
            std::size_t n = std::min(in.end - in.at, row_in - col / 8);
            for (std::size_t i = 0; i < n; ++i) {
                std::size_t x = col + 8 * i;
                if (x + 8 <= cols)
                    std::memcpy(row + x, &table.bytes[in.buf[in.at + i]], 8);
                else
                    for (std::size_t b = 0; x + b < cols; ++b)
                        row[x + b] = static_cast<unsigned char>(table.bytes[in.buf[in.at + i]] >> (8 * b));
            }
            in.at += n;
            col += 8 * n;
            if (col / 8 == row_in) {
                col = 0;
                row += cols;
                ++y;
            }
        }
        return static_cast<std::size_t>(row - image);
    }
    const bool wide = g.maxval > 255 && g.kind >= '4';
    while (filled < image_bytes && (in.at < in.end || in.refill())) {
        std::size_t avail = in.end - in.at;
        if (wide) {
            std::size_t n = std::min(avail / 2, image_bytes - filled);
            if (n == 0) { // half a sample at the end of the buffer
                if (!in.refill(avail))
                    break;
                continue;
            }
            const unsigned char* p = in.buf + in.at;
            for (std::size_t i = 0; i < n; ++i)
                image[filled + i] = p[2 * i];
            in.at += 2 * n;
            filled += n;
        } else {
            std::size_t n = std::min(avail, image_bytes - filled);
            std::memcpy(image + filled, in.buf + in.at, n);
            in.at += n;
            filled += n;
        }
    }
    return filled;
}

std::uint64_t read_back(const unsigned char* image, std::size_t bytes) {
    std::uint64_t acc[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t w;
            std::memcpy(&w, image + i + 8 * k, 8);
            acc[k] ^= w;
        }
    for (; i < bytes; ++i)
        acc[0] += image[i];
    return acc[0] ^ acc[1] ^ acc[2] ^ acc[3];
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor INPUT OUTPUT_BYTES\n");
        return 2;
    }
    in.fd = open(argv[1], O_RDONLY);
    if (in.fd < 0)
        die(std::strerror(errno));
    const auto out_bytes = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
    geometry g = read_header();
    if (g.cols <= 0 || g.rows <= 0 || g.channels <= 0)
        die("bad header");
    const std::size_t image_bytes =
        static_cast<std::size_t>(g.cols) * static_cast<std::size_t>(g.rows) * static_cast<std::size_t>(g.channels);
    unsigned char* image = fresh_memory(image_bytes);
    if (!image)
        die("out of memory");
    std::size_t filled = fill(g, image, image_bytes);
    if (filled < image_bytes)
        die("short input");
    std::uint64_t sum = read_back(image, image_bytes);

    // The output: the image's own bytes, with the sum in front so that the
    // read back cannot be left out.
    unsigned char head[8];
    std::memcpy(head, &sum, 8);
    std::size_t written = 0;
    auto put = [&](const unsigned char* p, std::size_t n) {
        while (n > 0) {
            ssize_t w = write(1, p, n);
            if (w <= 0)
                die(std::strerror(errno));
            p += w;
            n -= static_cast<std::size_t>(w);
            written += static_cast<std::size_t>(w);
        }
    };
    put(head, std::min<std::size_t>(8, out_bytes));
    while (written < out_bytes)
        put(image + written % image_bytes,
            std::min({out_bytes - written, image_bytes - written % image_bytes, std::size_t{1} << 16}));
    return 0;
}
