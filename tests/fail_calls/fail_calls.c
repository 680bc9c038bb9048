/* A library preloaded into a program under test (LD_PRELOAD) that makes
 * calls of its choice fail: one of its allocations, so that every place
 * that takes memory can be made to run out on purpose, and the cutting back
 * of a file, which nothing else makes fail at will.
 *
 *   FAIL_ALLOC_AT=n          the n-th allocation fails (from 1); unset or 0:
 *                            none does
 *   FAIL_ALLOC_FROM_ON=1     ... and every one after it, as when memory has
 *                            really run out
 *   FAIL_ALLOC_COUNT_FILE=p  at exit, the number of allocations counted is
 *                            written to p in decimal
 *   FAIL_TRUNCATE=e          every ftruncate fails with errno e
 *   GROW_FILE=p GROW_FROM=q  at the second read of the file p, the bytes of
 *                            q are appended to p first: a file that grows
 *                            while it is read, as when its writer stays
 *                            ahead of the reader
 *   CHECK_PLACES=p           every read and write of 4096 bytes or more is
 *                            checked: does the kernel's copy run at full
 *                            speed, its destination lying at the place of
 *                            its source modulo 64, or 32 to 63 bytes past it
 *                            (not 1 to 31)? The file's place is a regular
 *                            file's position, or its end when it appends; a
 *                            pipe's bytes moved so far. At exit, the calls
 *                            checked and those misplaced are written to p
 *
 * Counted: malloc, calloc, realloc (but for a free), posix_memalign,
 * aligned_alloc, memalign, valloc, pvalloc, and anonymous mmap (large pixel
 * blocks are mapped on their own). The C library's internal uses (stdio's
 * FILE records and buffers) call these too and are counted with the rest.
 *
 * Counting starts when main is entered: the program's start is taken over
 * (__libc_start_main) to learn where that is. What comes before, the dynamic
 * loader and the static constructors (among them the C++ runtime's reserve
 * for the exceptions it throws when memory is short), is not counted and
 * never fails: without that reserve, memory that is short from the start
 * could not even be reported by an exception, and that is the runtime's
 * limit, not the program's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

typedef void* (*mmap_fn)(void*, size_t, int, int, int, off_t);
typedef int (*main_fn)(int, char**, char**);
typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static unsigned long counted;
static unsigned long fail_at;
static int truncate_error;
static int from_on;
static int active;
static mmap_fn real_mmap;
static main_fn real_main;

static unsigned long parse(const char* text) {
    unsigned long v = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text)
        v = v * 10 + (unsigned long)(*text - '0');
    return v;
}

static int counted_main(int argc, char** argv, char** envp) {
    real_mmap = (mmap_fn)dlsym(RTLD_NEXT, "mmap");
    fail_at = parse(getenv("FAIL_ALLOC_AT"));
    const char* f = getenv("FAIL_ALLOC_FROM_ON");
    from_on = f && *f == '1';
    truncate_error = (int)parse(getenv("FAIL_TRUNCATE"));
    active = 1;
    return real_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
    start_fn real_start = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    real_main = main;
    return real_start(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

__attribute__((destructor)) static void report(void) {
    active = 0;
    const char* path = getenv("FAIL_ALLOC_COUNT_FILE");
    if (!path)
        return;
    char text[32];
    int n = sizeof text;
    text[--n] = '\n';
    unsigned long v = counted;
    do
        text[--n] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, text + n, sizeof text - (size_t)n);
        (void)ignored;
        close(fd);
    }
}

/* Counts one allocation; true when it must fail. */
static int fails(void) {
    if (!active)
        return 0;
    ++counted;
    if (fail_at == 0 || counted < fail_at || (counted > fail_at && !from_on))
        return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t n) {
    return fails() ? NULL : __libc_malloc(n);
}

void* calloc(size_t n, size_t size) {
    return fails() ? NULL : __libc_calloc(n, size);
}

void* realloc(void* p, size_t n) {
    if (n == 0 && p) /* frees */
        return __libc_realloc(p, n);
    return fails() ? NULL : __libc_realloc(p, n);
}

void* memalign(size_t align, size_t n) {
    return fails() ? NULL : __libc_memalign(align, n);
}

