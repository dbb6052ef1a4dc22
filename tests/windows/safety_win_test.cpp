// What keeps the player's data whole at the edges, on Windows' own file
// semantics: whole-file writes flushed before their rename, the free space of
// a volume, dated backups ordered by their stamps.

#include "fs/backup.h"
#include "fs/write_file.h"
#include "platform/native_fs.h"
#include "sync/pack_size.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace wintest;

class WinSafety : public testing::Test {
protected:
    void SetUp() override { windows(); }
    TempFolder tmp{L"安全 safety"};
};

TEST_F(WinSafety, WholeFileWriteReplacesAndLeavesNoPart)
{
    const fs::path file = tmp / L"设置";
    writeWholeFile(file, "old");
    writeWholeFile(file, std::string(3 << 20, 'x'));
    EXPECT_EQ(fileBytes(file), std::string(3 << 20, 'x'));
    EXPECT_FALSE(fs::exists(partFile(file)));
}

TEST_F(WinSafety, FreeSpaceIsTheVolumes)
{
    ULARGE_INTEGER available{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(tmp.path().c_str(), &available, nullptr, nullptr));
    const std::uintmax_t free = freeSpace(tmp.path());
    EXPECT_GT(free, 0u);
    // Other programs write meanwhile: the same volume within 64 MiB.
    const std::uintmax_t margin = 64ull << 20;
    EXPECT_LT(std::max<std::uintmax_t>(free, available.QuadPart) - std::min<std::uintmax_t>(free, available.QuadPart),
              margin);
    // A folder not made yet counts as the volume that would hold it.
    const std::uintmax_t later = freeSpace(tmp / L"not" / L"yet");
    EXPECT_LT(std::max(free, later) - std::min(free, later), margin);
    EXPECT_THROW(requireSpace(tmp.path(), free + (1ull << 40)), NotEnoughSpace);
    EXPECT_NO_THROW(requireSpace(tmp.path(), 0));
}

// A clock years behind names the new backup oldest; the stamps keep it.
TEST_F(WinSafety, BackupsArePrunedByTheirStampsNotTheirNames)
{
    const fs::path root = tmp / L"backup";
    writeBytes(tmp / L"game" / L"WTF" / L"Config.wtf", "settings");
    std::vector<std::wstring> earlier;
    for (int n = 1; n <= 5; ++n) {
        Backup made(root);
        // A file: a folder's copy sets its time through the C runtime, which Wine refuses.
        made.copyIn(tmp / L"game", tmp / L"game" / L"WTF" / L"Config.wtf");
        made.markShown();
        earlier.push_back(L"2099-01-0" + std::to_wstring(n) + L"_00-00-00");
        fs::rename(made.folder(), root / earlier.back());
    }
    writeBytes(tmp / L"game" / L"Interface" / L"Mine.lua", "mine");
    Backup now(root);
    now.moveIn(tmp / L"game", tmp / L"game" / L"Interface" / L"Mine.lua");
    pruneBackups(root, now.name());
    EXPECT_TRUE(fs::exists(now.folder() / L"Interface" / L"Mine.lua"));
    EXPECT_FALSE(fs::exists(root / earlier[0]));
    for (std::size_t i = 1; i < earlier.size(); ++i)
        EXPECT_TRUE(fs::exists(root / earlier[i])) << i;

    // Put back, the folder holds nothing and goes.
    now.moveBack(tmp / L"game", tmp / L"game" / L"Interface" / L"Mine.lua");
    EXPECT_EQ(fileBytes(tmp / L"game" / L"Interface" / L"Mine.lua"), "mine");
    EXPECT_FALSE(now.used());
}

} // namespace
} // namespace tarnwick
