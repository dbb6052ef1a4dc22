#pragma once
// What a button does for the mouse, the keyboard and a screen reader alike.

#include <functional>

class QPushButton;
class QWidget;

namespace tarnwick {

// A button with two actions: `left` on the release of the left mouse button,
// Space, Enter or a screen reader's press; `other` on the release of the
// middle or right button, the context-menu key or Shift+F10. Only while the
// button is enabled; the actions run after the event that asked for them.
void bindButtonActions(QPushButton* button, std::function<void()> left, std::function<void()> other);

// Every push button below `window` also answers Enter, and every control
// without an accessible name is named by its own text.
void prepareForKeyboard(QWidget* window);

} // namespace tarnwick
