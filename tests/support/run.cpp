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

const char* const rleconv_exe = RLECONV_EXE;
const char* const unrle_exe = UNRLE_EXE;

namespace programs {
const program rleconv = {"rleconv", rleconv_main, RLECONV_EXE};
const program unrle = {"unrle", unrle_main, UNRLE_EXE};
} // namespace programs

namespace {

// Opens `path` as descriptor `target` in the child; false when it cannot.
bool open_as(int target, const std::string& path, int flags) {
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0)
        return false;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
    return true;
}

void set_limit(int resource, long long bytes) {
    if (bytes < 0)
        return;
    rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    setrlimit(resource, &limit);
}

// In the child: sets up its descriptors, limits and signals as `options`
// say, then becomes the program.
[[noreturn]] void become_child(const run_options& options, const std::vector<std::string>& args, int in_pipe[2],
                               int out_pipe[2], int err_pipe[2]) {
    if (options.stdin_fd >= 0) {
        dup2(options.stdin_fd, 0);
    } else if (!options.stdin_path.empty()) {
        if (!open_as(0, options.stdin_path, O_RDONLY))
            _exit(126);
    } else {
        dup2(in_pipe[0], 0);
    }
    if (options.stdout_fd >= 0) {
        dup2(options.stdout_fd, 1);
    } else if (!options.stdout_path.empty()) {
        int flags = O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC);
        if (!open_as(1, options.stdout_path, flags))
            _exit(126);
    } else {
        dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        close(fd);
    for (int fd : {options.stdin_fd, options.stdout_fd})
        if (fd > 2)
            close(fd);
    if (options.stdin_closed)
        close(0);
    if (options.stdout_closed)
        close(1);
    if (options.stderr_closed)
        close(2);
    for (const std::string& e : options.env)
        putenv(const_cast<char*>(e.c_str()));
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
        _exit(126);
    set_limit(RLIMIT_FSIZE, options.file_size_limit);
    set_limit(RLIMIT_AS, options.memory_limit);
    set_limit(RLIMIT_CORE, 0); // a signal that dumps core leaves no file behind
    signal(SIGPIPE, SIG_DFL);
    for (int sig : options.ignored_signals)
        signal(sig, SIG_IGN); // kept across exec
    exec_rleconv(options.argv0, args, options.program);
}

bool feeds_stdin(const run_options& options) { return options.stdin_path.empty() && options.stdin_fd < 0; }

bool collects_stdout(const run_options& options) { return options.stdout_path.empty() && options.stdout_fd < 0; }

} // namespace

running_child::running_child(const run_options& options, const std::vector<std::string>& args,
                             const std::string& input)
    : options_(options), args_(args), input_(feeds_stdin(options) ? input : "") {
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0)
        become_child(options, args, in_pipe, out_pipe, err_pipe);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    to_child_ = in_pipe[1];
    from_out_ = out_pipe[0];
    from_err_ = err_pipe[0];
    if (input_.empty()) {
        close(to_child_);
        to_child_ = -1;
    }
    if (!collects_stdout(options)) {
        close(from_out_);
        from_out_ = -1;
    }
}

running_child::~running_child() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    for (int fd : {to_child_, from_out_, from_err_})
        if (fd >= 0)
            close(fd);
    waitpid(pid_, nullptr, 0);
}

run_result running_child::finish() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::seconds(std::max(options_.deadline_seconds, 0));
    bool waiting = true; // for the deadline
    auto wait_ms = [&] {
        if (!waiting)
            return -1;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        return static_cast<int>(std::max<long long>(ms, 0));
    };
    run_result r;
    std::size_t sent = 0;
    char buf[1 << 16];
    while (from_out_ >= 0 || from_err_ >= 0) {
        pollfd fds[3] = {{from_out_, POLLIN, 0}, {from_err_, POLLIN, 0}, {to_child_, POLLOUT, 0}};
        const int ready = poll(fds, 3, wait_ms());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0 && !r.hung) { // the deadline: the pipes close as the child dies
            r.hung = true;
            kill(pid_, SIGKILL);
            waiting = false;
            std::string command = options_.argv0;
            for (const std::string& a : args_)
                command += " " + a;
            ADD_FAILURE() << "still running after " << options_.deadline_seconds << " s, and killed: " << command
                          << " (" << options_.program << ")";
            continue;
        }
        if (to_child_ >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(to_child_, input_.data() + sent, input_.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) // the child stopped reading
                sent = input_.size();
            if (sent == input_.size()) {
                close(to_child_);
                to_child_ = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                (k == 0 ? from_out_ : from_err_) = -1;
            }
        }
    }
    if (to_child_ >= 0)
        close(to_child_);
    to_child_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

namespace {

run_result run_child(const run_options& options, const std::vector<std::string>& args, const std::string& input) {
    return running_child(options, args, input).finish();
}

} // namespace

void exec_rleconv(const std::string& argv0, const std::vector<std::string>& args, const std::string& program) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

run_result run_rleconv(const std::vector<std::string>& args, const std::string& input,
                       const std::string& argv0) {
    run_options options;
    options.argv0 = argv0;
    return run_child(options, args, input);
}

run_result run_rleconv_stdout_to(const std::string& stdout_path, const std::vector<std::string>& args,
                                 const std::string& input, const std::string& argv0) {
    run_options options;
    options.argv0 = argv0;
    options.stdout_path = stdout_path;
    return run_child(options, args, input);
}

run_result run_unrle(const std::vector<std::string>& args, const std::string& input) {
    return run_child(run_options{}.for_unrle(), args, input);
}

run_result run_rleconv_with(const run_options& options, const std::vector<std::string>& args,
                            const std::string& input) {
    return run_child(options, args, input);
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rleconv-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string scratch_dir::file(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    write_file(p, bytes);
    return p;
}
