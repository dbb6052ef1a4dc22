#include "selfupdate/check_version.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/progress.h"
#include "app/restart.h"
#include "app/settings.h"
#include "app/toolkit.h"
#include "diag/log.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "net/http_client.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "selfupdate/digest.h"
#include "selfupdate/release_keys.h"
#include "text/split.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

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

// What a build must be: the manifest's MD5 digest and, in a build with
// release keys, the signed manifest's SHA-256 digest.
struct Expected {
    std::string md5;
    std::optional<std::string> sha256;
};

// A build's size and digests.
struct Fingerprint {
    std::uint64_t size = 0;
    std::string md5;
    std::string sha256;
    bool operator==(const Fingerprint&) const = default;
};

// Takes a build's fingerprint as its bytes come.
class Fingerprinting {
public:
    void add(const char* data, std::size_t size)
    {
        md5_.add(data, size);
        sha256_.add(data, size);
        size_ += size;
    }
    Fingerprint done() { return {size_, md5_.hex(true), sha256_.hex(false)}; }

private:
    Digest md5_{Digest::Kind::Md5};
    Digest sha256_{Digest::Kind::Sha256};
    std::uint64_t size_ = 0;
};

std::optional<Fingerprint> fingerprint(const std::string& file)
{
    try {
        std::ifstream in(osPath(file), std::ios::binary);
        if (!in)
            return std::nullopt;
        Fingerprinting f;
        std::vector<char> buffer(64 * 1024);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
            f.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (in.bad())
            return std::nullopt;
        return f.done();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

enum class Fetched { Ok, Failed, Wrong, Unsaved };

// The download's file, written as the data comes. The first failure is
// logged with its cause and ends the writing. On Windows through Win32: the
// C runtime of mingw named a full disk there "Invalid argument".
class BuildFile {
public:
    explicit BuildFile(fs::path file) : file_(std::move(file))
    {
#ifdef _WIN32
        handle_ = CreateFileW(longPathName(file_.native()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            failed(lastError());
#else
        out_.open(file_, std::ios::binary | std::ios::trunc);
        if (!out_)
            failed(std::error_code(errno, std::generic_category()));
#endif
    }
    ~BuildFile() { close(); }
    BuildFile(const BuildFile&) = delete;
    BuildFile& operator=(const BuildFile&) = delete;

    void write(const char* data, std::size_t size)
    {
        if (!writing_)
            return;
#ifdef _WIN32
        while (size > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
            if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
                failed(lastError());
                return;
            }
            data += written;
            size -= written;
        }
#else
        if (!out_.write(data, static_cast<std::streamsize>(size)))
            failed(std::error_code(errno, std::generic_category()));
#endif
    }

    // Closes the file; false when it was not written whole.
    bool close()
    {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE) {
            const bool closed = CloseHandle(handle_) != 0;
            handle_ = INVALID_HANDLE_VALUE;
            if (!closed && writing_)
                failed(lastError());
        }
#else
        if (out_.is_open()) {
            out_.close();
            if (!out_ && writing_)
                failed(std::error_code(errno, std::generic_category()));
        }
#endif
        return writing_;
    }

private:
    void failed(const std::error_code& ec)
    {
        writing_ = false;
        logLine("writing " + file_.string() + " failed: " + describeError(ec));
    }
#ifdef _WIN32
    static std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    std::ofstream out_;
#endif
    fs::path file_;
    bool writing_ = true;
};

// Streams the build from `url` into `file` while taking its digest, so that
// no build is held in memory whole; `file` is to be kept only when the
// result is Ok. The file is written even when the digest will not match:
// the answer decides which message the player sees, in the order a download
// that failed, a wrong build, a build that was not saved.
Fetched fetchBuild(const std::string& url, const Expected& expected, const fs::path& file, Fingerprint& got)
{
    BuildFile out(file);
    Fingerprinting taking;
    GetOptions options;
    options.pace = Pace::Bulk;
    options.limit = settings().downloadLimit;
    options.sink = [&](const char* data, std::size_t size) {
        taking.add(data, size);
        out.write(data, size);
        return true;
    };
    // Shown on the addon button, which the update uses while it runs.
    ProgressReport progress(GameButton::Addon);
    options.progress = [&](std::uint64_t received, std::uint64_t total) { progress.downloading(received, total); };
    HttpResponse answer;
    toolkit().runAside([&] { answer = httpGet(url, options); });
    progress.end();
    const bool writing = out.close();
    if (!answer.ok)
        return Fetched::Failed;
    got = taking.done();
    if (got.md5 != expected.md5) {
        logLine("the new build's MD5 digest " + got.md5 + " is not the manifest's");
        return Fetched::Wrong;
    }
    if (expected.sha256 && got.sha256 != *expected.sha256) {
        logLine("the new build's SHA-256 digest " + got.sha256 + " is not the signed manifest's");
        return Fetched::Wrong;
    }
    return writing ? Fetched::Ok : Fetched::Unsaved;
}

// Asks the update server for the manifest's signature and checks it against
// the build's release keys; the log says why a manifest is refused.
bool signedByReleaseKey(const std::string& manifest, const std::vector<std::string>& keys, const GetOptions& options)
{
    const std::string url = settings().updateServer + "/updater.sig?key=" + requestNonce();
    HttpResponse signature;
    toolkit().runAside([&] { signature = httpGet(url, options); });
    if (!signature.ok) {
        logLine("self-update: the manifest's signature could not be had: " + signature.error);
        return false;
    }
    const SignatureCheck check = checkManifestSignature(manifest, signature.body, keys);
    logLine(std::string("self-update: the manifest is ") + (check == SignatureCheck::Good ? "taken: " : "refused: ")
            + signatureCheckText(check));
    return check == SignatureCheck::Good;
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

} // namespace

std::vector<std::string> manifestFields(const std::string& body)
{
    std::vector<std::string> fields;
    for (const std::string_view field : splitAt(body, '#'))
        fields.emplace_back(field);
    return fields;
}

void checkVersion()
{
    const std::vector<std::string> keys = settings().updateKeys;
    if (keys.empty())
        logLine("self-update: this build carries no release key, so updates are not signed");
    GetOptions small;
    small.pace = Pace::Short;
    small.limit = settings().manifestLimit;
    // The manifest vouches for the build: only the update server itself may give it.
    small.sameOrigin = true;
    const std::string manifestUrl = settings().updateServer + "/updater.txt?key=" + requestNonce();
    HttpResponse manifest;
    toolkit().runAside([&] { manifest = httpGet(manifestUrl, small); });
    if (!manifest.ok) {
        showError("获取新版本信息失败！");
        return;
    }
    if (!keys.empty() && !signedByReleaseKey(manifest.body, keys, small)) {
        showError("获取更新器新版本信息失败！");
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
    Expected expected;
    if (!keys.empty()) {
        expected.sha256 = manifestSha256(fields);
        if (!expected.sha256) {
            logLine("self-update: the signed manifest names no SHA-256 digest of the build");
            showError("获取更新器新版本信息失败！");
            return;
        }
    }
    if (ask(Question::OkCancel, "发现新版本更新器，是否更新？", BoxParent::MainWindow) != Answer::Ok)
        return;

    setGameButtonsEnabled(false);
    const std::string download = datafolder + "/tarnwick.new";
    if (existsAt(download) && !removed(download))
        restartAfter("清理更新器缓存失败，更新器将重启！");
    if (existsAt(download))
        return;

    // The address may name any server, http or https: the digest from the
    // verified manifest vouches for the bytes. The build lands under a name of its own
    // and takes the download's name only once it is whole and genuine.
    if (fields.size() <= 3) {
        giveUp("无法下载新版本更新器！");
        return;
    }
    const std::string url = fields[3] + "?key=" + requestNonce();
    expected.md5 = fields.size() > 4 ? fields[4] : std::string();
    Fingerprint build;
    Fetched fetched = Fetched::Unsaved;
    try {
        putInPlace(osPath(download), [&](const fs::path& part) {
            fetched = fetchBuild(url, expected, part, build);
            return fetched == Fetched::Ok;
        });
    } catch (const fs::filesystem_error&) {
        logLine("putting the new build in place failed: " + failureInFlight());
        fetched = Fetched::Unsaved; // whole and genuine, but not renamed
    }
    switch (fetched) {
    case Fetched::Failed:
        giveUp("无法下载新版本更新器！");
        return;
    case Fetched::Wrong:
        giveUp("新版本更新器文件不正确！");
        return;
    case Fetched::Unsaved:
        giveUp("新版本更新器保存失败！");
        return;
    case Fetched::Ok:
        break;
    }

    const std::string script = scriptPath();
    bool leftover = false;
    {
        std::lock_guard lock(scriptMutex());
        leftover = !clearScript(script);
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
        const std::string folder = platform().ownFolder();
        writeScript(script, updateScript(folder, download, script, folderNaming(folder)));
        written = true;
    } catch (const std::exception&) {
    }
    // The script must never run without the download in place.
    if (!written || !waitUntilPresent(download) || !waitUntilPresent(script))
        abandonScript(lock, script);

    lock.unlock();
    showSuccess("按确定重启");
    lock.lock();
    // The box may have stood open for long: another program (an antivirus,
    // say) may have taken or changed the build meanwhile. The script must
    // find exactly the build that was checked.
    if (fingerprint(download) != std::optional<Fingerprint>(build)) {
        removeScript(script);
        if (existsAt(download))
            removed(download);
        lock.unlock();
        giveUp("新版本更新器文件不正确！");
        return;
    }
    logLine("self-update to " + fields[2] + ": the script " + script + " puts " + download + " in place");
    startScriptAndEnd(lock, script);
}

} // namespace tarnwick
