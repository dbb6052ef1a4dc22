#pragma once
// Reads keys out of a Wine registry file (system.reg): bracketed key paths,
// "name"="text" values, and value types that are not text.

#include "platform/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The values of the key whose path (relative to the file's root) is
// `keyPath`, names compared without letter case as Windows does.
// nullopt: the file holds no such key.
std::optional<std::vector<RegistryValue>> wineRegistryValues(std::string_view file,
                                                             const std::vector<std::string>& keyPath);

} // namespace tarnwick
