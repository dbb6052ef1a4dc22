#pragma once
// The one way a whole file is written: beside the old one under partFile's
// name, then renamed over it, so that a reader, or a write cut short (the
// process ended, the disk full), finds the old file or the new one, never
// half of one, and a link in the way is replaced, never written through.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

// The name beside `p` that a whole-file write goes through before it is
// renamed over `p`: ".<name>.tarnwick-part".
std::filesystem::path partFile(const std::filesystem::path& p);

// Whether `name` is such a part file's: one found later is what a write the
// process ended under left, never a file of the player's.
bool isPartFileName(const std::string& name);

// Puts a file in place at `p`: `make` writes the new content to the part file
// it is given and says whether to keep it; a kept part is renamed over `p`.
// No part file stays behind. Returns false when `make` did; throws
// std::filesystem::filesystem_error when the rename fails, and passes on
// what `make` throws. A part file left by an earlier run is removed first,
// unless the caller has just listed the folder and seen none (`partMayExist`).
bool putInPlace(const std::filesystem::path& p, const std::function<bool(const std::filesystem::path& part)>& make,
                bool partMayExist = true);

// Writes `bytes` as the whole content of `p` through putInPlace, counted as a
// write under way (PendingWrite). Throws std::filesystem::filesystem_error.
void writeWholeFile(const std::filesystem::path& p, std::string_view bytes);

} // namespace tarnwick
