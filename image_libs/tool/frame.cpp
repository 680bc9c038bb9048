#include "frame.h"

#include "fault.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* msg_no_memory = "out of memory for %s";
constexpr const char* msg_no_memory_image = "out of memory for a %dx%d image with %d channel%s";
constexpr const char* msg_open = "cannot open for writing: %s";
constexpr const char* msg_write = "write error: %s";
constexpr const char* msg_uncut = "; cutting the file back to its last complete image failed: %s";

// An output of the run.
struct output {
    FILE* file = nullptr;
    int fd = -1;
    bool cut_back = false; // a named regular file, emptied when opened
    unsigned long long complete = 0;
    char* name = nullptr; // the record's place for it, written when the output is opened

    // Unused again; its name's place is kept.
    void reset() {
        file = nullptr;
        fd = -1;
        cut_back = false;
        complete = 0;
    }
};

// What ends a run: a fault or an answer, with its line when it has one.
struct run_end {
    int status;
    bool write_error = false;
    char line[4 * 4096 + 1024] = "";
};

// The run in progress. Fixed places rather than strings where a fault may
// be that memory ran out. The small fields come first and the names last,
// and a name's place is written only when it is used, so that a run
// touches no page of the names it does not use.
struct run_record {
    char own_name[32] = "rleconv";
    char shown_name[256] = "rleconv";
    int vector_level = -1;
    int context_image = 0;
    struct hook {
        void (*fn)(void*);
        void* arg;
    } hooks[8] = {};
    int hook_count = 0;
    output outputs[2];
    char context_input[4096]; // its first byte set when the run starts (zero outside a run)
    char output_names[2][4096];
};

thread_local run_record* current = nullptr;
constinit run_record fallback{}; // outside any run (a library call made by a test); never written before one

run_record& run() {
    return current ? *current : fallback;
}

// The output a signal cuts back: plain values that a signal handler may read.
std::atomic<int> signal_fd{-1};
std::atomic<long long> signal_complete{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free);

output* find_output(FILE* f) {
    for (output& o : run().outputs)
        if (o.file == f && f)
            return &o;
    return nullptr;
}

// Returns 0, or the error that kept the file from being cut back.
int cut_back(const output& o) {
    if (!o.cut_back)
        return 0;
    return ftruncate(o.fd, static_cast<off_t>(o.complete)) == 0 ? 0 : errno;
}

void copy_name(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

[[noreturn]] void end_with_line(run_end& e) {
    throw e;
}

// The run's end: what registered hooks release, outputs not closed closed.
void finish(run_record& r) {
    while (r.hook_count > 0) {
        const run_record::hook h = r.hooks[--r.hook_count];
        h.fn(h.arg);
    }
    for (output& o : r.outputs) {
        if (!o.file)
            continue;
        if (signal_fd == o.fd)
            signal_fd = -1;
        if (o.file != stdout)
            std::fclose(o.file);
        o.reset();
    }
}

} // namespace

const char* cmd_name(char** argv) {
    const char* name = argv && argv[0] ? argv[0] : "";
    if (const char* slash = std::strrchr(name, '/'))
        name = slash + 1;
    return *name ? name : run().own_name;
}

int tool_main(const char* own_name, int (*run_program)(int argc, char** argv), int argc, char** argv,
              const tool_settings& settings) {
    run_record record;
    record.context_input[0] = '\0';
    copy_name(record.own_name, sizeof record.own_name, own_name);
    run_record* const outer = current;
    current = &record;
    rlc::show_name(cmd_name(argv), record.shown_name, sizeof record.shown_name);
    record.vector_level = settings.vector_level;
    int status;
    try {
        try {
            status = run_program(argc, argv);
        } catch (const std::bad_alloc&) {
            tool_no_memory("the conversion");
        }
    } catch (const run_end& e) {
        status = e.status;
        // The outputs go back to their last complete image, and a failed
        // write whose file cannot be cut back says so too.
        int uncut = 0;
        for (output& o : record.outputs)
            if (o.file)
                if (const int error = cut_back(o); error && !uncut)
                    uncut = error;
        char uncut_text[256] = "";
        if (e.write_error && uncut)
            std::snprintf(uncut_text, sizeof uncut_text, msg_uncut, std::strerror(uncut));
        if (e.line[0])
            std::fprintf(stderr, "%s: %s%s\n", record.shown_name, e.line, uncut_text);
    }
    finish(record);
    current = outer;
    return status;
}

const char* tool_name() {
    return run().shown_name;
}
const char* tool_own_name() {
    return run().own_name;
}
int tool_vector_level() {
    return run().vector_level;
}

