#include "support/run.h"

#include <cerrno>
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

run_result run_child(const run_options& options, const std::vector<std::string>& args, const std::string& input) {
    // A child that stops reading early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const bool collect_out = options.stdout_path.empty();
    const std::string none;
    const std::string& feed = options.stdin_path.empty() ? input : none;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!options.stdin_path.empty()) {
            if (!open_as(0, options.stdin_path, O_RDONLY))
                _exit(126);
        } else {
            dup2(in_pipe[0], 0);
        }
        if (!collect_out) {
            int flags = O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC);
            if (!open_as(1, options.stdout_path, flags))
                _exit(126);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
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
        signal(SIGPIPE, SIG_DFL);
        exec_rleconv(options.argv0, args, options.program);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    run_result r;
    std::size_t sent = 0;
    int to_child = in_pipe[1];
    if (feed.empty()) {
        close(to_child);
        to_child = -1;
    }
    bool out_open = collect_out, err_open = true;
    char buf[1 << 16];
    while (out_open || err_open) {
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {to_child, POLLOUT, 0}};
        if (!out_open)
            fds[0].fd = -1;
        if (!err_open)
            fds[1].fd = -1;
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (to_child >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(to_child, feed.data() + sent, feed.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) // the child stopped reading
                sent = feed.size();
            if (sent == feed.size()) {
                close(to_child);
                to_child = -1;
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0)
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            else
                (k == 0 ? out_open : err_open) = false;
        }
    }
    if (to_child >= 0)
        close(to_child);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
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
    run_options options;
    options.program = unrle_exe;
    options.argv0 = "unrle";
    return run_child(options, args, input);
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
