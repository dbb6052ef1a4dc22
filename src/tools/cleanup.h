#pragma once

#include <string>

namespace tarnwick {

// "清理数据": takes the addon pack's repository, both pack caches, the addons
// and the game's fonts out of the game folder and, on request, every addon
// settings folder "SavedVariables" below "/WTF/Account". Refused while an
// addon run or a font update works in the game folder.
void cleanData();

// Whether a folder of the walk is an addon settings folder: its own name, the
// text after the last "/" or "\", is "SavedVariables"; exactly so on Linux,
// letter case ignored on Windows, where that is the same folder.
bool isSavedVariables(const std::string& folder);

} // namespace tarnwick
