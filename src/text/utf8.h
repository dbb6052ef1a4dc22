#pragma once

#include <string_view>

namespace tarnwick {

// Whether `bytes` is valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view bytes);

} // namespace tarnwick
