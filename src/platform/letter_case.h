#pragma once
// Windows file names ignore letter case; a Linux file system does not. Where
// a Wine prefix stands for Windows, a path the program forms reuses an entry
// that differs only in letter case, as Wine itself does, so that no second
// folder of the same name appears beside the one the game uses. Letters of
// every script count, as Windows compares them (text/fold.h).

#include "platform/native_fs.h"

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
    // A folder just made holds nothing, and is not listed (`fresh`).
    explicit FolderNames(std::filesystem::path folder, bool fresh = false);

    struct Place {
        std::filesystem::path path;
        // What the listing saw there, links not followed; none where the
        // listing cannot say (a name claimed twice, or no listing).
        std::optional<EntryKind> kind;
    };
    Place claim(const std::string& name);
    // Whether the listing saw an entry that may be `name` (letter case ignored).
    bool mayHold(const std::string& name) const;

private:
    struct Listed {
        std::string name; // as on disk
        std::optional<EntryKind> kind;
    };
    std::filesystem::path folder_;
    bool listed_; // every entry is in byFoldedName_
    std::map<std::string, Listed> byFoldedName_;
};

} // namespace tarnwick
