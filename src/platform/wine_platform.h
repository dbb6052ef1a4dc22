#pragma once
// Linux: a Wine prefix stands for Windows. Drive paths map into the prefix,
// the registry is read from its system.reg, Windows programs start through
// wine, and scripts run through tarnwick-cmd beside the program.

#include "platform/platform.h"

#include <filesystem>

namespace tarnwick {

class WinePlatform final : public Platform {
public:
    // `runner` empty: tarnwick-cmd in the program's own folder.
    explicit WinePlatform(std::filesystem::path prefix = {}, std::filesystem::path runner = {});

    std::filesystem::path toPath(const std::string& text) const override;
    std::optional<std::vector<RegistryValue>>
    registryValues(const std::vector<std::string>& keyPath) const override;
    bool startProgram(const std::string& commandLine) override;
    bool startScriptHidden(const std::string& commandLine) override;
    bool runCommandHidden(const std::string& commandLine) override;
    void openUrl(const std::string& url) override;
    [[noreturn]] void exitProcess(int status) override;
    std::string ownFolder() const override;
    // The pickers open at the game folder, else at drive C:, and a chosen
    // path is held as Windows names it (C:\..., Z:\... for the rest).
    std::filesystem::path pickerFolder(const std::string& game) const override;
    std::string heldPath(const std::string& picked) const override;
    std::optional<std::string> toAnsi(const std::string& text) const override;
    std::optional<std::string> fromAnsi(const std::string& bytes) const override;

    const std::filesystem::path& prefix() const { return prefix_; }

private:
    std::filesystem::path prefix_;
    std::filesystem::path runner_;
};

// The first argument of a command line: the text inside a leading pair of
// double quotes, or up to the first blank.
std::string firstArgument(const std::string& commandLine);

// Starts a program detached from this process (own session, reaped by a
// helper thread), or with `wait` waits for its end. The program sees
// WINEPREFIX set to `prefix`, and `extra` ("NAME=value") when given. false:
// it did not start.
bool spawnProgram(const std::vector<std::string>& argv, bool wait, const std::filesystem::path& prefix,
                  const std::string& extra = {});

// Finds Wine's loader: wine on PATH, else Debian's own places.
std::string wineLoader();

} // namespace tarnwick
