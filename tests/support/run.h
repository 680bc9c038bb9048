// The programs under test, and runs of them as child processes: for what
// only a process shows (its exit by a signal, its descriptors, a terminal,
// limits, the start-up, files that are the same file). Everything else runs
// in the test's own process (in_process.h).
#pragma once

#include "frame.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// What a run did.
struct run_result {
    int status = -1;   // exit status, or 128 + signal number
    std::string out;   // standard output, bytes as written
    std::string err;   // standard error
    bool hung = false; // a child still running at its deadline, and killed
};

// A program under test: its own name, its entry for a run in the test's
// process, and its executable for a run as a child.
struct program {
    const char* name;
    int (*entry)(int argc, char** argv, const tool_settings& settings);
    const char* exe;
};

namespace programs {
extern const program rleconv;
extern const program unrle;
} // namespace programs

// How long a child may run before it is taken to hang: far more than any
// run of the suite needs, so that only a hang reaches it (the sanitizers
// slow a run several times over).
#if defined(__SANITIZE_ADDRESS__)
constexpr int child_deadline_seconds = 240;
#else
constexpr int child_deadline_seconds = 60;
#endif

// How a child is started beyond its arguments and standard input.
struct child_options {
    std::optional<std::string> argv0 = {}; // argv[0]; the program's own name when not given
    std::string cwd = {};                  // working directory; empty: the test's own
    std::string stdin_path = {};           // standard input from this file; `input` is then unused
    std::string stdout_path = {};          // standard output to this file; empty: collected
    int stdin_fd = -1;                     // standard input is this descriptor of the test (a socket, a
                                           // FIFO held open); `input` is then unused
    int stdout_fd = -1;                    // standard output is this descriptor of the test
    bool stdout_append = false;            // open stdout_path for appending instead of truncating it
    bool stdin_closed = false;             // the child starts with no standard input at all
    bool stdout_closed = false;            // ... no standard output
    bool stderr_closed = false;            // ... no standard error (`err` stays empty)
    // Standard output is collected until this many bytes have come, and its
    // pipe then closed, as `head -c` closes it at the end of a pipeline.
    std::size_t stdout_keep = static_cast<std::size_t>(-1);
    std::vector<std::string> env = {};             // NAME=value added to the child's environment
    long long file_size_limit = -1;                // RLIMIT_FSIZE, SIGXFSZ left at its default action
    long long memory_limit = -1;                   // RLIMIT_AS
    std::vector<int> ignored_signals = {};         // the child starts with these ignored, as under nohup
    int deadline_seconds = child_deadline_seconds; // killed after this long: `hung` is set and the test fails
};

// Runs `p` as a child with `args` after its name; `input` goes to standard
// input, which is then closed.
run_result run_child(const program& p, const std::vector<std::string>& args, const std::string& input = "",
                     const child_options& options = {});

// A child started as run_child starts it, for a test that acts on it while
// it runs (sends it signals, watches its output file). Standard input is
// fed, and standard output and error are collected, in finish(); a child
// never finished is killed when the object goes.
class running_child {
  public:
    running_child(const program& p, const std::vector<std::string>& args, const std::string& input = "",
                  const child_options& options = {});
    ~running_child();
    running_child(const running_child&) = delete;
    running_child& operator=(const running_child&) = delete;

    pid_t pid() const { return pid_; }
    run_result finish();

  private:
    child_options options_;
    std::string command_; // for a message, should it hang
    std::string input_;
    pid_t pid_ = -1;
    int to_child_ = -1, from_out_ = -1, from_err_ = -1;
};

// A fresh scratch directory, removed with all it holds when the object goes.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    // Writes `bytes` to the file `name` inside; returns its path.
    std::string file(const std::string& name, const std::string& bytes) const;
};

// The lines of a run's standard error (or any text), without their ends.
std::vector<std::string> lines_of(const std::string& text);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
