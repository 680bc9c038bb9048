/*
 * Forks the converter with standard output and standard error on two pipes, takes the first `keep`
 * bytes of output, then closes that end while it goes on draining standard error. Once standard
 * error ends, the child is reaped and its status stored with what was read. One deadline, set
 * after the fork, bounds both the reading and the wait.
 */
#include "support/run_closed_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RLECONV_EXE
#error "RLECONV_EXE must name the built converter"
#endif

closed_pipe_result run_rleconv_into_closed_pipe(const std::vector<std::string>& args,
                                                std::size_t keep, bool sigpipe_ignored,
                                                int deadline_seconds) {
    signal(SIGPIPE, SIG_IGN); // this process writes to no pipe, but be safe
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep its copy of out_pipe[0]: while any read end is open, a write
        // after the parent's close raises no SIGPIPE or EPIPE.
        for (int fd : {null_fd, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // The ignored SIGPIPE set above is inherited through fork, so the default has to be put
        // back explicitly.
        signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL); // kept across exec
        exec_rleconv("rleconv", args);
    }
    // Without these closes the parent itself would hold the pipes open for writing, and no read
    // would see their end.
    close(out_pipe[1]);
    close(err_pipe[1]);

    closed_pipe_result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    auto left_ms = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
        // Never negative, which poll would take as no timeout.
        return ms > 0 ? static_cast<int>(ms) : 0;
    };
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    if (keep == 0) {
        close(out_fd);
        out_fd = -1;
    }
    char buf[1 << 16];
    while (err_fd >= 0 && left_ms() > 0) {
        // poll skips a negative descriptor, so out_fd can stay in the set once closed.
        pollfd fds[2] = {{err_fd, POLLIN, 0}, {out_fd, POLLIN, 0}};
        if (poll(fds, 2, left_ms()) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (out_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            // With `keep` 100000 the reads ask for at most 65536 bytes, then for what is still
            // wanted.
            std::size_t want = std::min(sizeof buf, keep - r.received.size());
            ssize_t n = read(out_fd, buf, want);
            if (n > 0)
                r.received.append(buf, static_cast<std::size_t>(n));
            if (n <= 0 || r.received.size() >= keep) {
                close(out_fd); // the reader has what it wanted and goes away
                out_fd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(err_fd, buf, sizeof buf);
            if (n > 0)
                r.run.err.append(buf, static_cast<std::size_t>(n));
            else {
                close(err_fd);
                err_fd = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (left_ms() == 0) {
            r.hung = true;
            ADD_FAILURE() << "still running after " << deadline_seconds << " s, and killed: rleconv into a pipe closed early";
            kill(pid, SIGKILL);
            // Reaps the killed child, so its status becomes 128 + 9 = 137.
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
    r.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
