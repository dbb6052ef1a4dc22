#pragma once

#include "sync/mirror.h"

namespace tarnwick {

// A release of the left mouse button over "修改字体": the font update.
void fontLeft();

// Starts the font update on a worker and disables fontButton. A second
// update while one is under way is refused with a notice.
void thread_updateFonts();

// The font update: download or update of the font pack cache, then the pack's
// fonts copied into the game's Fonts folder and the master font over every
// name of mainfontslist, then fontButton enabled.
void updateFonts(const RunSnapshot& run);

} // namespace tarnwick
