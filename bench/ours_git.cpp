// Our side of the git pairs, one operation per process, so that its time and
// peak memory stand apart from the reference's:
//
//   tarnwick-bench-git install|check|update PREFIX GAME HOST CA
//
// install: the addon run's first install (clone into the cache, copy-over,
// hard reset); check: the update check (fetch, merge analysis); update: the
// addon run on an installed folder (reset, fetch, fast-forward). GAME is a
// Linux path; HOST serves the pack as "https://HOST/tarnwick/classic.git".
// Exits non-zero unless the run ends with the box it ends with when all went well.

#include "app/globals.h"
#include "app/settings.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "platform/wine_platform.h"
#include "support/scripted_toolkit.h"
#include "sync/addon.h"
#include "sync/git_http.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace tarnwick;

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: tarnwick-bench-git install|check|update PREFIX GAME HOST CA\n");
        return 2;
    }
    const std::string op = argv[1];
    WinePlatform system(argv[2], TARNWICK_CMD_RUNNER);
    setPlatform(system);
    test::ScriptedToolkit boxes;
    setToolkit(boxes);
    setCaFile(argv[5]);
    settings().sourcehosts = {argv[4], argv[4]};
    sourceid = 0;
    installGitTransport();

    const RunSnapshot run{argv[3], sourcelist.at(0), argv[4]};
    test::Box expected;
    if (op == "install") {
        updateAddon(run);
        expected = test::success("插件下载完毕！");
    } else if (op == "check") {
        gamepath = run.game;
        checkUpdate();
        expected = test::notice("插件包已是最新版本！");
    } else if (op == "update") {
        updateAddon(run);
        expected = test::success("插件更新完毕！");
    } else {
        std::fprintf(stderr, "unknown operation %s\n", op.c_str());
        return 2;
    }

    const auto seen = boxes.boxes();
    for (const test::Box& b : seen)
        std::fprintf(stderr, "box: %s: %s\n", b.title.c_str(), b.text.c_str());
    return seen.size() == 1 && seen.front() == expected ? 0 : 1;
}
