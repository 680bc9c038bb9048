#include "support/in_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void broken(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

int checked(int result, const char* what) {
    if (result < 0)
        broken(what);
    return result;
}

// A file in memory holding `bytes`, its offset at the start.
int memory_file(const char* name, const std::string& bytes) {
    const int fd = checked(memfd_create(name, MFD_CLOEXEC), "memfd_create");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            broken("write");
        done += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string whole_file(int fd) {
    std::string bytes;
    char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n <= 0)
            return bytes;
        bytes.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
}

// Feeds a pipe from a thread of its own: the whole input, or piece by
// piece, each piece taken by the reader before the next is written. Ends
// when the input is written or the run is over.
class pipe_feeder {
  public:
    pipe_feeder(const std::string& input, std::size_t piece) {
        int ends[2];
        checked(pipe2(ends, O_CLOEXEC), "pipe");
        read_end_ = ends[0];
        write_end_ = ends[1];
        checked(fcntl(write_end_, F_SETFL, O_NONBLOCK), "fcntl");
        thread_ = std::thread([this, &input, piece] { feed(input, piece); });
    }
    ~pipe_feeder() { finish(); }
    pipe_feeder(const pipe_feeder&) = delete;
    pipe_feeder& operator=(const pipe_feeder&) = delete;

    int read_end() const { return read_end_; }

    // After the run, whatever the program read of the input.
    void finish() {
        over_ = true;
        if (thread_.joinable())
            thread_.join();
        if (read_end_ >= 0)
            close(read_end_);
        read_end_ = -1;
    }

  private:
    int read_end_ = -1, write_end_ = -1;
    std::atomic<bool> over_{false};
    std::thread thread_;

    void feed(const std::string& input, std::size_t piece) {
        for (std::size_t done = 0; done < input.size() && !over_;) {
            pollfd ready = {write_end_, POLLOUT, 0};
            if (poll(&ready, 1, 10) <= 0)
                continue;
            const std::size_t n = piece ? std::min(piece, input.size() - done) : input.size() - done;
            const ssize_t wrote = write(write_end_, input.data() + done, n);
            if (wrote < 0 && errno != EAGAIN)
                break;
            if (wrote > 0)
                done += static_cast<std::size_t>(wrote);
            if (piece)
                wait_until_taken();
        }
        close(write_end_);
    }

    void wait_until_taken() const {
        for (int waiting = 1; waiting > 0 && !over_;) {
            if (ioctl(read_end_, FIONREAD, &waiting) != 0)
                return;
            if (waiting > 0)
                std::this_thread::yield();
        }
    }
};

// One of the standard descriptors, and the stdio stream on it, taken over
// for a run and given back after.
class standard_stream {
  public:
    standard_stream(int fd, FILE*& stream, int replacement, const char* mode)
        : fd_(fd), stream_(stream), saved_stream_(stream) {
        saved_fd_ = checked(fcntl(fd, F_DUPFD_CLOEXEC, 3), "dup");
        checked(dup2(replacement, fd), "dup2");
        stream_ = fdopen(fd, mode);
        if (!stream_)
            broken("fdopen");
    }
    ~standard_stream() {
        // The program closes standard input and output at the end of a run
        // (stream and descriptor both); a run that ended early left them.
        if (fcntl(fd_, F_GETFD) != -1)
            std::fclose(stream_);
        dup2(saved_fd_, fd_);
        close(saved_fd_);
        stream_ = saved_stream_;
    }
    standard_stream(const standard_stream&) = delete;
    standard_stream& operator=(const standard_stream&) = delete;

  private:
    int fd_;
    FILE*& stream_;
    FILE* saved_stream_;
    int saved_fd_ = -1;
};

// Standard error collected in memory for a run.
class error_capture {
  public:
    error_capture() : saved_(stderr) {
        memory_ = open_memstream(&buffer_, &length_);
        if (!memory_)
            broken("open_memstream");
        stderr = memory_;
    }
    ~error_capture() {
        stderr = saved_;
        std::fclose(memory_);
        std::free(buffer_);
    }
    error_capture(const error_capture&) = delete;
    error_capture& operator=(const error_capture&) = delete;

    std::string text() {
        std::fflush(memory_);
        return std::string(buffer_, length_);
    }

  private:
    FILE* saved_;
    FILE* memory_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t length_ = 0;
};

// A run that does not end within the children's deadline ends the test
// program with a line on its standard error (never taken over by a run)
// naming the run: a hang fails instead of stalling the suite. One thread
// watches every run.
class watchdog {
  public:
    static watchdog& instance() {
        static watchdog* w = new watchdog; // never destroyed: its thread runs to the end
        return *w;
    }

    void arm(const std::string& command, int seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        command_ = command;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        seconds_ = seconds;
        armed_ = true;
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        armed_ = false;
    }

  private:
    std::mutex mutex_;
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_;
    int seconds_ = 0;
    std::string command_;

    watchdog() {
        std::thread([this] { watch(); }).detach();
    }

    [[noreturn]] void watch() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard<std::mutex> lock(mutex_);
            if (armed_ && std::chrono::steady_clock::now() > deadline_) {
                const std::string text =
                    "in-process run still running after " + std::to_string(seconds_) + " s: " + command_ + "\n";
                (void)!write(STDERR_FILENO, text.data(), text.size());
                std::_Exit(124);
            }
        }
    }
};

} // namespace

run_result run_in_process(const program& p, const std::vector<std::string>& args, const std::string& input,
                          const in_process_options& options) {
    // A reader that goes away must not end the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> words = {options.argv0.value_or(p.name)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const int out_fd = options.stdout_path.empty()
                           ? memory_file("standard output", "")
                           : checked(open(options.stdout_path.c_str(), O_WRONLY | O_CLOEXEC), "open");
    int in_fd = -1;
    std::unique_ptr<pipe_feeder> feeder;
    if (options.stdin_regular)
        in_fd = memory_file("standard input", input);
    else
        feeder = std::make_unique<pipe_feeder>(input, options.stdin_piece);

    run_result r;
    {
        standard_stream in(STDIN_FILENO, stdin, feeder ? feeder->read_end() : in_fd, "rb");
        standard_stream out(STDOUT_FILENO, stdout, out_fd, "wb");
        error_capture err;
        std::string command;
        for (const std::string& w : words)
            command += (command.empty() ? "" : " ") + w;
        watchdog::instance().arm(command, child_deadline_seconds);
        r.status =
            p.entry(static_cast<int>(argv.size()) - 1, argv.data(), tool_settings{static_cast<int>(options.level)}) &
            0xff;
        watchdog::instance().disarm();
        r.err = err.text();
    }
    if (feeder)
        feeder->finish();
    if (in_fd >= 0)
        close(in_fd);
    if (options.stdout_path.empty())
        r.out = whole_file(out_fd);
    close(out_fd);
    return r;
}

namespace {

thread_local void (*frame_body)(void*) = nullptr;
thread_local void* frame_arg = nullptr;

int run_frame_body(int, char**) {
    frame_body(frame_arg);
    return 0;
}

} // namespace

framed_result run_in_frame(void (*body)(void* arg), void* arg) {
    frame_body = body;
    frame_arg = arg;
    char name[] = "rleconv";
    char* argv[] = {name, nullptr};
    framed_result r;
    testing::internal::CaptureStderr();
    r.status = tool_main("rleconv", run_frame_body, 1, argv);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}
