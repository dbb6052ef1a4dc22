#include "platform/windows_platform.h"

#include "platform/native_fs.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>

namespace tarnwick {

namespace {

constexpr size_t maxInt = static_cast<size_t>(std::numeric_limits<int>::max());

// nullopt when the conversion fails; with MB_ERR_INVALID_CHARS also on bytes
// that are not valid in the code page.
std::optional<std::wstring> toWide(const std::string& text, UINT codePage, DWORD flags)
{
    if (text.empty())
        return std::wstring();
    if (text.size() > maxInt)
        return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring out(static_cast<size_t>(n), L'\0');
    if (MultiByteToWideChar(codePage, flags, text.data(), length, out.data(), n) != n)
        return std::nullopt;
    return out;
}

std::optional<std::string> fromWide(const std::wstring& text, UINT codePage, DWORD flags,
                                    BOOL* usedDefault)
{
    if (text.empty())
        return std::string();
    if (text.size() > maxInt)
        return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr,
                                      usedDefault);
    if (n <= 0)
        return std::nullopt;
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), n, nullptr,
                            usedDefault) != n)
        return std::nullopt;
    return out;
}

// Program text to the API's characters; broken UTF-8 turns into U+FFFD.
std::wstring widen(const std::string& utf8) { return toWide(utf8, CP_UTF8, 0).value_or(L""); }

std::string utf8(const std::wstring& text) { return fromWide(text, CP_UTF8, 0, nullptr).value_or(""); }

// Closes a registry key on every way out.
struct Key {
    HKEY key = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (key)
            RegCloseKey(key);
    }
};

std::optional<std::string> registryText(DWORD type, const std::vector<BYTE>& data, DWORD size)
{
    // Expandable strings stay as stored: expanding them is the reader's choice.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return utf8(text);
}

std::wstring systemFolder()
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (n == 0)
            return {};
        if (n < folder.size()) {
            folder.resize(n);
            return folder;
        }
        folder.resize(n); // n counts the terminator when the buffer is short
    }
}

bool start(const wchar_t* application, std::wstring commandLine, DWORD flags, WORD show, bool wait)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi{};
    // No handles inherited: the child must not keep our files open.
    if (!CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    if (wait)
        WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    return true;
}

// cmd.exe comes from the system folder, never from a search of PATH or the
// current folder. /s makes it strip exactly the outer pair of quotes, so the
// command line arrives as given; /d skips AutoRun commands from the registry;
// /v:off keeps "!" a plain character where the registry turns delayed
// expansion on.
bool startHidden(const std::string& commandLine, bool wait)
{
    const std::wstring folder = systemFolder();
    if (folder.empty())
        return false;
    const std::wstring cmd = folder + L"\\cmd.exe";
    return start(cmd.c_str(), L"\"" + cmd + L"\" /d /v:off /s /c \"" + widen(commandLine) + L"\"",
                 CREATE_NO_WINDOW, SW_HIDE, wait);
}

bool startsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::filesystem::path WindowsPlatform::toPath(const std::string& text) const
{
    return std::filesystem::path(widen(text));
}

std::optional<std::vector<RegistryValue>>
WindowsPlatform::registryValues(const std::vector<std::string>& keyPath) const
{
    std::string joined;
    for (const auto& name : keyPath)
        joined += (joined.empty() ? "" : "\\") + name;
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(joined).c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                      &key.key) != ERROR_SUCCESS)
        return std::nullopt;

    std::vector<RegistryValue> values;
    std::vector<wchar_t> name(16384); // the longest value name Windows allows, and its NUL
    std::vector<BYTE> data(1024);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = 0, type = 0, size = 0;
        LSTATUS status;
        for (;;) {
            nameLength = static_cast<DWORD>(name.size());
            size = static_cast<DWORD>(data.size());
            status = RegEnumValueW(key.key, index, name.data(), &nameLength, nullptr, &type,
                                   data.data(), &size);
            if (status != ERROR_MORE_DATA)
                break;
            // The name always fits, so the data is short; it may have grown since.
            data.resize(size > data.size() ? size : data.size() * 2);
        }
        if (status != ERROR_SUCCESS)
            break;
        values.push_back({utf8(std::wstring(name.data(), nameLength)), registryText(type, data, size)});
    }
    return values;
}

