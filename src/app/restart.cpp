#include "app/restart.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/toolkit.h"
#include "fs/filetree.h"
#include "fs/pending_writes.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// A name as a batch file must hold it: inside double quotes "&", "^", "(" and
// ")" are plain characters, but "%" is read there too and must be doubled.
std::string inBatch(const std::string& name)
{
    std::string out;
    for (const char c : name)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

std::string restartScript()
{
    return "@echo off\r\n"
           "taskkill /f /t /IM tarnwick.exe\r\n"
           "ping -n 1 127.0>nul\r\n"
           "start \"\" \"" + inBatch(joinWindows(platform().ownFolder(), "tarnwick.exe")) + "\"\r\n"
           "del /f/q \"" + inBatch(backslashed(scriptPath())) + "\"";
}

} // namespace

std::string scriptPath() { return datafolder + "/tarnwick.bat"; }

std::mutex& scriptMutex()
{
    static std::mutex m;
    return m;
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
    std::ofstream out(osPath(file), std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    if (!out)
        throw fs::filesystem_error("write", osPath(file), std::make_error_code(std::errc::io_error));
}

void reStart()
{
    // A font or settings file being written by the other worker is finished
    // first (for a few seconds at most): the script ends this process.
    waitForPendingWrites(pendingWriteBound);
    const std::string file = scriptPath();
    {
        std::unique_lock lock(scriptMutex());
        if (!clearScript(file))
            return;

        bool written = false;
        try {
            writeScript(file, restartScript());
            written = waitUntilPresent(file);
        } catch (const std::exception&) {
        }
        if (written && platform().startScriptHidden("\"" + file + "\""))
            platform().exitProcess(0);

        // Nothing may be left that a later run would start half-written.
        if (existsAt(file)) {
            try {
                forceRemove(osPath(file));
            } catch (const std::exception&) {
                diagnostic("清理批处理失败！");
            }
        }
    }
    showError("更新器自动重启失败，请手动重启！");
    platform().exitProcess(0);
}

} // namespace tarnwick

namespace tarnwick {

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

void restartAfter(const std::string& message)
{
    showError(message);
    reStart();
}

void removeOrRestart(const fs::path& p, const std::string& message)
{
    try {
        forceRemove(p);
    } catch (const std::exception&) {
        restartAfter(message);
    }
}

} // namespace tarnwick
