#include "fault.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void (*tool_exit_handler)(int status) = std::exit;

namespace {

// Fixed buffers rather than strings: a fault may be that memory ran out.
char own_name[32] = "rleconv";
char shown_name[256] = "rleconv";

char context_input[4096] = "";
int context_image = 0;

// Few libraries register anything: fixed places, which no fault can fail.
void (*exit_hooks[4])() noexcept = {};
void (*end_run_hooks[8])() = {};

template <class Hook, std::size_t n> void add_hook(Hook (&hooks)[n], Hook hook) {
    for (Hook& place : hooks) {
        if (place == hook)
            return;
        if (!place) {
            place = hook;
            return;
        }
    }
    std::abort(); // more hooks than places: a fault of the build
}

void copy_name(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

constexpr const char* msg_no_memory = "out of memory for %s";
constexpr const char* msg_no_memory_image = "out of memory for a %dx%d image with %d channel%s";

void print_fault(const char* file, int image, const char* text) {
    // A name may hold any byte but '/' and NUL; shown safely, it takes at
    // most four bytes for each of its own.
    char name[4 * 4096 + 1];
    if (file)
        tool_show_name(file, name, sizeof name);
    if (file && image > 1)
        std::fprintf(stderr, "%s: %s: image %d: %s\n", shown_name, name, image, text);
    else if (file)
        std::fprintf(stderr, "%s: %s: %s\n", shown_name, name, text);
    else
        std::fprintf(stderr, "%s: %s\n", shown_name, text);
}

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

const char* cmd_name(char** argv) {
    const char* name = argv && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    return *name ? name : own_name;
}

void tool_names(char** argv, const char* own) {
    if (own != own_name)
        copy_name(own_name, sizeof own_name, own);
    tool_show_name(cmd_name(argv), shown_name, sizeof shown_name);
}

std::size_t tool_show_name(const char* name, char* out, std::size_t size) {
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
        const std::size_t shown = escaped ? 4 * length : length;
        if (used + shown >= size)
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

std::string tool_shown_name(std::string_view name) {
    const std::string terminated(name);
    std::string out(4 * name.size() + 1, '\0');
    out.resize(tool_show_name(terminated.c_str(), out.data(), out.size()));
    return out;
}

const char* tool_name() {
    return shown_name;
}
const char* tool_own_name() {
    return own_name;
}

void tool_vfail(const char* file, int image, const char* fmt, va_list ap) {
    char text[1024];
    // Text beyond 1023 bytes is cut off, so a long message needs no heap.
    std::vsnprintf(text, sizeof text, fmt, ap);
    print_fault(file, image, text);
    tool_exit(1);
}

void tool_fail(const char* file, int image, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tool_vfail(file, image, fmt, ap);
}

void tool_set_context(const char* input, int image) {
    if (input != context_input)
        copy_name(context_input, sizeof context_input, input ? input : "");
    context_image = image;
}

void tool_fail_image(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // An empty context becomes a null file, which leaves only the program's name before the
    // message.
    tool_vfail(context_input[0] ? context_input : nullptr, context_image, fmt, ap);
}

void tool_no_memory(const char* what) {
    tool_fail_image(msg_no_memory, what);
}

void tool_no_memory_for_image(int cols, int rows, int channels) {
    tool_fail_image(msg_no_memory_image, cols, rows, channels, channels == 1 ? "" : "s");
}

void tool_on_exit(void (*hook)() noexcept) {
    add_hook(exit_hooks, hook);
}

void tool_exit(int status) {
    for (auto hook : exit_hooks)
        if (hook)
            hook();
    tool_exit_handler(status);
    std::abort(); // an exit handler must not return
}

void tool_on_end_run(void (*release)()) {
    add_hook(end_run_hooks, release);
}

void tool_end_run() {
    // Hooks stay registered after they run, so each must cope with a later call that finds nothing
    // to release.
    for (auto hook : end_run_hooks)
        if (hook)
            hook();
    tool_set_context(nullptr, 0);
}

std::string tool_quote(std::string_view text, std::size_t shown) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        // Unsigned, so that a byte of 0x80 or more is not sign-extended in the hex form: 0xe9
        // gives \xe9.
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
