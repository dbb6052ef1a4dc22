// Starts one measured side and reports its wall time and peak memory:
//
//   bench-exec REPORT PROGRAM [ARG...]
//
// writes "<start ns> <end ns> <wait status> <max RSS kB> <CPU us>\n" to
// REPORT: CLOCK_MONOTONIC times, and user plus system time of the side's
// processes. The side must be started from a small process: a new process
// inherits the peak resident size of the one that started it until it execs,
// and wait4 reports that peak, so a side started straight from the bench
// would show the bench's own memory. Linked statically, this one is tiny.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

namespace {

long long nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench-exec REPORT PROGRAM [ARG...]\n");
        return 125;
    }
    pid_t pid = -1;
    const long long start = nowNs();
    const int rc = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
    if (rc != 0) {
        std::fprintf(stderr, "bench-exec: cannot start %s: %s\n", argv[2], std::strerror(rc));
        return 126;
    }
    rusage usage{};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const long long end = nowNs();
    std::FILE* report = std::fopen(argv[1], "w");
    if (!report)
        return 125;
    const long long cpu = (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000LL +
                          usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::fprintf(report, "%lld %lld %d %ld %lld\n", start, end, status, usage.ru_maxrss, cpu);
    return std::fclose(report) == 0 ? 0 : 125;
}
