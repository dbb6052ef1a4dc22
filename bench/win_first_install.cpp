// The addon pack's first install as the Windows program makes it, timed step
// by step, with and without the copies' stat data adopted into the index:
//
//   win_first_install adopt|plain URL CA FOLDER
//   win_first_install copy CLONE DEST      the copy-over of a clone alone
//   win_first_install remove FOLDER        the force-remove of a folder alone
//
// Clones URL into FOLDER\cache, copies the tree over FOLDER\game, hard-resets
// the game folder to the fetched commit, then checks it once more as the next
// update would (a second hard reset). Prints one line:
//   clone S copy S reset S again S total S
// in seconds. FOLDER must not exist. copy and remove print "copy S" and
// "remove S", timed inside the process.

#include "app/settings.h"
#include "fs/filetree.h"
#include "platform/http_client.h"
#include "sync/addon.h"
#include "sync/git_handles.h"
#include "sync/git_http.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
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

void hardReset(git_repository* repo)
{
    git_oid id;
    gitCheck(git_reference_name_to_id(&id, repo, "refs/remotes/origin/master"));
    git_object* raw = nullptr;
    gitCheck(git_object_lookup(&raw, repo, &id, GIT_OBJECT_COMMIT));
    gitCheck(git_reset(repo, raw, GIT_RESET_HARD, nullptr));
    git_object_free(raw);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring op = argc > 1 ? argv[1] : L"";
    if ((op == L"copy" && argc == 4) || (op == L"remove" && argc == 3)) {
        try {
            auto start = Clock::now();
            if (op == L"copy")
                copyClone(argv[2], argv[3]);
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
        std::fprintf(stderr, "usage: win_first_install adopt|plain URL CA FOLDER | copy CLONE DEST | remove FOLDER\n");
        return 2;
    }
    try {
        const bool adopt = std::wstring(argv[1]) == L"adopt";
        const auto text = [](const wchar_t* w) {
            const std::u8string u = fs::path(w).u8string();
            return std::string(u.begin(), u.end());
        };
        setCaFile(text(argv[3]));
        installGitTransport();
        const fs::path folder = argv[4];
        const fs::path cache = folder / L"game" / L"tarnwick" / L"Addon" / L"gitee";
        fs::create_directories(cache.parent_path()); // as the layout leaves it

        auto start = Clock::now();
        const auto total = start;
        git_repository* cloned = nullptr;
        gitCheck(git_clone(&cloned, text(argv[2]).c_str(), gitPath(cache).c_str(), nullptr));
        git_repository_free(cloned);
        const double clone = since(start);

        copyClone(cache, folder / L"game");
        const double copy = since(start);

        git_repository* raw = nullptr;
        gitCheck(git_repository_open(&raw, gitPath(folder / L"game").c_str()));
        Repository repo(raw);
        if (adopt)
            adoptCopies(repo.get());
        hardReset(repo.get());
        const double reset = since(start);
        hardReset(repo.get());
        const double again = since(start);
        std::printf("clone %.3f copy %.3f reset %.3f again %.3f total %.3f\n", clone, copy, reset, again,
                    std::chrono::duration<double>(Clock::now() - total).count());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "win_first_install: %s\n", e.what());
        return 1;
    }
}
