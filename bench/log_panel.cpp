// The update-log panel against a bare QPlainTextEdit showing the same text.
//
//   tarnwick-bench-log [--runs N] [--deadline SECONDS]
//
// For each log (one line of 1 MB without a line end; 256 KiB of short lines)
// both sides run in a process of their own, alternating: "ours" is the
// program's way (the log cut at its limit and laid out in short blocks), the
// reference puts the same body into a plain QPlainTextEdit of the panel's
// size. Each side's time runs from setting the text until the panel has
// painted; a side still busy at the deadline is ended and shown as over it.

#include "app/settings.h"
#include "selfupdate/update_log.h"
#include "text/utf8.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string body(const std::string& which)
{
    if (which == "line")
        return std::string(1024 * 1024, 'x');
    std::string s;
    while (s.size() < 256 * 1024)
        s += "2020.1.18 修复字体，新增线路\r\n";
    return s;
}

// One side, in this process: milliseconds until the panel has painted.
int side(const std::string& mode, const std::string& which, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QPlainTextEdit panel;
    const QFontMetrics metrics(panel.font());
    panel.setFixedSize(35 * metrics.horizontalAdvance('0') + 12, 8 * metrics.lineSpacing() + 12);
    panel.show();
    QCoreApplication::processEvents();
    const std::string raw = body(which);

    const auto start = std::chrono::steady_clock::now();
    QString text;
    if (mode == "ours") {
        const std::string cut = tarnwick::cutAtCharacter(raw, tarnwick::settings().logLimit);
        const std::string shown = tarnwick::updateLogText(cut);
        text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    } else {
        text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    }
    panel.setPlainText(text);
    panel.viewport()->repaint();
    QCoreApplication::processEvents();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%lld\n", static_cast<long long>(ms.count()));
    return 0;
}

// Runs one side in a child; its time in ms, or -1 when it passed the deadline.
long run(const char* self, const char* mode, const char* which, int deadline)
{
    int out[2];
    if (::pipe(out) != 0)
        return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(self, self, "--side", mode, which, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(deadline);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(out[0]);
            return -1;
        }
        ::usleep(20000);
    }
    char buffer[64] = {};
    const ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    return n > 0 ? std::atol(buffer) : -2;
}

std::string shown(long ms, int deadline)
{
    return ms == -1 ? "> " + std::to_string(deadline * 1000) : ms < 0 ? "failed" : std::to_string(ms);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--side") == 0)
        return side(argv[2], argv[3], argc, argv);

    int runs = 3;
    int deadline = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--deadline") == 0)
            deadline = std::atoi(argv[i + 1]);
    }
    std::printf("%-38s %-12s %12s %12s %12s\n", "log", "side", "median ms", "min ms", "max ms");
    for (const char* which : {"line", "lines"}) {
        std::vector<long> ours, bare;
        for (int r = 0; r < runs; ++r) {
            ours.push_back(run(argv[0], "ours", which, deadline));
            bare.push_back(run(argv[0], "bare", which, deadline));
        }
        const char* name = std::strcmp(which, "line") == 0 ? "1 MB in one line" : "256 KiB of short lines";
        for (auto* side : {&ours, &bare}) {
            // A run past the deadline counts as the slowest.
            std::sort(side->begin(), side->end(), [](long a, long b) {
                return (a < 0 ? LONG_MAX : a) < (b < 0 ? LONG_MAX : b);
            });
            std::printf("%-38s %-12s %12s %12s %12s\n", name, side == &ours ? "panel" : "QPlainTextEdit",
                        shown((*side)[side->size() / 2], deadline).c_str(), shown(side->front(), deadline).c_str(),
                        shown(side->back(), deadline).c_str());
        }
    }
    return 0;
}
