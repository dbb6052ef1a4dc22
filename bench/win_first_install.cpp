// The addon pack's first install as the Windows program makes it, timed step
// by step, with and without the copies' stat data adopted into the index:
//
//   win_first_install adopt|plain URL CA FOLDER
//   win_first_install update URL CA FOLDER an update of FOLDER's game folder
//   win_first_install copy CLONE DEST [THREADS]  the copy-over of a clone alone
//   win_first_install remove FOLDER        the force-remove of a folder alone
//
// Clones URL into FOLDER\game\tarnwick\Addon\gitee as the program does,
// copies the tree over FOLDER\game, sets aside and resets the game folder to
// the fetched commit, then once more as the next update would. Prints one line:
//   clone S copy S reset S again S total S
// in seconds. FOLDER must not exist. update runs the update as the program
// does, on the folder an install left, and prints
//   reset S fetch S pull S total S
// (the set-aside and reset before it, the fetch, then the pull's set-aside
// and fast-forward, whose own fetch then finds nothing new). copy and remove
// print "copy S" and "remove S", timed inside the process; THREADS sets how
// many threads the copy uses (the program's own choice unless given).

#include "app/settings.h"
#include "fs/backup.h"
#include "fs/filetree.h"
#include "net/http_client.h"
#include "platform/windows_platform.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/git_http.h"
#include "sync/pull.h"
#include "sync/untracked.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point& start)
{
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    start = now;
    return seconds;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring op = argc > 1 ? argv[1] : L"";
    if ((op == L"copy" && (argc == 4 || argc == 5)) || (op == L"remove" && argc == 3)) {
        try {
            auto start = Clock::now();
            if (op == L"copy")
                copyClone(argv[2], argv[3], {}, argc == 5 ? static_cast<unsigned>(std::stoul(argv[4])) : 0);
            else
                forceRemove(argv[2]);
            std::printf("%s %.3f\n", op == L"copy" ? "copy" : "remove", since(start));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "win_first_install: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: win_first_install adopt|plain|update URL CA FOLDER | copy CLONE DEST [THREADS] | "
                             "remove FOLDER\n");
        return 2;
    }
    try {
        const bool adopt = std::wstring(argv[1]) == L"adopt";
        const auto text = [](const wchar_t* w) {
            const std::u8string u = fs::path(w).u8string();
            return std::string(u.begin(), u.end());
        };
        WindowsPlatform system; // the program's paths go through it
        setPlatform(system);
        setCaFile(text(argv[3]));
        installGitTransport();
        const fs::path folder = argv[4];
        if (std::wstring(argv[1]) == L"update") {
            const fs::path game = folder / L"game";
            const Repository repo = openRepository(gitPath(game / L".git"));
            if (!repo)
                throw std::runtime_error("no repository to update");
            Backup backup(folder / L"backup");
            auto start = Clock::now();
            const auto total = start;
            setAsideAndReset(backup, repo.get(), game);
            const double reset = since(start);
            if (!fetchAndAnalyse(repo.get()))
                throw std::runtime_error("no remote to fetch");
            const double fetch = since(start);
            pull(
                repo.get(), "origin", "master",
                [&](git_index* target) {
                    const auto tracked = gitOwn<Index>(git_repository_index, repo.get());
                    setAside(backup, game, tracked.get(), target, {}, Rewrites::Changed);
                },
                nullptr, WorkTree::Whole);
            const double pulled = since(start);
            std::printf("reset %.3f fetch %.3f pull %.3f total %.3f\n", reset, fetch, pulled,
                        std::chrono::duration<double>(Clock::now() - total).count());
            return 0;
        }
        const fs::path cache = folder / L"game" / L"tarnwick" / L"Addon" / L"gitee";
        fs::create_directories(cache.parent_path()); // as the layout leaves it

        auto start = Clock::now();
        const auto total = start;
        if (!clonePack(text(argv[2]), text(cache.wstring().c_str())))
            throw std::runtime_error("the clone failed");
        const double clone = since(start);

        copyClone(cache, folder / L"game");
        const double copy = since(start);

        git_repository* raw = nullptr;
        gitCheck(git_repository_open(&raw, gitPath(folder / L"game").c_str()));
        Repository repo(raw);
        Backup backup(folder / L"backup");
        if (adopt)
            adoptCopies(repo.get());
        setAsideAndReset(backup, repo.get(), folder / L"game");
        const double reset = since(start);
        setAsideAndReset(backup, repo.get(), folder / L"game");
        const double again = since(start);
        std::printf("clone %.3f copy %.3f reset %.3f again %.3f total %.3f\n", clone, copy, reset, again,
                    std::chrono::duration<double>(Clock::now() - total).count());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "win_first_install: %s\n", e.what());
        return 1;
    }
}