void* aligned_alloc(size_t align, size_t n) {
    return fails() ? NULL : __libc_memalign(align, n);
}

int posix_memalign(void** out, size_t align, size_t n) {
    if (align < sizeof(void*) || (align & (align - 1)) != 0)
        return EINVAL;
    if (fails())
        return ENOMEM;
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n) {
    return fails() ? NULL : __libc_memalign((size_t)sysconf(_SC_PAGESIZE), n);
}

void* pvalloc(size_t n) {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return fails() ? NULL : __libc_memalign(page, (n + page - 1) & ~(page - 1));
}

void* mmap(void* addr, size_t n, int prot, int flags, int fd, off_t offset) {
    if ((flags & MAP_ANONYMOUS) && fails())
        return MAP_FAILED;
    return real_mmap(addr, n, prot, flags, fd, offset);
}

int ftruncate(int fd, off_t length) {
    if (truncate_error) {
        errno = truncate_error;
        return -1;
    }
    return (int)syscall(SYS_ftruncate, fd, length);
}

/* Appends the bytes of `from` to `to`. */
static void append_file(const char* to, const char* from) {
    int in = open(from, O_RDONLY);
    int out = open(to, O_WRONLY | O_APPEND);
    char bytes[4096];
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = (ssize_t)syscall(SYS_read, in, bytes, sizeof bytes)) > 0)
        if (syscall(SYS_write, out, bytes, (size_t)n) != n)
            break;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
}

static unsigned long places_checked, places_missed;
static unsigned long long moved_through[1024]; /* the bytes a pipe's descriptor has moved */

/* Checks a large read (from the file into buf) or write (from buf into the
 * file) before it is made. */
static void check_place(int fd, const void* buf, size_t n, int reading) {
    if (!active || n < 4096 || fd < 0 || fd >= 1024 || !getenv("CHECK_PLACES"))
        return;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    unsigned long long at = moved_through[fd];
    if (S_ISREG(st.st_mode)) {
        const int flags = fcntl(fd, F_GETFL);
        at = flags >= 0 && (flags & O_APPEND) ? (unsigned long long)st.st_size
                                              : (unsigned long long)lseek(fd, 0, SEEK_CUR);
    }
    ++places_checked;
    const unsigned long long address = (unsigned long long)(size_t)buf;
    const unsigned long long ahead = (reading ? address - at : at - address) % 64;
    if (ahead >= 1 && ahead <= 31)
        ++places_missed;
}

static void count_moved(int fd, ssize_t done) {
    if (done > 0 && fd >= 0 && fd < 1024)
        moved_through[fd] += (unsigned long long)done;
}

__attribute__((destructor)) static void report_places(void) {
    const char* path = getenv("CHECK_PLACES");
    if (!path)
        return;
    active = 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    char text[64];
    int n = 0;
    for (int k = 0; k < 2; ++k) {
        unsigned long v = k == 0 ? places_checked : places_missed;
        char digits[24];
        int d = 0;
        do
            digits[d++] = (char)('0' + v % 10);
        while ((v /= 10) != 0);
        while (d > 0)
            text[n++] = digits[--d];
        text[n++] = k == 0 ? ' ' : '\n';
    }
    ssize_t ignored = write(fd, text, (size_t)n);
    (void)ignored;
    close(fd);
}

ssize_t write(int fd, const void* buf, size_t n) {
    check_place(fd, buf, n, 0);
    const ssize_t done = (ssize_t)syscall(SYS_write, fd, buf, n);
    count_moved(fd, done);
    return done;
}

ssize_t read(int fd, void* buf, size_t n) {
    static int reads_of_grown_file;
    const char* grow = active ? getenv("GROW_FILE") : NULL;
    struct stat read_st, grow_st;
    if (grow && reads_of_grown_file < 2 && fstat(fd, &read_st) == 0 && stat(grow, &grow_st) == 0 &&
        read_st.st_dev == grow_st.st_dev && read_st.st_ino == grow_st.st_ino && ++reads_of_grown_file == 2)
        append_file(grow, getenv("GROW_FROM"));
    check_place(fd, buf, n, 1);
    const ssize_t done = (ssize_t)syscall(SYS_read, fd, buf, n);
    count_moved(fd, done);
    return done;
}
