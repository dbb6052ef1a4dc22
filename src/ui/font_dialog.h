#pragma once

namespace tarnwick {

// A middle or right release on "修改字体": opens the custom font dialog,
// unless no game folder is set.
void fontRight();

// Builds and shows the custom font dialog over the hidden main window, and
// returns once its opening notice is closed. The dialog then lives in the
// event loop until "确定修改", "恢复默认", "取消修改" or its close button.
void customFonts();

} // namespace tarnwick
