/*
 * Builds synthetic git history for the benchmarks from a seed. plan() turns an AddonShape into a
 * list of FileSpec records, contentOf() regenerates a file's bytes from its record, put() writes
 * them into the work clone, and the public functions group such writes into commits. No content is
 * kept in memory between commits; a file changes when its version changes. addUpdateCommit()
 * rebuilds the same plan from the shape, so it needs the shape that generateAddonPack() was given
 * and has to run after it on the same repository. The font pack is independent of all this.
 */
#include "pack_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace tarnwick::bench {

namespace fs = std::filesystem;

namespace {

// splitmix64: fast, and the same stream on every machine and library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must not be zero. The slight bias of the modulo is negligible for ranges this small.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Both ends are included and lo must not exceed hi: between(1, 3) calls below(3) and yields 1,
    // 2 or 3.
    std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
    // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
    // always less than 1. plan() relies on this when it scales the value to an index into the
    // addons.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    template <class T, std::size_t N>
    const T& pick(const std::array<T, N>& items) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

// Each entry must begin with a capital A to Z, because lowerIdentifier() shifts the first letter
// by the fixed distance between the cases.
constexpr std::array<const char*, 48> words = {
    "Frame",  "Bar",     "Unit",   "Aura",   "Buff",   "Cast",   "Spell",  "Quest",  "Bag",    "Item",
    "Tooltip", "Panel",  "Button", "Icon",   "Timer",  "Threat", "Raid",   "Party",  "Target", "Focus",
    "Player", "Health",  "Power",  "Mana",   "Combat", "Loot",   "Map",    "Zone",   "Chat",   "Skin",
    "Option", "Profile", "Module", "Event",  "Update", "Layout", "Anchor", "Border", "Font",   "Color",
    "Count",  "Cooldown", "Stack", "Filter", "Sort",   "Queue",  "Cache",  "Config",
};
constexpr std::array<const char*, 16> events = {
    "PLAYER_LOGIN",       "PLAYER_ENTERING_WORLD", "UNIT_AURA",          "UNIT_HEALTH",
    "COMBAT_LOG_EVENT_UNFILTERED", "BAG_UPDATE",   "QUEST_LOG_UPDATE",   "GROUP_ROSTER_UPDATE",
    "PLAYER_TARGET_CHANGED", "SPELL_UPDATE_COOLDOWN", "UNIT_SPELLCAST_START", "ZONE_CHANGED_NEW_AREA",
    "ADDON_LOADED",       "PLAYER_REGEN_DISABLED", "LOOT_OPENED",        "CHAT_MSG_ADDON",
};
constexpr std::array<const char*, 12> libs = {
    "LibStub", "CallbackHandler-1.0", "AceAddon-3.0", "AceEvent-3.0", "AceDB-3.0", "AceConsole-3.0",
    "AceTimer-3.0", "LibSharedMedia-3.0", "LibDataBroker-1.1", "LibDBIcon-1.0", "AceGUI-3.0", "AceLocale-3.0",
};
constexpr std::array<const char*, 7> locales = {"enUS", "zhCN", "zhTW", "deDE", "frFR", "koKR", "ruRU"};
// The empty entry stands for the addon's own top folder; plan() then leaves out the extra slash.
constexpr std::array<const char*, 6> folders = {"", "Modules", "Options", "Skins", "Core", "Widgets"};

// Joins two words, and a third in one case out of three. Names can repeat, so callers that need
// distinct ones check against a set and draw again.
std::string identifier(Rng& rng)
{
    std::string id = rng.pick(words);
    id += rng.pick(words);
    if (rng.below(3) == 0)
        id += rng.pick(words);
    return id;
}

std::string lowerIdentifier(Rng& rng)
{
    std::string id = identifier(rng);
    // Plain ASCII arithmetic: "FrameBar" becomes "frameBar".
    id[0] = static_cast<char>(id[0] - 'A' + 'a');
    return id;
}

// The inner draw picks the range first, so half of the numbers lie below 100 and the others are
// spread up to 99999.
std::string number(Rng& rng) { return std::to_string(rng.below(rng.below(2) ? 100 : 100000)); }

// Appends one of four snippets with equal odds: a function, a table, a commented loop or a locale
// entry. Each adds at least one line, which is what lets the filling loops in textOf() come to an
// end.
void luaChunk(Rng& rng, std::string& out)
{
    // The names are drawn once and reused within the snippet, so the text repeats itself the way
    // source code does and compresses accordingly.
    const std::string self = identifier(rng);
    const std::string a = lowerIdentifier(rng), b = lowerIdentifier(rng);
    switch (rng.below(4)) {
    case 0:
        out += "local function " + self + "_" + identifier(rng) + "(self, " + a + ", ...)\n";
        out += "    local " + b + " = " + self + "." + identifier(rng) + "[" + a + "] or " + number(rng) + "\n";
        out += "    if " + a + " == \"" + rng.pick(events) + "\" then\n";
        out += "        self:" + identifier(rng) + "(\"" + rng.pick(events) + "\", " + number(rng) + ")\n";
        out += "    elseif " + b + " > " + number(rng) + " then\n";
        out += "        " + b + " = " + b + " + " + number(rng) + "\n";
        out += "    end\n    return " + b + "\nend\n\n";
        break;
    case 1:
        out += self + "." + identifier(rng) + " = {\n";
        for (std::size_t i = 0, n = rng.between(2, 8); i < n; ++i)
            out += "    " + lowerIdentifier(rng) + " = " + (rng.below(2) ? number(rng) : "\"" + identifier(rng) + "\"") + ",\n";
        out += "}\n\n";
        break;
    case 2:
        out += "-- " + std::string(rng.pick(words)) + " " + rng.pick(words) + " for the " +
               rng.pick(words) + " " + rng.pick(words) + ", see " + identifier(rng) + "\n";
        out += "for i = 1, " + number(rng) + " do\n    local " + a + " = _G[\"" + self + "\" .. i]\n";
        out += "    if " + a + " then " + a + ":" + identifier(rng) + "(" + number(rng) + ") end\nend\n\n";
        break;
    default:
        out += "L[\"" + identifier(rng) + "\"] = \"" + identifier(rng) + " " + lowerIdentifier(rng) + "\"\n";
        break;
    }
}

void xmlChunk(Rng& rng, std::string& out)
{
    const std::string name = identifier(rng);
    out += "  <Frame name=\"$parent" + name + "\" parent=\"UIParent\" hidden=\"true\">\n";
    out += "    <Size x=\"" + number(rng) + "\" y=\"" + number(rng) + "\"/>\n";
    out += "    <Anchors><Anchor point=\"TOPLEFT\" relativeTo=\"$parent\" x=\"" + number(rng) + "\" y=\"-" +
           number(rng) + "\"/></Anchors>\n";
    out += "    <Scripts><OnLoad>" + name + "_OnLoad(self)</OnLoad><OnEvent>" + name +
           "_OnEvent(self, event, ...)</OnEvent></Scripts>\n";
    out += "  </Frame>\n";
}

// The kind selects the generator in contentOf(). It also decides what may happen to a file later:
// only Lua and Xml are candidates for text edits, and Texture and Font keep their size when plan()
// scales the rest.
enum class Kind { Lua, Xml, Toc, Texture, Font };

// Depends on nothing but its arguments, so a file can be produced again at any time. Whole chunks
// are appended until the text is long enough, then it is cut to size.
std::string textOf(Kind kind, std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    std::string out;
    // The spare room is for the last chunk, which usually runs past the requested size.
    out.reserve(size + 1024);
    if (kind == Kind::Toc) {
        out = "## Interface: 11302\n## Title: " + identifier(rng) + "\n## Version: " + number(rng) + "\n\n";
        while (out.size() < size)
            out += identifier(rng) + ".lua\n";
    } else if (kind == Kind::Xml) {
        out = "<Ui xmlns=\"http://www.blizzard.com/wow/ui/\">\n";
        while (out.size() < size)
            xmlChunk(rng, out);
    } else {
        while (out.size() < size)
            luaChunk(rng, out);
    }
    // Cuts to the exact size, which can fall in the middle of a statement; the last byte then
    // becomes a line end. A size of zero leaves the text empty, hence the check before back().
    out.resize(size);
    if (!out.empty())
        out.back() = '\n';
    return out;
}

std::string bytesOf(std::uint64_t seed, std::size_t size)
{
    Rng rng(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng.next();
        // Takes the low byte first by shifting, so the bytes don't depend on the machine's byte
        // order. The second bound handles the tail: for a size of 10, the second draw supplies
        // only two bytes.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

// Everything needed to recreate a file. Two records with equal kind, size, seed and version give
// identical bytes whatever their paths, which is how the copies of a library come out the same.
struct FileSpec {
    std::string path;
    Kind kind;
    std::size_t size;
    std::uint64_t seed;
    std::uint64_t version = 0; // bumped by every edit
};

std::string contentOf(const FileSpec& f)
{
    // Mixes in the version, so a texture with a new version gets entirely new bytes, unlike a text
    // file, which keeps most of its own.
    const std::uint64_t seed = f.seed * 31 + f.version;
    switch (f.kind) {
    case Kind::Texture:
        return bytesOf(seed, f.size);
    case Kind::Font:
        return test::fakeFont(f.size, static_cast<unsigned>(seed));
    default:
        break;
    }
    // Text starts from the unmixed seed in every version. An edit is therefore applied to the
    // first text and not to the previous edit: version 2 restores the stretch that version 1
    // changed and replaces one of its own.
    if (f.version == 0)
        return textOf(f.kind, f.seed, f.size);
    // An edit keeps most of the file, as real updates do: a changed stretch in
    // the middle, so the pack stores it as a delta.
    std::string text = textOf(f.kind, f.seed, f.size);
    // About 5% of the file, but at least 64 bytes. For 10000 bytes the span is 500 and the start
    // lies between 0 and 9499, so the replacement fits and the length stays the same. For 64 bytes
    // the span covers the whole file, and the inner max avoids a modulo by zero.
    const std::size_t span = std::max<std::size_t>(64, f.size / 20);
    const std::size_t at = static_cast<std::size_t>(seed % std::max<std::size_t>(1, f.size - std::min(span, f.size)));
    const std::string edit = textOf(Kind::Lua, seed, span);
    text.replace(at, std::min(span, text.size() - at), edit);
    return text;
}

void put(const fs::path& root, const FileSpec& f)
{
    const fs::path p = root / f.path;
    // Files are written in no folder order, so each write makes sure that its own folder exists.
    fs::create_directories(p.parent_path());
    // Binary mode keeps line ends as generated, and truncating replaces an earlier version
    // completely.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::string content = contentOf(f);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

std::string addonName(Rng& rng, std::set<std::string>& taken)
{
    for (;;) {
        std::string name = identifier(rng);
        // insert() reports whether the name was new; a taken one is simply drawn again.
        if (taken.insert(name).second)
            return name;
    }
}

// Every file of the pack, in the order they are first committed; `extra`
// more than the shape's count, removed again by the last commit.
std::vector<FileSpec> plan(const AddonShape& shape, std::size_t extra)
{
    // The whole plan comes from this one stream, so an added, dropped or moved draw changes every
    // file planned after it.
    Rng rng(shape.seed);
    std::vector<FileSpec> files;
    std::set<std::string> paths;
    // Refuses a path that is already planned and says so, leaving the list as it was. The content
    // seed is drawn only for accepted files.
    const auto add = [&](std::string path, Kind kind, std::size_t size) {
        if (!paths.insert(path).second)
            return false;
        files.push_back({std::move(path), kind, size, rng.next()});
        return true;
    };

    add("Fonts/Fight.ttf", Kind::Font, 1'800'000);

    std::set<std::string> names;
    std::vector<std::string> addons;
    for (std::size_t i = 0; i < 160; ++i)
        addons.push_back("Interface/AddOns/" + addonName(rng, names));
    // The .toc file is named after the addon's folder: "Interface/AddOns/UnitFrame" gets
    // "UnitFrame.toc" inside it.
    for (const std::string& addon : addons)
        add(addon + "/" + addon.substr(addon.rfind('/') + 1) + ".toc", Kind::Toc, rng.between(200, 900));

    for (std::size_t i = 0; i < shape.textures; ++i) {
        const std::string& addon = addons[rng.below(addons.size())];
        // Repeats until a free path is found, so the pack holds exactly the requested number of
        // textures.
        while (!add(addon + "/Media/Textures/" + identifier(rng) + ".blp", Kind::Texture,
                    rng.between(100'000, 1'000'000))) {
        }
    }

    // Shared libraries are embedded in many addons as identical copies.
    std::vector<FileSpec> libFiles;
    for (const char* lib : libs) {
        // One to three files per library: the first is Lua and carries the library's name, the
        // second is XML, the third Lua again. Sizes are spread evenly on a logarithmic scale from
        // 2000 to 40000 bytes, with a midpoint near 8900.
        for (std::size_t k = 0, n = rng.between(1, 3); k < n; ++k) {
            const bool xml = k == 1;
            libFiles.push_back({std::string(lib) + "/" + (k == 0 ? std::string(lib) : identifier(rng)) +
                                    (xml ? ".xml" : ".lua"),
                                xml ? Kind::Xml : Kind::Lua,
                                static_cast<std::size_t>(std::exp(std::log(2000.0) + rng.unit() * std::log(20.0))),
                                rng.next()});
        }
    }
    const std::size_t total = shape.files + extra;
    for (const std::string& addon : addons) {
        // About one addon in three embeds the libraries.
        if (rng.below(3) != 0)
            continue;
        for (const FileSpec& lib : libFiles) {
            // Bypasses add(), which would draw a new seed and make each copy different. The count
            // is tested first, so no path is reserved once the plan is full.
            if (files.size() < total && paths.insert(addon + "/Libs/" + lib.path).second)
                files.push_back({addon + "/Libs/" + lib.path, lib.kind, lib.size, lib.seed});
        }
    }

    // The rest: Lua and XML of many sizes, a few addons much larger than most.
    while (files.size() < total) {
        const double u = rng.unit();
        // Squaring favours the front of the list: a draw of 0.5 gives index 40 of 160, so half of
        // the files land in the first quarter of the addons.
        const std::string& addon = addons[static_cast<std::size_t>(u * u * static_cast<double>(addons.size()))];
        // From 400 to 48000 bytes, evenly on a logarithmic scale: a draw of 0.5 gives about 4400,
        // so small files prevail.
        const std::size_t size = static_cast<std::size_t>(std::exp(std::log(400.0) + rng.unit() * std::log(120.0)));
        // Two in ten are locale files, three XML and five Lua. If the path is taken, add() changes
        // nothing and the loop draws again.
        const std::size_t roll = rng.below(10);
        if (roll < 2) {
            add(addon + "/Locales/" + rng.pick(locales) + (rng.below(2) ? "" : identifier(rng)) + ".lua",
                Kind::Lua, size);
        } else if (roll < 5) {
            const std::string folder = rng.pick(folders);
            add(addon + (folder.empty() ? "" : "/" + folder) + "/" + identifier(rng) + ".xml", Kind::Xml, size);
        } else {
            const std::string folder = rng.pick(folders);
            add(addon + (folder.empty() ? "" : "/" + folder) + "/" + identifier(rng) + ".lua", Kind::Lua, size);
        }
    }

    // Text sizes scaled so that the newest commit holds about shape.bytes.
    std::uint64_t binary = 0, text = 0;
    // Counts only the files that survive to the newest commit, leaving out the extra ones at the
    // end.
    for (std::size_t i = 0; i < shape.files; ++i)
        (files[i].kind == Kind::Texture || files[i].kind == Kind::Font ? binary : text) += files[i].size;
    // Only text is stretched or shrunk. With the default shape, textures and font take roughly 62
    // MB of the 150 MB, leaving about 88 MB for text. If the binaries alone reach the target, text
    // keeps its drawn sizes. Library copies share one size and one factor, so they stay identical.
    if (shape.bytes > binary && text > 0) {
        const double scale = static_cast<double>(shape.bytes - binary) / static_cast<double>(text);
        for (FileSpec& f : files) {
            if (f.kind != Kind::Texture && f.kind != Kind::Font)
                f.size = std::max<std::size_t>(64, static_cast<std::size_t>(static_cast<double>(f.size) * scale));
        }
    }
    return files;
}

// Lists positions rather than copies, so that callers can change the records themselves. upTo must
// not exceed the number of files.
std::vector<std::size_t> textIndexes(const std::vector<FileSpec>& files, std::size_t upTo)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < upTo; ++i) {
        if (files[i].kind == Kind::Lua || files[i].kind == Kind::Xml)
            out.push_back(i);
    }
    return out;
}

// Edits `count` distinct text files among the first `upTo`.
void editSome(const fs::path& root, std::vector<FileSpec>& files, std::size_t upTo, std::size_t count, Rng& rng)
{
    std::vector<std::size_t> candidates = textIndexes(files, upTo);
    for (std::size_t i = 0; i < count && !candidates.empty(); ++i) {
        const std::size_t k = rng.below(candidates.size());
        FileSpec& f = files[candidates[k]];
        // The last candidate fills the picked slot and the list shrinks by one, so no file can be
        // drawn twice. The reference f points into files and is unaffected.
        candidates[k] = candidates.back();
        candidates.pop_back();
        ++f.version;
        put(root, f);
    }
}

} // namespace

// The records are carried through all three commits, so a file edited in the second and again in
// the third reaches version 2.
AddonHistory generateAddonPack(test::PackRepo& repo, const AddonShape& shape)
{
    const std::size_t extra = 20;
    std::vector<FileSpec> files = plan(shape, extra);
    const fs::path root = repo.workTree();
    // A stream apart from the one in plan(), so changing the edits leaves the planned files as
    // they are.
    Rng rng(shape.seed ^ 0x5EED);
    AddonHistory history;

    // 1: most of the pack, and the files that a later commit removes.
    const std::size_t first = files.size() * 92 / 100;
    for (std::size_t i = 0; i < first; ++i)
        put(root, files[i]);
    // The surplus files sit behind the first shape.files entries. With the default shape, plan()
    // returns 8020 records: this commit writes 7378 plus these 20, the second adds 401 and the
    // third 221, which makes 8000 once the 20 are removed.
    for (std::size_t i = shape.files; i < files.size(); ++i)
        put(root, files[i]);
    history.commits.push_back(repo.commit("Initial addon pack"));

    // 2: new addons, and edits to existing ones.
    const std::size_t second = files.size() * 97 / 100;
    for (std::size_t i = first; i < std::min(second, shape.files); ++i)
        put(root, files[i]);
    // Limited to files the first commit wrote, so that these are edits and not additions.
    editSome(root, files, first, 150, rng);
    history.commits.push_back(repo.commit("Add new addons, update existing ones"));

    // 3: the rest, more edits, replaced textures, removed files.
    for (std::size_t i = std::min(second, shape.files); i < shape.files; ++i)
        put(root, files[i]);
    editSome(root, files, second, 200, rng);
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < shape.files && replaced < 5; ++i) {
        // Each texture has one chance in four until five are replaced. The kind is tested first,
        // so other files use up no draws.
        if (files[i].kind == Kind::Texture && rng.below(4) == 0) {
            ++files[i].version;
            put(root, files[i]);
            ++replaced;
        }
    }
    for (std::size_t i = shape.files; i < files.size(); ++i)
        repo.remove(files[i].path);
    history.commits.push_back(repo.commit("Update addons for 1.13.3"));

    // Drops the removed files before counting, so the totals describe the newest commit. Edits
    // preserve length, so the planned sizes still hold for edited text.
    files.resize(shape.files);
    history.files = files.size();
    for (const FileSpec& f : files)
        history.bytes += f.size;
    return history;
}

// Picks depend only on the shape and the count. With a count of 50 it writes 3 new files, replaces
// 3 textures and edits 44 text files; a count of 3 or less gives new files only.
std::string addUpdateCommit(test::PackRepo& repo, const AddonShape& shape, std::size_t count)
{
    std::vector<FileSpec> files = plan(shape, 20);
    files.resize(shape.files);
    const fs::path root = repo.workTree();
    Rng rng(shape.seed ^ 0xADD0);

    // A few new files and replaced textures; edits for the rest. The edited
    // files get versions no earlier commit used, so every one really changes.
    const std::size_t added = std::min<std::size_t>(3, count);
    for (std::size_t i = 0; i < added; ++i) {
        FileSpec f{files[rng.below(files.size())].path, Kind::Lua, rng.between(2000, 20000), rng.next()};
        // Keeps just the folder of the drawn file. The index keeps the new names apart even if the
        // same folder is drawn twice.
        f.path = f.path.substr(0, f.path.rfind('/') + 1) + "New" + std::to_string(i) + "Module.lua";
        put(root, f);
    }
    std::size_t touched = added;
    for (FileSpec& f : files) {
        // Textures are taken in plan order, at most three, and fewer when the count leaves less
        // room.
        if (touched >= std::min<std::size_t>(count, added + 3))
            break;
        if (f.kind == Kind::Texture) {
            // generateAddonPack() raises a version by at most one per commit, so it stays far
            // below this value.
            f.version = 100;
            put(root, f);
            ++touched;
        }
    }
    std::vector<std::size_t> candidates = textIndexes(files, files.size());
    while (touched < count && !candidates.empty()) {
        const std::size_t k = rng.below(candidates.size());
        FileSpec& f = files[candidates[k]];
        candidates[k] = candidates.back();
        candidates.pop_back();
        f.version = 100;
        put(root, f);
        ++touched;
    }
    return repo.commit("Update 50 files");
}

std::string generateFontPack(test::PackRepo& repo, std::uint64_t seed, std::size_t masterBytes)
{
    // The file-tree benchmark looks for the master font under exactly this path, so both have to
    // change together.
    repo.write("Fonts/ARKai_T.ttf", test::fakeFont(masterBytes, static_cast<unsigned>(seed)));
    repo.write("Fonts/extra/Readme.txt", "Extra fonts, installed on request.\n");
    repo.write("README.md", "# Tarnwick fonts\n\nFonts for the game's interface.\n");
    return repo.commit("Add fonts");
}

} // namespace tarnwick::bench
