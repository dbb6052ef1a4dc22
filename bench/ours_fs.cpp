// Our side of the file-tree pairs, one operation per process and linked with
// the core alone, so that starting it costs about what starting cp does:
//
//   tarnwick-bench-fs move FROM TO       the first install's copy-over of a clone (TO exists)
//   tarnwick-bench-fs remove DIR         force-remove
//   tarnwick-bench-fs fonts CACHE GAME   the font update's distribution: the
//       pack's Fonts folder into the game's, then the master font over every
//       game font name, with the same calls and in the same order

#include "app/globals.h"
#include "fs/filetree.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

void distribute(const fs::path& cache, const fs::path& game)
{
    const fs::path fonts = game / "Fonts";
    const fs::path master = fonts / "ARKai_T.ttf";
    forceRemove(master);
    moveFiles(cache / "Fonts", fonts);
    std::vector<fs::path> names;
    for (const std::string& name : mainfontslist)
        names.push_back(fonts / name);
    const auto stop = copyOverEach(master, names, [&](std::size_t i) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(names[i], ec)) && fs::exists(fs::symlink_status(master, ec)))
            forceRemove(names[i]);
    }, fileWorkThreads());
    if (stop)
        std::rethrow_exception(stop->failure);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    try {
        if (op == "move" && argc == 4)
            copyClone(argv[2], argv[3]);
        else if (op == "remove" && argc == 3)
            forceRemove(argv[2]);
        else if (op == "fonts" && argc == 4)
            distribute(argv[2], argv[3]);
        else {
            std::fprintf(stderr, "usage: tarnwick-bench-fs move FROM TO | remove DIR | fonts CACHE GAME\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
