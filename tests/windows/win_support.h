#pragma once
// Shared by the Windows tests: the real WindowsPlatform installed, a toolkit
// that records boxes, folders in the prefix's temporary folder, and files as bytes.

#include "app/toolkit.h"
#include "platform/windows_platform.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::wintest {

// Records every box; answers each question with the next of `answers`, Cancel when none is left.
class RecordingToolkit final : public Toolkit {
public:
    void showMessage(BoxKind kind, const std::string& text, BoxParent) override;
    Answer ask(Question, const std::string& text, BoxParent) override;
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(GameButton, bool) override {}

    std::vector<std::string> boxes; // "title: text"
    std::deque<Answer> answers;
};

// Installs a WindowsPlatform and a RecordingToolkit for the whole run.
WindowsPlatform& windows();
RecordingToolkit& boxes();

// A fresh folder below the temporary folder (or `parent`), removed afterwards
// whatever attributes its entries carry.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& name = L"tw", const std::filesystem::path& parent = {});
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::wstring& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

void writeBytes(const std::filesystem::path& p, const std::string& bytes);
std::string fileBytes(const std::filesystem::path& p);

// Program text (UTF-8) of a path, and back.
std::string utf8(const std::filesystem::path& p);
std::filesystem::path fromUtf8(const std::string& text);

// Polls `done` until it holds or `limit` has passed; a bound for processes
// that never come, not a measure of speed.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

// The test program's own folder.
std::filesystem::path ownFolder();

// Another program holds `file` open, sharing it with nobody, for `ms`
// milliseconds from the time this returns.
void holdBriefly(const std::filesystem::path& file, unsigned ms);

} // namespace tarnwick::wintest
