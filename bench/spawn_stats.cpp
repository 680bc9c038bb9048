// Runs a command RUNS times and prints, for each run, its wall time in
// seconds (fork to reaping), its peak resident memory in bytes (the kernel's
// ru_maxrss, as /usr/bin/time -v reports it) and its exit status:
//
//   spawn_stats RUNS OUTFILE COMMAND [ARG...]
//
// Standard input is /dev/null and standard output goes to OUTFILE. A small
// program of its own, forked rather than spawned from a large interpreter,
// so that the child's peak memory is its own and not the parent's.

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: spawn_stats RUNS OUTFILE COMMAND [ARG...]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    for (int i = 0; i < runs; ++i) {
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t pid = fork();
        if (pid < 0) {
            std::perror("spawn_stats: fork");
            return 1;
        }
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
                _exit(126);
            execv(argv[3], argv + 3);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid) {
            std::perror("spawn_stats: wait4");
            return 1;
        }
        clock_gettime(CLOCK_MONOTONIC, &end);
        double wall = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) * 1e-9;
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::printf("%.9f %lld %d\n", wall, static_cast<long long>(usage.ru_maxrss) * 1024, code);
    }
    return 0;
}
