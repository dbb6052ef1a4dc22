/*
 * Declares the Windows side of Platform, which holds no state of its own. pickerFolder and
 * heldPath are not overridden, so the base class's empty folder and unchanged path apply.
 */
#pragma once
// The platform seam on Windows itself: Win32 calls, wide characters throughout.

#include "platform/platform.h"

namespace tarnwick {

class WindowsPlatform final : public Platform {
public:
    std::filesystem::path toPath(const std::string& text) const override;
    std::optional<std::vector<RegistryValue>>
    registryValues(const std::vector<std::string>& keyPath) const override;
    bool startProgram(const std::string& commandLine) override;
    // Sets scriptFolderVariable in this process's own environment for the child to inherit, so it
    // stays set here afterwards.
    bool startScriptHidden(const std::string& commandLine) override;
    bool runCommandHidden(const std::string& commandLine) override;
    void openUrl(const std::string& url) override;
    [[noreturn]] void exitProcess(int status) override;
    std::string ownFolder() const override;
    std::optional<std::string> toAnsi(const std::string& text) const override;
    std::optional<std::string> fromAnsi(const std::string& bytes) const override;
    std::optional<std::string> toBatch(const std::string& text) const override;
};

} // namespace tarnwick
