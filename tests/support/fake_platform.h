#pragma once
// The platform seam for tests: real files under a throwaway Wine-style prefix,
// an in-memory registry, records of everything started, and an end of the
// process that a test can catch.

#include "platform/platform.h"
#ifdef _WIN32
#include "text/utf8.h"
#else
#include "platform/wine_platform.h"
#endif

#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tarnwick::test {

#ifdef _WIN32
// Windows has no prefix to stand for it, so the fake lays one out alike: C:
// is <prefix>/drive_c, every other drive <prefix>/dosdevices/<letter>, and
// program text stays UTF-8 as on the Linux side. The same tests then see the
// same folders on both systems.
class PrefixDrives {
public:
    PrefixDrives(std::filesystem::path prefix, const char*) : prefix_(std::move(prefix)) {}

    // A text below the system's temporary folder, where every test's real
    // folders live, is taken as it is, as a Linux path is on the Linux side.
    std::filesystem::path toPath(const std::string& text) const
    {
        if (text.size() < 2 || !std::isalpha(static_cast<unsigned char>(text[0])) || text[1] != ':'
            || inside(fromUtf8(text), std::filesystem::temp_directory_path()))
            return fromUtf8(text);
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        std::filesystem::path p = driveFolder(letter);
        std::string part;
        for (std::size_t i = 2; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\\' || text[i] == '/') {
                if (!part.empty())
                    p /= fromUtf8(part);
                part.clear();
            } else {
                part += text[i];
            }
        }
        return p;
    }

    std::filesystem::path pickerFolder(const std::string& game) const
    {
        std::error_code ec;
        if (!game.empty() && std::filesystem::is_directory(toPath(game), ec))
            return toPath(game);
        const std::filesystem::path driveC = toPath("C:\\");
        return std::filesystem::is_directory(driveC, ec) ? driveC : std::filesystem::path();
    }

    // A folder below one of the drives as that drive names it; anything else as it is.
    std::string heldPath(const std::string& picked) const
    {
        const std::filesystem::path native = fromUtf8(picked);
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            if (!inside(native, driveFolder(letter)))
                continue;
            const auto rel = native.lexically_relative(driveFolder(letter));
            std::string held{static_cast<char>(std::toupper(letter)), ':', '\\'};
            if (rel != ".") {
                const auto bytes = rel.u8string();
                held.append(bytes.begin(), bytes.end());
            }
            return held;
        }
        return picked;
    }

    std::optional<std::string> toAnsi(const std::string& text) const
    {
        return isValidUtf8(text) ? std::optional(text) : std::nullopt;
    }
    std::optional<std::string> fromAnsi(const std::string& bytes) const { return toAnsi(bytes); }

private:
    static bool inside(const std::filesystem::path& p, const std::filesystem::path& folder)
    {
        const auto rel = p.lexically_relative(folder);
        return !rel.empty() && *rel.begin() != "..";
    }
    static std::filesystem::path fromUtf8(const std::string& text)
    {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }
    std::filesystem::path driveFolder(char letter) const
    {
        return letter == 'c' ? prefix_ / "drive_c" : prefix_ / "dosdevices" / std::string(1, letter);
    }

    std::filesystem::path prefix_;
};
#else
using PrefixDrives = WinePlatform;
#endif

// Thrown where the program would end its process.
struct ProcessExited : std::runtime_error {
    explicit ProcessExited(int s) : std::runtime_error("process ended"), status(s) {}
    int status;
};

class FakePlatform final : public Platform {
public:
    explicit FakePlatform(const std::filesystem::path& prefix) : files_(prefix, "/nonexistent/tarnwick-cmd") {}

    std::filesystem::path toPath(const std::string& text) const override { return files_.toPath(text); }

    std::optional<std::vector<RegistryValue>>
    registryValues(const std::vector<std::string>& keyPath) const override
    {
        std::lock_guard lock(mutex_);
        const auto it = registry_.find(joinKey(keyPath));
        if (it == registry_.end())
            return std::nullopt;
        return it->second;
    }

    bool startProgram(const std::string& commandLine) override { return record(programs_, commandLine); }
    bool startScriptHidden(const std::string& commandLine) override { return record(scripts_, commandLine); }
    bool runCommandHidden(const std::string& commandLine) override { return record(commands_, commandLine); }
    void openUrl(const std::string& url) override { record(urls_, url); }

    [[noreturn]] void exitProcess(int status) override
    {
        {
            std::lock_guard lock(mutex_);
            exits_.push_back(status);
        }
        throw ProcessExited(status);
    }

    std::string ownFolder() const override { return ownFolder_; }
    std::filesystem::path pickerFolder(const std::string& game) const override { return files_.pickerFolder(game); }
    std::string heldPath(const std::string& picked) const override { return files_.heldPath(picked); }

    std::optional<std::string> toAnsi(const std::string& text) const override
    {
        for (const std::string& bad : unrepresentable_) {
            if (text.find(bad) != std::string::npos)
                return std::nullopt;
        }
        return files_.toAnsi(text);
    }
    std::optional<std::string> fromAnsi(const std::string& bytes) const override { return files_.fromAnsi(bytes); }
    std::optional<std::string> toBatch(const std::string& text) const override
    {
        auto bytes = toAnsi(text);
        for (const auto& [from, to] : batchReplacements_) {
            for (auto at = bytes ? bytes->find(from) : std::string::npos; at != std::string::npos;
                 at = bytes->find(from, at + to.size()))
                bytes->replace(at, from.size(), to);
        }
        return bytes;
    }

    // --- what tests set ---
    void setRegistry(const std::vector<std::string>& keyPath, std::vector<RegistryValue> values)
    {
        std::lock_guard lock(mutex_);
        registry_[joinKey(keyPath)] = std::move(values);
    }
    void setOwnFolder(std::string folder) { ownFolder_ = std::move(folder); }
    // Characters the code page cannot represent.
    void setUnrepresentable(std::set<std::string> texts) { unrepresentable_ = std::move(texts); }
    void failStarts(bool fail) { failStarts_ = fail; }
    // Where the batch code page differs from the ANSI one: text -> bytes.
    void setBatchReplacements(std::map<std::string, std::string> r) { batchReplacements_ = std::move(r); }

    // --- what tests read ---
    std::vector<std::string> programs() const { return copy(programs_); }
    std::vector<std::string> scripts() const { return copy(scripts_); }
    std::vector<std::string> commands() const { return copy(commands_); }
    std::vector<std::string> urls() const { return copy(urls_); }
    std::vector<int> exits() const
    {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    static std::string joinKey(const std::vector<std::string>& keyPath)
    {
        std::string key;
        for (const std::string& k : keyPath) {
            for (char c : k)
                key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            key += '\\';
        }
        return key;
    }
    bool record(std::vector<std::string>& list, const std::string& what)
    {
        std::lock_guard lock(mutex_);
        if (failStarts_)
            return false;
        list.push_back(what);
        return true;
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const
    {
        std::lock_guard lock(mutex_);
        return list;
    }

    PrefixDrives files_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<RegistryValue>> registry_;
    std::vector<std::string> programs_, scripts_, commands_, urls_;
    std::vector<int> exits_;
    std::string ownFolder_ = "C:\\Program Files\\tarnwick";
    std::set<std::string> unrepresentable_;
    bool failStarts_ = false;
    std::map<std::string, std::string> batchReplacements_;
};

} // namespace tarnwick::test
