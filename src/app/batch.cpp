#include "app/batch.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/toolkit.h"
#include "diag/crash_report.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/platform.h"
#include "text/split.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

std::string inBatch(const std::string& name)
{
    std::string out = name;
    replaceAll(out, "%", "%%");
    return out;
}

std::string joinWindows(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

std::string backslashed(std::string text)
{
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string hideCommand(const std::string& folder)
{
    // The command interpreter reads "%NAME%" even inside double quotes, and a
    // command line has no escape for "%": each one stands outside the quotes,
    // so any variable name around it would hold a double quote, which none
    // does. Backslashes right before such a closing quote are doubled, or
    // attrib would read them as escaping it.
    std::string quoted;
    std::size_t backslashes = 0;
    for (const char c : folder) {
        if (c == '%')
            quoted += std::string(backslashes, '\\') + "\"%\"";
        else
            quoted += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return "attrib \"" + quoted + "\" +h";
}

std::string scriptPath() { return datafolder + "/tarnwick.bat"; }

std::mutex& scriptMutex()
{
    static std::mutex m;
    return m;
}

bool clearScript(const std::string& file)
{
    if (existsAt(file)) {
        try {
            forceRemove(osPath(file));
        } catch (const std::exception&) {
            diagnostic("清理遗留批处理失败！");
        }
    }
    return !existsAt(file);
}

void writeScript(const std::string& file, const std::string& text)
{
    const auto bytes = platform().toBatch(text);
    if (!bytes)
        throw std::system_error(std::make_error_code(std::errc::illegal_byte_sequence), file);
    writeWholeFile(osPath(file), *bytes);
}

FolderNaming folderNaming(const std::string& ownFolder)
{
    return platform().toBatch(ownFolder) ? FolderNaming::ByName : FolderNaming::ThroughVariable;
}

namespace {

// A file in the program's folder as a script names it.
std::string inProgramFolder(const std::string& ownFolder, const std::string& name, FolderNaming naming)
{
    if (naming == FolderNaming::ByName)
        return inBatch(joinWindows(ownFolder, name));
    return "%" + std::string(scriptFolderVariable) + "%\\" + inBatch(name);
}

} // namespace

std::string restartScript(const std::string& ownFolder, const std::string& script, FolderNaming naming)
{
    return "@echo off\r\n"
           "taskkill /f /t /IM tarnwick.exe\r\n"
           "ping -n 1 127.0>nul\r\n"
           "start \"\" \"" + inProgramFolder(ownFolder, "tarnwick.exe", naming) + "\"\r\n"
           "del /f/q \"" + inBatch(backslashed(script)) + "\"";
}

std::string updateScript(const std::string& ownFolder, const std::string& download, const std::string& script,
                         FolderNaming naming)
{
    const std::string program = inProgramFolder(ownFolder, "tarnwick.exe", naming);
    const std::string staged = inProgramFolder(ownFolder, "tarnwick.new.exe", naming);
    const std::string newBuild = inBatch(backslashed(download));
    // The new build is copied beside the program first and only then moved
    // over it, so that the folder never stands without a program: a copy that
    // fails (a full disk, the download gone) leaves the old one, which starts.
    // Windows refuses a rename over a read-only file, so the old program
    // loses that attribute first (as "del /f" would take it).
    return "@echo off\r\n"
           "taskkill /f /t /IM tarnwick.exe\r\n"
           "ping -n 1 127.0>nul\r\n"
           "attrib -r \"" + program + "\"\r\n"
           "copy /y \"" + newBuild + "\" \"" + staged + "\"\r\n"
           "if not errorlevel 1 move /y \"" + staged + "\" \"" + program + "\"\r\n"
           "del /f/q \"" + staged + "\"\r\n"
           "start \"\" \"" + program + "\"\r\n"
           "del /f/q \"" + newBuild + "\"\r\n"
           "del /f/q \"" + inBatch(backslashed(script)) + "\"";
}

void removeScript(const std::string& file)
{
    try {
        forceRemove(osPath(file));
    } catch (const std::exception&) {
        diagnostic("清理批处理失败！");
    }
}

void startScriptAndEnd(std::unique_lock<std::mutex>& lock, const std::string& file)
{
    if (platform().startScriptHidden("\"" + file + "\"")) {
        logLine("script " + file + " started: the program ends for it");
        endRun();
        platform().exitProcess(0);
    }
    logLine("script " + file + " could not be started");
    abandonScript(lock, file);
}

void abandonScript(std::unique_lock<std::mutex>& lock, const std::string& file)
{
    if (existsAt(file))
        removeScript(file);
    lock.unlock();
    showError("更新器自动重启失败，请手动重启！");
    endRun();
    platform().exitProcess(0);
    std::abort(); // not reached: the call through the interface is not known to end
}

} // namespace tarnwick
