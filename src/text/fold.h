#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` with A-Z as a-z: a name or a pack path as compared without regard
// to letter case (other characters are kept as they are).
std::string folded(std::string_view text);

} // namespace tarnwick
