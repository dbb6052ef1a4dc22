/*
 * Sends failure lines and start-up facts to a log in the data folder, and turns the error being
 * handled into text for it. startLog comes first: it creates the folder, opens the log there and
 * installs the crash handler, and noteRunStart and logSettingsInUse then add their lines.
 */
#include "app/diagnostic.h"

#include "app/globals.h"
#include "app/settings.h"
#include "diag/crash_report.h"
#include "diag/log.h"
#include "platform/native_fs.h"
#include "platform/platform.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace tarnwick {

void diagnostic(const char* line)
{
    std::puts(line);
    // Flushed at once: into a pipe or file, stdout is buffered, and a process killed soon after
    // would lose the line.
    std::fflush(stdout);
    logLine(line);
}

std::string logFileText() { return datafolder + "/tarnwick.log"; }
std::string runMarkerText() { return datafolder + "/tarnwick.running"; }

void startLog()
{
    try {
        createFolders(osPath(datafolder));
    } catch (const std::filesystem::filesystem_error&) {
        // The log then says nothing; the program still runs.
    }
    openLog(osPath(logFileText()));
    setLogThreadName("UI");
    logLine("tarnwick " + version + " starts, from " + platform().ownFolder() + "; " + systemDescription());
    installCrashHandler(osPath(datafolder));
}

void noteRunStart()
{
    if (beginRun(osPath(runMarkerText())))
        logLine("the last run ended abnormally (a crash, or the process was ended from outside): "
                "see the lines before this start, and any tarnwick-*.dmp in the data folder");
}

void logSettingsInUse()
{
    const std::string mirror =
        sourceid >= 0 && static_cast<std::size_t>(sourceid) < sourcelist.size() ? sourcelist[sourceid] : "?";
    const auto& hosts = settings().sourcehosts;
    // The index is checked against the hosts separately, as that list may be shorter than the
    // mirror names: sourceid 1 with one host logs "?".
    const std::string host =
        sourceid >= 0 && static_cast<std::size_t>(sourceid) < hosts.size() ? hosts[sourceid] : "?";
    logLine("game folder: " + (gamepath.empty() ? std::string("none") : gamepath) + "; mirror: " + mirror + " ("
            + host + "); update server: " + settings().updateServer
            + "; launcher: " + (bnclient.empty() ? std::string("not chosen") : bnclient));
}

std::string failureInFlight()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return {};
    try {
        // Rethrown only to sort it by type. system_error is caught before its base std::exception,
        // or the error code would never be described.
        std::rethrow_exception(current);
    } catch (const std::system_error& e) {
        return std::string(e.what()) + " [" + describeError(e.code()) + "]";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an error of unknown kind";
    }
}

} // namespace tarnwick
