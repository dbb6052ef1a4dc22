#pragma once

class QIcon;

namespace tarnwick {

// Writes the built-in icon to "tarnwick.ico" in the data folder unless the
// file is there (an existing file is used as it is).
void writeIconFile();

// The icon in "tarnwick.ico" in the data folder; empty when there is none.
QIcon iconFile();

} // namespace tarnwick
