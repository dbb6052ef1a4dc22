#include "fonts/font_dialog.h"

namespace tarnwick {

void fontRight() {}

} // namespace tarnwick
