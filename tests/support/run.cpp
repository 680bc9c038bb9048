/*
 * Runs one of the two programs as a child process, feeds its input, collects its output and
 * reports how it ended; small file helpers follow. The constructor puts what the child needs into
 * a child_plan, forks, and keeps the test's ends of the pipes. finish then serves the pipes in one
 * poll loop until both outputs close, and reaps the child. One loop is needed because a child
 * blocked on a full output pipe stops reading its input, and each side would wait for the other.
 */
#include "support/run.h"

#include "rleconv.h"
#include "unrle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(RLECONV_EXE) || !defined(UNRLE_EXE)
#error "RLECONV_EXE and UNRLE_EXE must name the built programs"
#endif

namespace programs {
const program rleconv = {"rleconv", rleconv_main, RLECONV_EXE};
const program unrle = {"unrle", unrle_main, UNRLE_EXE};
} // namespace programs

namespace {

// Everything the child needs, made ready before it is started: between
// vfork and exec it shares the test's memory, and may only make system
// calls.
struct child_plan {
    const char* exe;
    // These point into strings of the constructor, which stay alive because vfork holds the parent
    // until the child execs or exits.
    std::vector<char*> argv, envp;
    const char* cwd = nullptr;
    const char* stdin_path = nullptr;
    const char* stdout_path = nullptr;
    int stdout_flags = 0;
    int stdin_fd = -1, stdout_fd = -1;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    bool close_in = false, close_out = false, close_err = false;
    rlimit file_size{}, memory{};
    bool limit_file_size = false, limit_memory = false;
    const std::vector<int>* ignored = nullptr;
};

// Opens `path` as descriptor `target` in the child; false when it cannot.
bool open_as(int target, const char* path, int flags) {
    // Without O_CLOEXEC, so the descriptor survives exec even when open returns target itself.
    // 0644 counts only when flags has O_CREAT.
    const int fd = open(path, flags, 0644);
    if (fd < 0)
        return false;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
    return true;
}

// In the child: its descriptors, limits and signals, then the program.
// Every descriptor of the test is close-on-exec.
[[noreturn]] void become_child(const child_plan& plan) {
    // A descriptor goes before a path, and a path before the pipe. Failures leave by _exit, since
    // exit would run the test's own exit handlers.
    if (plan.stdin_fd >= 0)
        dup2(plan.stdin_fd, 0);
    else if (plan.stdin_path && !open_as(0, plan.stdin_path, O_RDONLY))
        _exit(126);
    else if (!plan.stdin_path)
        dup2(plan.in_pipe[0], 0);
    if (plan.stdout_fd >= 0)
        dup2(plan.stdout_fd, 1);
    else if (plan.stdout_path && !open_as(1, plan.stdout_path, plan.stdout_flags))
        _exit(126);
    else if (!plan.stdout_path)
        dup2(plan.out_pipe[1], 1);
    dup2(plan.err_pipe[1], 2);
    // After the redirections, which would open these numbers again.
    if (plan.close_in)
        close(0);
    if (plan.close_out)
        close(1);
    if (plan.close_err)
        close(2);
    // After the opens, so that relative redirection paths start from the test's directory and not
    // from cwd.
    if (plan.cwd && chdir(plan.cwd) != 0)
        _exit(126);
    // Limits and signal actions belong to the child process, so the test's own stay as they are
    // although memory is shared.
    if (plan.limit_file_size)
        setrlimit(RLIMIT_FSIZE, &plan.file_size);
    if (plan.limit_memory)
        setrlimit(RLIMIT_AS, &plan.memory);
    const rlimit no_core{0, 0}; // a signal that dumps core leaves no file behind
    setrlimit(RLIMIT_CORE, &no_core);
    // The test ignores SIGPIPE; the child starts with the default, or with
    // what the test asks to be ignored (kept across exec).
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = SIG_IGN;
    for (int sig : *plan.ignored)
        sigaction(sig, &action, nullptr);
    execve(plan.exe, plan.argv.data(), plan.envp.data());
    _exit(127);
}

void make_pipe(int ends[2]) {
    // Close-on-exec matters in the child too: its copy of the input pipe's write end would keep
    // the program from seeing end of file.
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

// The -1 makes a second call do nothing, and poll skips negative descriptors.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

running_child::running_child(const program& p, const std::vector<std::string>& args, const std::string& input,
                             const child_options& options)
    : options_(options) {
    // A child that stops reading early must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const bool feeds_stdin = options.stdin_path.empty() && options.stdin_fd < 0;
    const bool collects_stdout = options.stdout_path.empty() && options.stdout_fd < 0;
    input_ = feeds_stdin ? input : "";

    std::vector<std::string> words = {options.argv0.value_or(p.name)};
    words.insert(words.end(), args.begin(), args.end());
    for (const std::string& w : words)
        command_ += (command_.empty() ? "" : " ") + w;
    command_ += std::string(" (") + p.exe + ")";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& mine) {
            // Compares through the '=', so A=1 replaces A=0 and leaves AB=0 alone.
            return entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
        });
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());

    child_plan plan;
    plan.exe = p.exe;
    // From here on words must not change, as argv points into its strings; the same holds for env
    // and envp.
    for (std::string& w : words)
        plan.argv.push_back(w.data());
    plan.argv.push_back(nullptr);
    for (std::string& e : env)
        plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    if (!options.cwd.empty())
        plan.cwd = options.cwd.c_str();
    if (!options.stdin_path.empty())
        plan.stdin_path = options.stdin_path.c_str();
    if (!options.stdout_path.empty())
        plan.stdout_path = options.stdout_path.c_str();
    plan.stdout_flags = O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC);
    plan.stdin_fd = options.stdin_fd;
    plan.stdout_fd = options.stdout_fd;
    plan.close_in = options.stdin_closed;
    plan.close_out = options.stdout_closed;
    plan.close_err = options.stderr_closed;
    // Negative means no limit, while 0 is a limit of no bytes at all.
    if (options.file_size_limit >= 0) {
        plan.limit_file_size = true;
        plan.file_size = {static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
    }
    if (options.memory_limit >= 0) {
        plan.limit_memory = true;
        plan.memory = {static_cast<rlim_t>(options.memory_limit), static_cast<rlim_t>(options.memory_limit)};
    }
    plan.ignored = &options_.ignored_signals;
    make_pipe(plan.in_pipe);
    make_pipe(plan.out_pipe);
    make_pipe(plan.err_pipe);
    // The descriptors the test hands over must survive exec: dup2 onto
    // 0 and 1 clears close-on-exec, and nothing else is needed.

    // vfork: the child borrows the test's memory until it execs, instead of
    // copying the page tables of a large test process.
    pid_ = vfork();
    if (pid_ == 0)
        become_child(plan);
    // The child holds its own copies. If the test kept the output write ends, reading would not
    // reach end of file.
    close(plan.in_pipe[0]);
    close(plan.out_pipe[1]);
    close(plan.err_pipe[1]);
    if (pid_ < 0) {
        for (int fd : {plan.in_pipe[1], plan.out_pipe[0], plan.err_pipe[0]})
            close(fd);
        throw std::runtime_error("vfork failed");
    }
    // A full pipe then gives a short write or EAGAIN instead of stalling finish while the child
    // waits for its output to be read.
    fcntl(plan.in_pipe[1], F_SETFL, O_NONBLOCK);
    to_child_ = plan.in_pipe[1];
    from_out_ = plan.out_pipe[0];
    from_err_ = plan.err_pipe[0];
    if (input_.empty())
        close_fd(to_child_);
    if (!collects_stdout)
        close_fd(from_out_);
}

