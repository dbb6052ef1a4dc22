#include "selfupdate/check_version.h"

#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/restart.h"
#include "app/settings.h"
#include "fs/filetree.h"
#include "platform/http_client.h"
#include "platform/platform.h"
#include "ui/toolkit.h"

#include <openssl/evp.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Field 1 of a manifest that the update server really wrote.
const std::string manifestTag = "zurivovizizudov";

bool removed(const std::string& text)
{
    try {
        forceRemove(osPath(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeBytes(const std::string& file, const std::string& bytes)
{
    std::ofstream out(osPath(file), std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

// The buttons come back only where a game folder makes them usable.
void restoreButtons()
{
    if (!gamepath.empty())
        setGameButtonsEnabled(true);
}

void giveUp(const std::string& message)
{
    showError(message);
    restoreButtons();
}

// No script that could run half-written or without its download may stay
// behind: the player is told to restart by hand and the process ends.
void abandonScript(std::unique_lock<std::mutex>& lock, const std::string& script)
{
    lock.unlock();
    showError("更新器自动重启失败，请手动重启！");
    lock.lock();
    if (existsAt(script) && !removed(script))
        diagnostic("清理批处理失败！");
    platform().exitProcess(0);
}

} // namespace

std::vector<std::string> manifestFields(const std::string& body)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;) {
        const auto cut = body.find('#', start);
        fields.push_back(body.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut == std::string::npos)
            return fields;
        start = cut + 1;
    }
}

std::string md5Upper(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::runtime_error("MD5 not available");
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0x0F];
    }
    return text;
}

std::string updateScript(const std::string& ownFolder, const std::string& download, const std::string& script)
{
    // Names go inside double quotes, where a batch file still reads "%": doubled.
    const auto inBatch = [](const std::string& name) {
        std::string out;
        for (const char c : name)
            out += c == '%' ? std::string("%%") : std::string(1, c);
        return out;
    };
    const std::string program = inBatch(joinWindows(ownFolder, "tarnwick.exe"));
    const std::string newBuild = inBatch(backslashed(download));
    // The copy's destination is appended, not joined: at a drive root it holds
    // two backslashes, which the command interpreter reads as one.
    return "@echo off\r\n"
           "taskkill /f /t /IM tarnwick.exe\r\n"
           "ping -n 1 127.0>nul\r\n"
           "del /f/q \"" + program + "\"\r\n"
           "copy /y \"" + newBuild + "\" \"" + inBatch(ownFolder) + "\\tarnwick.exe\"\r\n"
           "start \"\" \"" + program + "\"\r\n"
           "del /f/q \"" + newBuild + "\"\r\n"
           "del /f/q \"" + inBatch(backslashed(script)) + "\"";
}

void checkVersion()
{
    const HttpResponse manifest = httpGet(settings().updateServer + "/updater.txt?key=" + requestNonce());
    if (!manifest.ok) {
        showError("获取新版本信息失败！");
        return;
    }
    const std::vector<std::string> fields = manifestFields(manifest.body);
    if (fields.size() < 3 || fields[1] != manifestTag) {
        showError("获取更新器新版本信息失败！");
        return;
    }
    // Any other version is offered, an older one too: the server decides.
    if (fields[2] == version)
        return;
    if (toolkit().ask(Question::OkCancel, "发现新版本更新器，是否更新？", BoxParent::MainWindow) != Answer::Ok)
        return;

    setGameButtonsEnabled(false);
    const std::string download = datafolder + "/tarnwick.new";
    if (existsAt(download) && !removed(download))
        restartAfter("清理更新器缓存失败，更新器将重启！");
    if (existsAt(download))
        return;

    // The address may name any server: the digest from the verified manifest vouches for the bytes.
    const HttpResponse build = fields.size() > 3 ? httpGet(fields[3] + "?key=" + requestNonce()) : HttpResponse{};
    if (!build.ok) {
        giveUp("无法下载新版本更新器！");
        return;
    }
    bool genuine = false;
    try {
        genuine = fields.size() > 4 && fields[4] == md5Upper(build.body);
    } catch (const std::exception&) {
    }
    if (!genuine) {
        giveUp("新版本更新器文件不正确！");
        return;
    }
    if (!writeBytes(download, build.body)) {
        giveUp("新版本更新器保存失败！");
        return;
    }

    const std::string script = scriptPath();
    bool leftover = false;
    {
        std::lock_guard lock(scriptMutex());
        leftover = existsAt(script) && !removed(script);
    }
    if (leftover)
        restartAfter("清理更新器缓存失败，更新器将重启！");

    // Held while the script is put in place and started, and until the
    // process ends, so that no restart rewrites it under the running
    // interpreter; released only while a box is open.
    std::unique_lock lock(scriptMutex());
    if (existsAt(script))
        return;
    bool written = false;
    try {
        writeScript(script, updateScript(platform().ownFolder(), download, script));
        written = true;
    } catch (const std::exception&) {
    }
    // The script deletes the program before it copies the download: it must
    // never run without the download in place.
    if (!written || !waitUntilPresent(download) || !waitUntilPresent(script)) {
        abandonScript(lock, script);
        return;
    }

    lock.unlock();
    showSuccess("按确定重启");
    lock.lock();
    if (!platform().startScriptHidden("\"" + script + "\"")) {
        abandonScript(lock, script);
        return;
    }
    platform().exitProcess(0);
}

} // namespace tarnwick
