#include "fonts/custom_fonts.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/jobs.h"
#include "app/restart.h"
#include "app/startup.h"
#include "app/toolkit.h"
#include "fs/filetree.h"
#include "platform/native_fs.h"
#include "platform/platform.h"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace tarnwick {

TextVariable mainFont;
TextVariable fightFont;
TextVariable dctdexFont;

namespace fs = std::filesystem;

namespace {

// The combat font files, in the order their slot writes them.
constexpr std::array<const char*, 3> combatFonts = {"ARKai_C.ttf", "bKAI00M.ttf", "SKURRI.ttf"};

bool isCombatFont(const std::string& name)
{
    for (const char* combat : combatFonts) {
        if (name == combat)
            return true;
    }
    return false;
}

// One write in the game's Fonts folder, holding the folder against the font
// update and the addon run for this step alone; the failure's box and restart
// come after the hold is released.
bool removeFont(const fs::path& p)
{
    return fontWrite([&] { forceRemove(p); });
}

bool copyFont(const fs::path& from, const fs::path& to)
{
    return fontWrite([&] { copyFile(from, to); });
}

bool fontFilesBusy(BoxParent parent)
{
    if (jobRunning(Job::Fonts)) {
        showNotice("字体正在更新，请稍候！", parent);
        return true;
    }
    if (jobRunning(Job::Addon)) {
        showNotice("插件正在更新，请稍候！", parent);
        return true;
    }
    return false;
}

bool isTtf(const std::string& extension)
{
    if (extension.size() != 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        const char c = extension[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != "ttf"[i])
            return false;
    }
    return true;
}

void selectFont(TextVariable& slot)
{
    const std::string chosen = toolkit().pickFile();
    const auto dot = chosen.rfind('.');
    if (dot == std::string::npos)
        return;
    if (isTtf(chosen.substr(dot + 1))) {
        slot.set(chosen);
        return;
    }
    slot.set("");
    showError("请选择TTF字体！");
}

std::string mirrorInUse()
{
    const auto id = static_cast<std::size_t>(sourceid);
    return sourceid >= 0 && id < sourcelist.size() ? sourcelist[id] : std::string();
}

// Whether `file` is one of the game fonts that "确定修改" removes or overwrites.
bool isWrittenFont(const fs::path& file, const fs::path& fonts)
{
    std::vector<std::string> names = {"ARKai_T.ttf", "Fight.ttf", "Fight.bak"};
    names.insert(names.end(), mainfontslist.begin(), mainfontslist.end());
    for (const std::string& name : names) {
        std::error_code ec;
        // Also the same file under another letter case, or through a link.
        if (fs::equivalent(file, fonts / name, ec))
            return true;
    }
    return false;
}

// Where a slot's font is copied from. A chosen font that is itself one of the
// game fonts about to be removed or overwritten is first copied aside, so it
// survives and still reaches every name it was chosen for. nullopt when that
// copy failed: the slot's files then stay as they are.
std::optional<fs::path> sourceOf(const std::string& chosen, const fs::path& fonts, const fs::path& aside,
                                 const char* copyFailed)
{
    fs::path file = osPath(chosen);
    // The copies never read through a link; one the player picked is theirs
    // to follow, so it is taken for the file it names.
    std::error_code ec;
    if (isLink(file)) {
        const fs::path target = resolvedPath(file, ec);
        if (!ec)
            file = target;
    }
    if (!isWrittenFont(file, fonts))
        return file;
    try {
        forceRemove(aside);
        copyFile(file, aside);
    } catch (const std::exception&) {
        restartAfter(copyFailed);
        return std::nullopt;
    }
    return aside;
}

// The master font from `from`, then copies of it over those other names that
// exist; the combat font files too only when `withCombatFonts`.
void spreadMasterFont(const fs::path& fonts, const fs::path& from, bool withCombatFonts)
{
    const fs::path master = fonts / "ARKai_T.ttf";
    if (existsAt(master) && !removeFont(master))
        restartAfter("清理主字体失败，更新器将重启！");
    if (!copyFont(from, master)) {
        restartAfter("拷贝主字体失败，更新器将重启！");
        return;
    }
    for (const std::string& name : mainfontslist) {
        const fs::path font = fonts / name;
        if ((!withCombatFonts && isCombatFont(name)) || !existsAt(font))
            continue;
        if (!removeFont(font)) {
            restartAfter("清理字体失败，更新器将重启！");
            continue;
        }
        if (!copyFont(master, font))
            restartAfter("拷贝字体失败，更新器将重启！");
    }
}

// The three combat font files, each written whether or not it was there.
void writeFightFont(const fs::path& fonts, const fs::path& chosen)
{
    for (const char* name : combatFonts) {
        if (existsAt(fonts / name) && !removeFont(fonts / name))
            restartAfter("清理战斗字体失败，更新器将重启！");
    }
    for (const char* name : combatFonts) {
        if (!copyFont(chosen, fonts / name))
            restartAfter("拷贝战斗字体失败，更新器将重启！");
    }
}

// "Fight.ttf", and "Fight.bak" that every addon run copies back over it.
void writeDCTDEXFont(const fs::path& fonts, const fs::path& chosen)
{
    const fs::path font = fonts / "Fight.ttf";
    const fs::path backup = fonts / "Fight.bak";
    if (existsAt(font) && !removeFont(font))
        restartAfter("清理自定义字体失败，更新器将重启！");
    if (!copyFont(chosen, font))
        restartAfter("拷贝自定义字体失败，更新器将重启！");
    if (existsAt(backup) && !removeFont(backup))
        restartAfter("清理自定义字体备份失败，更新器将重启！");
    if (!copyFont(chosen, backup))
        restartAfter("备份自定义字体失败，更新器将重启！");
}

// Without a cached master font the game goes back to its own fonts.
void removeMasterFont(const fs::path& fonts)
{
    const fs::path master = fonts / "ARKai_T.ttf";
    if (existsAt(master) && !removeFont(master))
        restartAfter("清理主字体失败，更新器将重启！");
    for (const std::string& name : mainfontslist) {
        const fs::path font = fonts / name;
        if (existsAt(font) && !removeFont(font))
            restartAfter("清理字体失败，更新器将重启！");
    }
}

} // namespace

