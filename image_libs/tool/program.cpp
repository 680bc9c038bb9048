#include "program.h"

#include "frame.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local const char* help_more = nullptr;

constexpr const char* msg_open = "cannot open: %s";
constexpr const char* msg_same_file = "is the input file; nothing written";
constexpr const char* msg_terminal = "standard output is a terminal; use -o or a redirection";
constexpr const char* msg_terminal_dash = "standard output is a terminal; give -o a file name or redirect it";

// Only async-signal-safe calls here: a named output cut back, and the signal
// raised again with its default action, which ends the program with the
// status a shell expects.
extern "C" void on_fatal_signal(int sig) {
    const int saved = errno;
    tool_signal_cut_back();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    errno = saved;
}

// Every signal that ends the process by default and can be sent by another
// process; the real-time ones are added at start-up. The signals of a fault
// in the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS) are left alone: after one of those nothing can be trusted.
constexpr int fatal_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU,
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

// Memory so short that even an exception cannot be made ends in terminate.
[[noreturn]] void out_of_memory_at_terminate() {
    tool_die_out_of_memory();
}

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
    return regular && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

[[noreturn]] void refuse_same_file(const char* out_name) {
    tool_fail(tool_names_a_file(out_name) ? out_name : "standard output", 0, "%s", msg_same_file);
}

} // namespace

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

void tool_set_help(const char* more) {
    help_more = more;
}
const char* tool_help() {
    return help_more;
}

bool tool_names_a_file(const char* name) {
    return name && std::strcmp(name, "-") != 0;
}

void tool_check_output(const char* in_name, const char* out_name, bool header_only) {
    // -h writes no image, so a terminal does not stop it.
    if (!header_only && !tool_names_a_file(out_name) && isatty(STDOUT_FILENO))
        tool_fail(nullptr, 0, "%s", out_name ? msg_terminal_dash : msg_terminal);
    struct stat in_st, out_st;
    if (tool_names_a_file(in_name) && tool_names_a_file(out_name) && stat(in_name, &in_st) == 0 &&
        stat(out_name, &out_st) == 0 && is_same_file(in_st, out_st))
        refuse_same_file(out_name);
}

void tool_check_input(FILE* in, const char* out_name, void (*close_input)(FILE*)) {
    struct stat in_st, out_st;
    if (fstat(fileno(in), &in_st) != 0)
        return;
    const int found = tool_names_a_file(out_name) ? stat(out_name, &out_st) : fstat(STDOUT_FILENO, &out_st);
    if (found == 0 && is_same_file(in_st, out_st)) {
        close_input(in);
        refuse_same_file(out_name);
    }
}

FILE* tool_open_input(const char* name) {
    if (!tool_names_a_file(name))
        return stdin;
    FILE* f = std::fopen(name, "rb");
    if (!f)
        tool_fail(name, 0, msg_open, std::strerror(errno));
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        tool_fail(name, 0, msg_open, std::strerror(EISDIR));
    }
    return f;
}
