#pragma once
// Force-remove, copy-over and file copy. None of them shows anything: each
// completes or throws std::filesystem::filesystem_error for the refused step,
// and the caller decides what the player sees.

#include <filesystem>
#include <system_error>

namespace tarnwick {

// The step of a force-remove that the file system refused.
enum class RemoveStep { IsLink, ListFolder, RemoveFile, RemoveFolder };

// Removes a file or a folder tree whatever read-only attributes its entries
// carry. A missing path is done already. Links are removed, never entered.
void forceRemove(const std::filesystem::path& p);

// The handler of every refused step of forceRemove: looks at `name` alone,
// clears its read-only attribute and removes it. Throws when that fails too.
void rm_read_only(RemoveStep action, const std::filesystem::path& name, const std::error_code& exc);

// Copies the tree below `cur` onto the folder `dest`: overwrites, never removes.
void moveFiles(const std::filesystem::path& cur, const std::filesystem::path& dest);

// Copies one file's content and its read-only attribute. An existing folder
// as destination receives the copy under the source's file name.
void copyFile(const std::filesystem::path& src, const std::filesystem::path& dest);

} // namespace tarnwick
