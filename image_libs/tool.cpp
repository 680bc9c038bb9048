#include "tool.h"

#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void (*tool_exit_handler)(int status) = std::exit;

namespace {

// Fixed buffers rather than strings: a fault may be that memory ran out.
char own_name[32] = "rleconv";
char shown_name[256] = "rleconv";
const char* help_text = nullptr;

char context_input[4096] = "";
int context_image = 0;

void (*end_run_hooks[8])() = {};

void copy_name(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

constexpr const char* msg_open = "cannot open: %s";
constexpr const char* msg_terminal = "standard output is a terminal; use -o or a redirection";
constexpr const char* msg_no_memory = "out of memory for %s";

void print_fault(const char* file, int image, const char* text) {
    if (file && image > 1)
        std::fprintf(stderr, "%s: %s: image %d: %s\n", shown_name, file, image, text);
    else if (file)
        std::fprintf(stderr, "%s: %s: %s\n", shown_name, file, text);
    else
        std::fprintf(stderr, "%s: %s\n", shown_name, text);
}

// Only async-signal-safe calls here: the output is cut back, and the signal
// is raised again with its default action, which ends the program with the
// status a shell expects.
extern "C" void on_fatal_signal(int sig) {
    const int saved = errno;
    out_signal_cut_back();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    errno = saved;
}

// Every signal that ends the process by default and can be sent by another
// process; the real-time ones are added at start-up. The signals of a fault
// in the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) are left alone: after one of those nothing can be trusted.
constexpr int fatal_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

void catch_signal(int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return; // ignored from the start (nohup): left so
    struct sigaction action = {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
}

[[noreturn]] void out_of_memory_at_terminate() { tool_fail_image("%s", "out of memory"); }

// A descriptor that is closed gets a stand-in that fails as a closed one
// would: /dev/null opened the other way round, or the root directory where
// there is no /dev/null.
void hold_descriptor(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return;
    const int mode = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    int got = open("/dev/null", mode);
    if (got < 0)
        got = open("/", O_RDONLY);
    if (got >= 0 && got != fd) { // not the lowest free one: another thread?
        dup2(got, fd);
        close(got);
    }
}

bool is_same_file(const struct stat& a, const struct stat& b) {
    const bool regular = S_ISREG(a.st_mode) && S_ISREG(b.st_mode);
    const bool pipe = S_ISFIFO(a.st_mode) && S_ISFIFO(b.st_mode);
    if (!regular && !pipe)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    // An overlay mount shows its files with a device of its own: the same
    // file seen through the overlay and through its upper directory agrees
    // in everything but the device.
    return regular && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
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
    copy_name(shown_name, sizeof shown_name, cmd_name(argv));
}

const char* tool_name() { return shown_name; }
const char* tool_own_name() { return own_name; }

void tool_set_help(const char* text) { help_text = text; }
const char* tool_help() { return help_text; }

void tool_start() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        hold_descriptor(fd);
    // Every exception the programs throw is caught but one: memory so short
    // that the exception itself cannot be made, which ends in terminate.
    std::set_terminate(out_of_memory_at_terminate);
    for (int sig : fatal_signals)
        catch_signal(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_signal(sig);
#endif
    std::signal(SIGXFSZ, SIG_IGN);
}

void tool_vfail(const char* file, int image, const char* fmt, va_list ap) {
    char text[1024];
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
    tool_vfail(context_input[0] ? context_input : nullptr, context_image, fmt, ap);
}

void tool_no_memory(const char* what) { tool_fail_image(msg_no_memory, what); }

void tool_exit(int status) {
    out_cut_back_all();
    tool_exit_handler(status);
    std::abort(); // an exit handler must not return
}

void tool_on_end_run(void (*release)()) {
    for (auto& hook : end_run_hooks) {
        if (hook == release)
            return;
        if (!hook) {
            hook = release;
            return;
        }
    }
    std::abort(); // more libraries than places: a fault of the build
}

void tool_end_run() {
    for (auto hook : end_run_hooks)
        if (hook)
            hook();
    tool_set_context(nullptr, 0);
}

std::string tool_quote(std::string_view text, std::size_t shown) {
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

FILE* tool_open_input(const char* name) {
    if (!tool_names_a_file(name))
        return stdin;
    FILE* f = std::fopen(name, "rb");
    if (!f)
        tool_fail(name, 0, msg_open, std::strerror(errno));
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f); // an exit handler may throw instead of ending the program
        tool_fail(name, 0, msg_open, std::strerror(EISDIR));
    }
    return f;
}

bool tool_names_a_file(const char* name) { return name && std::strcmp(name, "-") != 0; }

bool tool_output_is_input(FILE* in, const char* out_name) {
    struct stat in_st, out_st;
    if (fstat(fileno(in), &in_st) != 0)
        return false;
    const int found = tool_names_a_file(out_name) ? stat(out_name, &out_st) : fstat(STDOUT_FILENO, &out_st);
    return found == 0 && is_same_file(in_st, out_st);
}

bool tool_names_same_file(const char* in_name, const char* out_name) {
    struct stat in_st, out_st;
    return tool_names_a_file(in_name) && tool_names_a_file(out_name) && stat(in_name, &in_st) == 0 &&
           stat(out_name, &out_st) == 0 && is_same_file(in_st, out_st);
}

void tool_refuse_terminal(const char* out_name) {
    if (!tool_names_a_file(out_name) && isatty(STDOUT_FILENO))
        tool_fail(nullptr, 0, "%s", msg_terminal);
}