bool beginCustomFonts()
{
    if (gamepath.empty() || fontFilesBusy(BoxParent::MainWindow))
        return false;
    try {
        checkPath();
    } catch (const std::exception&) {
        showError("创建字体文件夹失败，请检查游戏目录！");
        return false;
    }
    for (TextVariable* slot : {&mainFont, &fightFont, &dctdexFont})
        slot->set("");
    return true;
}

void selectMainFont() { selectFont(mainFont); }
void selectFightFont() { selectFont(fightFont); }
void selectDCTDEXFont() { selectFont(dctdexFont); }

void confimFont(const std::function<void()>& close)
{
    if (fontFilesBusy(BoxParent::FontDialog))
        return;
    const std::string main = mainFont.get();
    const std::string fight = fightFont.get();
    const std::string dctdex = dctdexFont.get();

    if (!gamepath.empty()) {
        const fs::path fonts = osPath(gamepath + "/Fonts");
        const fs::path asideMain = osPath(gamepath + "/tarnwick/chosen-main.tmp");
        const fs::path asideFight = osPath(gamepath + "/tarnwick/chosen-fight.tmp");
        const fs::path asideDCTDEX = osPath(gamepath + "/tarnwick/chosen-dctdex.tmp");

        // Every choice is set aside, where needed, before anything is removed.
        std::optional<fs::path> mainSource, fightSource, dctdexSource;
        if (!main.empty())
            mainSource = sourceOf(main, fonts, asideMain, "拷贝主字体失败，更新器将重启！");
        if (!fight.empty())
            fightSource = sourceOf(fight, fonts, asideFight, "拷贝战斗字体失败，更新器将重启！");
        if (!dctdex.empty())
            dctdexSource = sourceOf(dctdex, fonts, asideDCTDEX, "拷贝自定义字体失败，更新器将重启！");

        if (mainSource)
            spreadMasterFont(fonts, *mainSource, false);
        if (fightSource)
            writeFightFont(fonts, *fightSource);
        if (dctdexSource)
            writeDCTDEXFont(fonts, *dctdexSource);

        for (const fs::path& aside : {asideMain, asideFight, asideDCTDEX}) {
            try {
                forceRemove(aside);
            } catch (const std::exception&) {
                diagnostic("清理临时字体失败！");
            }
        }
    }

    close();
    const bool chosen = !main.empty() || !fight.empty() || !dctdex.empty();
    showNotice(chosen ? "字体修改完毕！" : "字体未修改！");
}

void defaultFont(const std::function<void()>& close)
{
    if (fontFilesBusy(BoxParent::FontDialog))
        return;
    const std::string mirror = mirrorInUse();
    if (!gamepath.empty()) {
        const fs::path fonts = osPath(gamepath + "/Fonts");
        const fs::path cached = osPath(gamepath + "/tarnwick/Fonts/" + mirror + "/Fonts/ARKai_T.ttf");
        const fs::path addonFont = osPath(gamepath + "/tarnwick/Addon/" + mirror + "/Fonts/Fight.ttf");

        if (!mirror.empty() && existsAt(cached))
            spreadMasterFont(fonts, cached, true);
        else
            removeMasterFont(fonts);

        // The addon pack's font replaces whatever is there; a read-only DCT/DEX
        // font the player chose earlier must not block the way back.
        const fs::path fight = fonts / "Fight.ttf";
        if (!mirror.empty() && existsAt(addonFont) && !fontWrite([&] {
                if (existsAt(fight) && isReadOnly(fight))
                    setReadOnly(fight, false);
                copyFile(addonFont, fight);
            }))
            restartAfter("拷贝自定义字体失败，更新器将重启！");
        // Without the backup, addon runs keep the pack's own DCT/DEX font.
        if (existsAt(fonts / "Fight.bak") && !removeFont(fonts / "Fight.bak"))
            restartAfter("清理自定义字体备份失败，更新器将重启！");
    }

    close();
    showNotice("已恢复为插件包默认字体！");
}

void cancelFont(const std::function<void()>& close)
{
    close();
    showNotice("字体未修改！");
}

} // namespace tarnwick
