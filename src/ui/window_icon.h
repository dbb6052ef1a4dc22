#pragma once

#include <string_view>

class QIcon;
class QImage;

namespace tarnwick {

// Writes the built-in icon to "tarnwick.ico" in the data folder unless the
// file is there (an existing file is used as it is).
void writeIconFile();

// The image of an icon file that holds one uncompressed 32-bit image, as Qt's
// own reader makes it; a null image for anything else.
QImage decodedIcon(std::string_view ico);

// The icon in "tarnwick.ico" in the data folder; empty when there is none.
QIcon iconFile();

} // namespace tarnwick
