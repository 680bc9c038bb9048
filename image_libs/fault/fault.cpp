#include "fault.h"

#include <cstdio>
#include <cstring>

namespace rlc {

namespace {

// The length of the UTF-8 sequence that starts at p (at most n bytes
// there), and the character it encodes; 0 when it is not one: a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// or a value past U+10FFFF.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, char32_t& c) {
    std::size_t length;
    char32_t least;
    if (p[0] >= 0xc2 && p[0] <= 0xdf)
        length = 2, least = 0x80, c = p[0] & 0x1f;
    else if (p[0] >= 0xe0 && p[0] <= 0xef)
        length = 3, least = 0x800, c = p[0] & 0x0f;
    else if (p[0] >= 0xf0 && p[0] <= 0xf4)
        length = 4, least = 0x10000, c = p[0] & 0x07;
    else
        return 0;
    if (n < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        c = c << 6 | (p[i] & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0;
    return length;
}

// Characters that a terminal acts on, or that end a line: C0 and C1
// controls, DEL, and the line and paragraph separators.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

fault make_vfault(rlc_status status, int image, const char* fmt, va_list ap) {
    fault f;
    f.status = status;
    f.image = image;
    std::vsnprintf(f.text, sizeof f.text, fmt, ap);
    return f;
}

fault make_fault(rlc_status status, int image, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fault f = make_vfault(status, image, fmt, ap);
    va_end(ap);
    return f;
}

void vfail(rlc_status status, int image, const char* fmt, va_list ap) {
    throw make_vfault(status, image, fmt, ap);
}

void fail(rlc_status status, int image, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fault f = make_vfault(status, image, fmt, ap);
    va_end(ap);
    throw f;
}

fault no_memory(int image, const char* what) {
    return make_fault(RLC_ERR_NO_MEMORY, image, "out of memory for %s", what);
}

const char* format_message(const fault& f, const char* name, char* out, std::size_t size) {
    // A name may hold any byte but '/' and NUL; shown safely, it takes at
    // most four bytes for each of its own.
    char shown[4 * 4096 + 1];
    show_name(name ? name : "", shown, sizeof shown);
    if (f.image > 1)
        std::snprintf(out, size, "%s: image %d: %s", shown, f.image, f.text);
    else
        std::snprintf(out, size, "%s: %s", shown, f.text);
    return out;
}

std::size_t show_name(const char* name, char* out, std::size_t size) {
    if (size == 0)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    const std::size_t n = std::strlen(name);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n;) {
        char32_t c = p[i];
        std::size_t length = p[i] < 0x80 ? 1 : utf8_sequence(p + i, n - i, c);
        const bool escaped = length == 0 || is_control(c);
        if (length == 0)
            length = 1; // one byte of a broken sequence at a time
        const std::size_t width = escaped ? 4 * length : length;
        if (used + width >= size)
            break;
        for (std::size_t k = 0; k < length; ++k, ++i) {
            if (escaped)
                used += static_cast<std::size_t>(std::snprintf(out + used, size - used, "\\x%02x", p[i]));
            else
                out[used++] = static_cast<char>(p[i]);
        }
    }
    out[used] = '\0';
    return used;
}

std::string shown_name(std::string_view name) {
    const std::string terminated(name);
    std::string out(4 * name.size() + 1, '\0');
    out.resize(show_name(terminated.c_str(), out.data(), out.size()));
    return out;
}

std::string quote(std::string_view text, std::size_t shown) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += text.size() > shown ? "\"..." : "\"";
    return out;
}

std::string describe_byte(int c) {
    if (c == EOF)
        return "end of file";
    char text[16];
    if (c > 0x20 && c < 0x7f)
        std::snprintf(text, sizeof text, "'%c'", c);
    else
        std::snprintf(text, sizeof text, "byte 0x%02x", c);
    return text;
}

std::size_t checked_size(std::size_t a, std::size_t b) {
    if (a != 0 && b > SIZE_MAX / a)
        return 0;
    return a * b;
}

} // namespace rlc

extern "C" {

int rlc_version(void) {
    return RLC_VERSION;
}

const char* rlc_version_string(void) {
    return RLC_VERSION_STRING;
}

const char* rlc_strerror(rlc_status status) {
    switch (status) {
    case RLC_OK:
        return "success";
    case RLC_END:
        return "no further image";
    case RLC_ERR_ARGUMENT:
        return "a call the object cannot take";
    case RLC_ERR_NO_MEMORY:
        return "out of memory";
    case RLC_ERR_READ:
        return "read error";
    case RLC_ERR_WRITE:
        return "write error";
    case RLC_ERR_TRUNCATED:
        return "the input ends early";
    case RLC_ERR_FORMAT:
        return "the input breaks its format";
    case RLC_ERR_LIMIT:
        return "larger than a limit allows";
    }
    return "unknown status";
}
}