bool WindowsPlatform::startProgram(const std::string& commandLine)
{
    // The command line starts with the program's quoted full path, so no
    // application name is needed and nothing is searched for.
    return start(nullptr, widen(commandLine), 0, SW_SHOWNORMAL, false);
}

bool WindowsPlatform::startScriptHidden(const std::string& commandLine)
{
    // The script inherits this process's environment; the process ends next.
    if (!SetEnvironmentVariableW(widen(scriptFolderVariable).c_str(), widen(ownFolder()).c_str()))
        return false;
    return startHidden(commandLine, false);
}

bool WindowsPlatform::runCommandHidden(const std::string& commandLine)
{
    return startHidden(commandLine, true);
}

void WindowsPlatform::openUrl(const std::string& url)
{
    // The shell runs whatever it is handed; only web addresses go to it.
    const std::wstring address = widen(url);
    std::wstring scheme = address.substr(0, 8);
    for (auto& c : scheme)
        c = static_cast<wchar_t>(std::towlower(c));
    if (!startsWith(scheme, L"http://") && !startsWith(scheme, L"https://"))
        return;
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void WindowsPlatform::exitProcess(int status)
{
    std::fflush(stdout);
    // At once, without the DLLs' shutdown: the scripts' taskkill must never
    // meet a program that is still ending, or it ends the script with it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);
}

std::string WindowsPlatform::ownFolder() const
{
    std::wstring module(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
        if (n == 0)
            return {};
        if (n < module.size()) {
            module.resize(n);
            break;
        }
        module.resize(module.size() * 2); // truncated
    }
    // Through any link to the program's real folder, where the scripts run.
    std::error_code ec;
    const std::filesystem::path final = resolvedPath(module, ec);
    const std::wstring path = ec ? module : final.wstring();
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos)
        return utf8(path);
    std::wstring folder = path.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\'; // "C:" alone would mean the drive's current folder
    return utf8(folder);
}

namespace {

// UTF-8 `text` in code page `page`; nullopt when the text is not valid UTF-8
// or holds a character the page lacks. No best fit: "é" must not quietly
// become "e" in a path.
std::optional<std::string> toCodePage(const std::string& text, UINT page)
{
    const auto wide = toWide(text, CP_UTF8, MB_ERR_INVALID_CHARS);
    if (!wide)
        return std::nullopt;
    // A UTF-8 code page (a Windows option) takes neither flags nor a default
    // character; the valid text is already its own encoding.
    if (page == CP_UTF8)
        return text;
    BOOL usedDefault = FALSE;
    auto bytes = fromWide(*wide, page, WC_NO_BEST_FIT_CHARS, &usedDefault);
    if (usedDefault)
        return std::nullopt;
    return bytes;
}

} // namespace

std::optional<std::string> WindowsPlatform::toAnsi(const std::string& text) const
{
    return toCodePage(text, GetACP());
}

std::optional<std::string> WindowsPlatform::fromAnsi(const std::string& bytes) const
{
    const auto wide = toWide(bytes, CP_ACP, MB_ERR_INVALID_CHARS);
    if (!wide)
        return std::nullopt;
    return fromWide(*wide, CP_UTF8, 0, nullptr);
}

std::optional<std::string> WindowsPlatform::toBatch(const std::string& text) const
{
    // cmd.exe reads a batch file in the console's (OEM) code page: 437 or 850
    // on a Western Windows, where the ANSI one is 1252.
    return toCodePage(text, GetOEMCP());
}

} // namespace tarnwick
