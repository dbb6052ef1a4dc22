#include "selfupdate/check_version.h"

#include "app/batch.h"
#include "app/diagnostic.h"
#include "app/globals.h"
#include "app/progress.h"
#include "app/restart.h"
#include "app/settings.h"
#include "app/toolkit.h"
#include "fs/filetree.h"
#include "fs/write_file.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/native_fs.h"
#include "platform/platform.h"
#include "text/split.h"

#include <openssl/evp.h>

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

// A file's size and MD5 digest, read in pieces; nullopt when it cannot be read.
struct Fingerprint {
    std::uint64_t size = 0;
    std::string digest;
    bool operator==(const Fingerprint&) const = default;
};

class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1)
            throw std::runtime_error("MD5 not available");
    }
    void add(const char* data, std::size_t size)
    {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1)
            throw std::runtime_error("MD5 failed");
    }
    std::string upper()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1 || length != 16)
            throw std::runtime_error("MD5 failed");
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 0x0F];
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::optional<Fingerprint> fingerprint(const std::string& file)
{
    try {
        std::ifstream in(osPath(file), std::ios::binary);
        if (!in)
            return std::nullopt;
        Md5 md5;
        Fingerprint f;
        std::vector<char> buffer(64 * 1024);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            md5.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
            f.size += static_cast<std::uint64_t>(in.gcount());
        }
        if (in.bad())
            return std::nullopt;
        f.digest = md5.upper();
        return f;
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
Fetched fetchBuild(const std::string& url, const std::string& digest, const fs::path& file, Fingerprint& got)
{
    BuildFile out(file);
    Md5 md5;
    GetOptions options;
    options.pace = Pace::Bulk;
    options.limit = settings().downloadLimit;
    options.sink = [&](const char* data, std::size_t size) {
        md5.add(data, size);
        got.size += size;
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
    got.digest = answer.ok ? md5.upper() : std::string();
    return !answer.ok               ? Fetched::Failed
        : got.digest != digest      ? Fetched::Wrong
        : !writing                  ? Fetched::Unsaved
                                    : Fetched::Ok;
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

std::string md5Upper(const std::string& bytes)
{
    Md5 md5;
    md5.add(bytes.data(), bytes.size());
    return md5.upper();
}

void checkVersion()
{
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
    const std::vector<std::string> fields = manifestFields(manifest.body);
    if (fields.size() < 3 || fields[1] != manifestTag) {
        showError("获取更新器新版本信息失败！");
        return;
    }
    // Any other version is offered, an older one too: the server decides.
    if (fields[2] == version)
        return;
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
    const std::string digest = fields.size() > 4 ? fields[4] : std::string();
    Fingerprint build;
    Fetched fetched = Fetched::Unsaved;
    try {
        putInPlace(osPath(download), [&](const fs::path& part) {
            fetched = fetchBuild(url, digest, part, build);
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
