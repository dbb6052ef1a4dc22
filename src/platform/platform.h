#pragma once
// platform/: the seam to the operating system and nothing else: the registry,
// processes, the file primitives (native_fs), long names, letter case and the
// instance lock, for Windows and for Linux with a Wine prefix. It includes
// nothing of the program above it.
//
// The one interface to the operating system. Installed once at start-up:
// WindowsPlatform on Windows, WinePlatform on Linux, a fake in tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// One value of a registry key, read by index. `text` holds string data only;
// every other value type reads as "not text".
struct RegistryValue {
    std::string name;
    std::optional<std::string> text;
};

class Platform {
public:
    virtual ~Platform() = default;

    // A Windows path text ("C:/ProgramData/tarnwick", "X:\\Games\\_classic_",
    // "/" and "\\" mixed) as a path of the file system the program runs on.
    virtual std::filesystem::path toPath(const std::string& text) const = 0;

    // The values of a key under HKEY_LOCAL_MACHINE (64-bit view) in index
    // order, up to the first that cannot be read. nullopt: the key cannot be opened.
    virtual std::optional<std::vector<RegistryValue>>
    registryValues(const std::vector<std::string>& keyPath) const = 0;

    // Each command line below is the full path, or command, as the Windows
    // command interpreter would take it. false: it could not be started.

    // A program, window shown; not waited for.
    virtual bool startProgram(const std::string& commandLine) = 0;
    // A batch script through the command interpreter, window hidden; it
    // outlives this process and is not waited for. The script finds the
    // program's own folder (ownFolder()) in the environment variable
    // scriptFolderVariable, for a name its code page cannot hold.
    virtual bool startScriptHidden(const std::string& commandLine) = 0;
    // A command through the command interpreter, window hidden, waited for;
    // its exit status is not looked at.
    virtual bool runCommandHidden(const std::string& commandLine) = 0;

    // Opens an address in the default web browser, in a new window.
    virtual void openUrl(const std::string& url) = 0;

    // Ends the process at once: no clean-up, no wait for worker threads.
    [[noreturn]] virtual void exitProcess(int status) = 0;

    // The folder that holds the running program, links resolved, with
    // backslashes and no trailing backslash except at a drive root.
    virtual std::string ownFolder() const = 0;

    // Where the folder and file pickers open, for the game folder text
    // `game` (empty when none is known); an empty path leaves it to the toolkit.
    virtual std::filesystem::path pickerFolder(const std::string& game) const
    {
        (void)game;
        return {};
    }
    // A path a picker returned, in the form the program holds paths in.
    virtual std::string heldPath(const std::string& picked) const { return picked; }

    // Program text (UTF-8) to and from the system's ANSI code page.
    // nullopt: the text cannot be represented, or the bytes are not valid text.
    virtual std::optional<std::string> toAnsi(const std::string& text) const = 0;
    virtual std::optional<std::string> fromAnsi(const std::string& bytes) const = 0;

    // Program text (UTF-8) in the code page the command interpreter reads
    // batch files in: on Windows the OEM one, which differs from the ANSI one
    // on a Western system. nullopt: the text cannot be represented.
    virtual std::optional<std::string> toBatch(const std::string& text) const { return toAnsi(text); }
};

// The variable through which a started script may name the program's folder.
inline constexpr const char* scriptFolderVariable = "TARNWICK_FOLDER";

Platform& platform();
void setPlatform(Platform& installed);

// Shorthand for platform().toPath(text).
std::filesystem::path osPath(const std::string& text);

// Whether anything is at `p`, a link to nothing included; false where it
// cannot be examined.
bool existsAt(const std::filesystem::path& p);
bool existsAt(const std::string& text);

// Whether the held path `text` leads to something, through links; false for
// an empty text and where it cannot be examined.
bool reachableAt(const std::string& text);

// For a file written and closed just now: waits while the file system shows
// it late, and gives up after two seconds instead of spinning forever.
bool waitUntilPresent(const std::string& file);

} // namespace tarnwick
