// Preloaded into both programs of the start-up pair (LD_PRELOAD), so "window
// shown" is taken the same way in each without touching either: the first
// time Qt Widgets puts a painted frame of a main window (not a dialog or a
// popup) on the screen, the probe appends
// "<CLOCK_MONOTONIC ns>\n" to $BENCH_SHOWN_FILE and ends the process, whose
// peak resident memory the parent then reads from wait4.

#include <QBackingStore>
#include <QWindow>

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

using Flush = void (*)(QBackingStore*, const QRegion&, QWindow*, const QPoint&);

Flush realFlush()
{
    static const Flush real =
        reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "_ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint"));
    return real;
}

bool watched(const QWindow* window)
{
    return window && window->type() == Qt::Window;
}

void report()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%lld\n",
                                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (const char* file = std::getenv("BENCH_SHOWN_FILE")) {
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, line, static_cast<size_t>(n));
            ::close(fd);
        }
    }
}

} // namespace

// Interposes Qt's own: Qt Widgets calls it across a library boundary.
void QBackingStore::flush(const QRegion& region, QWindow* window, const QPoint& offset)
{
    realFlush()(this, region, window, offset);
    if (watched(window ? window : this->window())) {
        report();
        ::_exit(0);
    }
}
