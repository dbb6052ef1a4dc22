#pragma once

namespace tarnwick {

// The window icon, a 64 x 64 ICO, as Base64 text.
extern const char* const icondata;

} // namespace tarnwick