running_child::~running_child() {
    if (pid_ <= 0)
        return;
    // Before waitpid, which would otherwise wait for as long as the child runs. After finish pid_
    // is -1 and this is not reached.
    kill(pid_, SIGKILL);
    for (int* fd : {&to_child_, &from_out_, &from_err_})
        close_fd(*fd);
    waitpid(pid_, nullptr, 0);
}

run_result running_child::finish() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(options_.deadline_seconds);
    run_result r;
    std::size_t sent = 0;
    char buf[1 << 16];
    auto hang = [&] {
        r.hung = true;
        kill(pid_, SIGKILL);
        ADD_FAILURE() << "still running after " << options_.deadline_seconds << " s, and killed: " << command_;
    };
    // Until both its output pipes close, the child may be running.
    while (from_out_ >= 0 || from_err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd fds[3] = {{from_out_, POLLIN, 0}, {from_err_, POLLIN, 0}, {to_child_, POLLOUT, 0}};
        // Clamped at 0 because a negative timeout means no limit, which is wanted only once the
        // child has been killed.
        const int ready = poll(fds, 3, r.hung ? -1 : static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0 && !r.hung) { // the pipes close as the child dies
            hang();
            continue;
        }
        if (to_child_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Also tried on POLLERR, when the reader is gone: the write fails with EPIPE and the
            // pipe is closed below.
            const ssize_t n = write(to_child_, input_.data() + sent, input_.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || sent == input_.size()) // done, or the child stopped reading
                close_fd(to_child_);
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int& fd = k == 0 ? from_out_ : from_err_;
            std::string& into = k == 0 ? r.out : r.err;
            // With stdout_keep 100 and 90 bytes held, this asks for at most 10. Once the limit is
            // reached the pipe is closed, and a child that writes on gets SIGPIPE or EPIPE.
            const std::size_t want = k == 0 ? std::min(sizeof buf, options_.stdout_keep - r.out.size()) : sizeof buf;
            const ssize_t n = read(fd, buf, want);
            if (n > 0)
                into.append(buf, static_cast<std::size_t>(n));
            if (n <= 0 || (k == 0 && r.out.size() >= options_.stdout_keep))
                close_fd(fd);
        }
    }
    close_fd(to_child_);
    // Standard error may close before the program ends (2>&- in the child).
    int status = 0;
    // Without a hang this looks every millisecond until the deadline; after one it blocks, as
    // SIGKILL ends the child.
    while (waitpid(pid_, &status, r.hung ? 0 : WNOHANG) == 0) {
        if (clock::now() >= deadline)
            hang();
        else
            usleep(1000);
    }
    // Keeps the destructor from killing a pid that may by now belong to another process.
    pid_ = -1;
    // As shells report it: SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

run_result run_child(const program& p, const std::vector<std::string>& args, const std::string& input,
                     const child_options& options) {
    return running_child(p, args, input, options).finish();
}

scratch_dir::scratch_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rleconv-test-XXXXXX";
    // Replaces the X's in pattern itself, which then holds the directory's name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // The overload with an error code, since throwing from a destructor would end the test
    // program.
    std::filesystem::remove_all(path, ignored);
}

std::string scratch_dir::file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    write_file(p, bytes);
    return p;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A final newline adds no empty line, but two in a row do: "a\n\nb\n" gives a, an empty line
    // and b.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    // A file that does not open reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    // Follows symbolic links, so a dangling one counts as missing.
    return stat(path.c_str(), &st) == 0;
}
