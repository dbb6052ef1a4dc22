#pragma once
// Small pieces of Qt shared by the program's windows.

#include <Qt>
#include <QString>

#include <filesystem>
#include <string>

class QGridLayout;
class QPushButton;
class QWidget;

namespace tarnwick {

// UTF-8 text, and a file-system path, as Qt holds them.
QString qs(const std::string& text);
QString qpath(const std::filesystem::path& path);

// `control` in its grid cell (`span` columns wide) inside a frame that gives
// it its padding; the frame is returned.
QWidget* place(QGridLayout* grid, QWidget* control, int row, int column, int span, int padX, int padY,
               Qt::Alignment align = {});

// A push button with a UTF-8 text and, when given, an object name.
QPushButton* button(const char* text, const char* name = nullptr);

// Sizes `window` to its natural size, centres that size on its screen, and
// then fixes the window a little larger, by `growX` and `growY`.
void centreAndFix(QWidget* window, int growX, int growY);

} // namespace tarnwick
