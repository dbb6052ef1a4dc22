#pragma once
// Windows file names ignore letter case; a Linux file system does not. Where
// a Wine prefix stands for Windows, a path the program forms reuses an entry
// that differs only in letter case, as Wine itself does, so that no second
// folder of the same name appears beside the one the game uses. Letters of
// every script count, as Windows compares them (text/fold.h).

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tarnwick {

// The name of the entry of `folder` that equals `name` ignoring letter case:
// `name` itself when it exists, else the first such entry in name order.
std::optional<std::string> entryIgnoringCase(const std::filesystem::path& folder, const std::string& name);

// `p` with each part that does not exist as written replaced by an existing
// entry that differs only in letter case, as far as such entries exist.
std::filesystem::path resolveLetterCase(const std::filesystem::path& p);

// The entries of one folder that a copy is about to write into, listed once.
// claim gives the place for an entry `name`: an entry differing only in
// letter case is first renamed to `name`, so the copy's spelling (which a
// repository tracks) is the one on disk.
class FolderNames {
public:
    explicit FolderNames(std::filesystem::path folder);
    std::filesystem::path claim(const std::string& name);

private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> byLowerCase_; // folded name -> name on disk
};

} // namespace tarnwick
