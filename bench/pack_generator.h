#pragma once
// Seeded packs shaped like the real ones: an addon pack of thousands of small
// Lua and XML files with some incompressible textures and a few commits of
// history, and a font pack around one large master font.

#include "support/git_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::bench {

struct AddonShape {
    std::uint64_t seed = 20200118;
    std::size_t files = 8000;              // in the newest commit
    std::uint64_t bytes = 150'000'000;     // in the newest commit, about
    std::size_t textures = 110;            // 100 KB to 1 MB each, incompressible
};

struct AddonHistory {
    std::vector<std::string> commits; // oldest first; the last is the served master
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// Writes the pack into `repo`'s work clone in a few commits and pushes each.
AddonHistory generateAddonPack(test::PackRepo& repo, const AddonShape& shape);

// One more commit touching `count` files of the pack (edits, a few new files
// and replaced textures); returns its id.
std::string addUpdateCommit(test::PackRepo& repo, const AddonShape& shape, std::size_t count);

// The font pack: Fonts/ARKai_T.ttf of `masterBytes`, a small extra font and a readme.
std::string generateFontPack(test::PackRepo& repo, std::uint64_t seed, std::size_t masterBytes);

} // namespace tarnwick::bench