void tool_at_run_end(void (*hook)(void*), void* arg) {
    run_record& r = run();
    if (r.hook_count == static_cast<int>(std::size(r.hooks)))
        tool_fail(nullptr, 0, "%s", "too many parts of the run to release"); // a fault of the build
    r.hooks[r.hook_count++] = {hook, arg};
}

void tool_vfail(const char* file, int image, const char* fmt, va_list ap) {
    char text[sizeof(rlc::fault::text)];
    std::vsnprintf(text, sizeof text, fmt, ap);
    run_end e{1};
    if (file) {
        rlc::fault f;
        f.image = image;
        copy_name(f.text, sizeof f.text, text);
        rlc::format_message(f, file, e.line, sizeof e.line);
    } else {
        copy_name(e.line, sizeof e.line, text);
    }
    end_with_line(e);
}

void tool_fail(const char* file, int image, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tool_vfail(file, image, fmt, ap);
}

void tool_fail_line(const char* line, bool write_error) {
    run_end e{1, write_error};
    copy_name(e.line, sizeof e.line, line);
    end_with_line(e);
}

void tool_end(int status) {
    run_end e{status};
    end_with_line(e);
}

void tool_set_context(const char* input, int image) {
    run_record& r = run();
    if (input != r.context_input)
        copy_name(r.context_input, sizeof r.context_input, input ? input : "");
    r.context_image = image;
}

void tool_fail_image(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    run_record& r = run();
    tool_vfail(r.context_input[0] ? r.context_input : nullptr, r.context_image, fmt, ap);
}

void tool_no_memory(const char* what) {
    tool_fail_image(msg_no_memory, what);
}

void tool_no_memory_for_image(int cols, int rows, int channels) {
    tool_fail_image(msg_no_memory_image, cols, rows, channels, channels == 1 ? "" : "s");
}

FILE* tool_open_output(const char* name, bool keep) {
    run_record& r = run();
    output* o = nullptr;
    for (output& slot : r.outputs)
        if (!slot.file && !o)
            o = &slot;
    if (!o)
        tool_fail(name, 0, "%s", "a second output of the run"); // a fault of the program
    FILE* f = stdout;
    const bool named = name && std::strcmp(name, "-") != 0;
    if (named) {
        // Kept: created when missing, else left as it is (nothing is
        // written); append mode is the one that neither empties nor fails.
        f = std::fopen(name, keep ? "ab" : "wb");
        if (!f)
            tool_fail(name, 0, msg_open, std::strerror(errno));
    }
    o->reset();
    o->file = f;
    o->fd = fileno(f);
    o->name = r.output_names[o - r.outputs];
    copy_name(o->name, sizeof r.output_names[0], named ? name : "standard output");
    // A kept file is never cut: nothing is written to it, and its bytes
    // are the user's, whatever ends the run.
    struct stat st;
    o->cut_back = named && !keep && fstat(o->fd, &st) == 0 && S_ISREG(st.st_mode);
    if (o->cut_back) {
        signal_complete = 0;
        signal_fd = o->fd;
    }
    return f;
}

const char* tool_output_name(FILE* f) {
    const output* o = find_output(f);
    return o ? o->name : "output";
}

void tool_output_complete(FILE* f, unsigned long long bytes) {
    output* o = find_output(f);
    if (!o)
        return;
    o->complete = bytes;
    if (o->cut_back && signal_fd == o->fd)
        signal_complete = static_cast<long long>(bytes);
}

void tool_close_output(FILE* f) {
    output* o = find_output(f);
    char name[4096];
    copy_name(name, sizeof name, o ? o->name : "output");
    if (o) {
        if (signal_fd == o->fd)
            signal_fd = -1;
        o->reset();
    }
    const int status = std::fclose(f);
    const int error = errno;
    if (status != 0)
        tool_fail(name, 0, msg_write, std::strerror(error));
}

void tool_signal_cut_back() noexcept {
    const int fd = signal_fd;
    if (fd >= 0)
        (void)ftruncate(fd, static_cast<off_t>(signal_complete.load()));
}

void tool_die_out_of_memory() noexcept {
    run_record& r = run();
    for (output& o : r.outputs)
        if (o.file)
            cut_back(o);
    rlc::fault f;
    f.image = r.context_image;
    copy_name(f.text, sizeof f.text, "out of memory");
    static char message[sizeof(run_end::line)];
    static char line[sizeof(run_end::line) + 300];
    if (r.context_input[0])
        rlc::format_message(f, r.context_input, message, sizeof message);
    else
        copy_name(message, sizeof message, f.text);
    const int n = std::snprintf(line, sizeof line, "%s: %s\n", r.shown_name, message);
    if (n > 0)
        (void)!write(STDERR_FILENO, line, static_cast<std::size_t>(n));
    _exit(1);
}
