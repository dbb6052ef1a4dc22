/*
 * Gives the Windows tests their surroundings: the real platform and a recording toolkit, each
 * installed on first use and kept for the run, plus temporary folders, byte-exact files and waits
 * on other processes. A test must call windows() or boxes() before code that relies on them. The
 * file and folder helpers throw on failure, while waitFor reports a timeout as false.
 */
#include "win_support.h"

#include "fs/filetree.h"
#include "platform/native_fs.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace tarnwick::wintest {

namespace fs = std::filesystem;

void RecordingToolkit::showMessage(BoxKind kind, const std::string& text, BoxParent)
{
    boxes.push_back(std::string(boxTitle(kind)) + ": " + text);
}

Answer RecordingToolkit::ask(Question, const std::string& text, BoxParent)
{
    boxes.push_back(std::string(boxTitle(BoxKind::Notice)) + ": " + text);
    if (answers.empty())
        return Answer::Cancel;
    const Answer next = answers.front();
    answers.pop_front();
    return next;
}

WindowsPlatform& windows()
{
    static WindowsPlatform installed;
    // The comma expression installs the platform and yields true, so this static runs setPlatform
    // on the first call and at no later one.
    static const bool once = (setPlatform(installed), true);
    (void)once;
    return installed;
}

RecordingToolkit& boxes()
{
    static RecordingToolkit installed;
    static const bool once = (setToolkit(installed), true);
    (void)once;
    return installed;
}

TempFolder::TempFolder(const std::wstring& name, const fs::path& parent)
{
    std::wstring base(MAX_PATH + 1, L'\0');
    base.resize(GetTempPathW(static_cast<DWORD>(base.size()), base.data()));
    if (!parent.empty())
        base = parent.wstring();
    // The number starts from the clock and the process id, and a name already taken moves on to
    // the next: after tw-41 comes tw-42. Any other error, such as a missing parent, throws at once
    // instead of looping for ever.
    for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; ++n) {
        path_ = fs::path(base) / (name + L"-" + std::to_wstring(n % 1000000));
        if (CreateDirectoryW(path_.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create a temporary folder");
    }
}

TempFolder::~TempFolder()
{
    try {
        forceRemove(path_);
    } catch (const std::exception&) {
        // Left for the prefix's removal at the end of the run.
    }
}

void writeBytes(const fs::path& p, const std::string& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + utf8(p));
}

std::string fileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8(p));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string utf8(const fs::path& p)
{
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path fromUtf8(const std::string& text)
{
    // char8_t text is taken as UTF-8; plain char would be read in the system's code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is asked at least once even with a limit of
    // zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

fs::path ownFolder()
{
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return fs::path(name).parent_path();
}

void holdBriefly(const fs::path& file, unsigned ms)
{
    const fs::path probe = ownFolder() / L"probe" / L"tarnwick.exe";
    // The marker lies one folder above the file's own: a/b/c.txt gives a/c.txt.holding.
    const fs::path marker = file.parent_path().parent_path() / (file.filename().wstring() + L".holding");
    std::wstring line = L"\"" + probe.wstring() + L"\" hold \"" + file.wstring() + L"\" \"" + marker.wstring()
                        + L"\" " + std::to_wstring(ms);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("the holding probe did not start");
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Closing the handles leaves the probe running. Its marker tells that the file is held, so the
    // caller cannot get there first.
    if (!waitFor([&] { return fs::exists(marker); }))
        throw std::runtime_error("the probe did not hold the file");
    fs::remove(marker);
}

} // namespace tarnwick::wintest
