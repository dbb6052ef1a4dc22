#pragma once
// Base64 (RFC 4648, the standard alphabet, with padding).

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// The bytes that `text` encodes; nullopt unless `text` is plain Base64: a
// multiple of four characters of the standard alphabet, "=" only as the last
// one or two, no blank or line end.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace tarnwick
