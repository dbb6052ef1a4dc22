#pragma once

namespace tarnwick {

// A middle or right release on "修改字体": opens the custom font dialog.
void fontRight();

} // namespace tarnwick
