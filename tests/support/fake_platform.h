#pragma once
// The platform seam for tests: real files under a throwaway Wine-style prefix,
// an in-memory registry, records of everything started, and an end of the
// process that a test can catch.

#include "platform/platform.h"
#include "platform/wine_platform.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tarnwick::test {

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

    WinePlatform files_;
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
