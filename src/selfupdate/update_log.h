#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// The update log from the update server: the body of a request that completed,
// whatever its status, cut at settings().logLimit on a character boundary;
// nullopt when the request failed or the body is not UTF-8 text.
std::optional<std::string> fetchUpdateLog();

// `body` cut to at most `limit` bytes without splitting a UTF-8 character.
std::string cutAtCharacter(std::string body, std::size_t limit);

} // namespace tarnwick
