#pragma once

class QPushButton;
class QWidget;

namespace tarnwick {

// The main window, created hidden at start-up, and the three buttons that
// need a game folder. Owned by the user-interface thread.
extern QWidget* root;
extern QPushButton* addonButton;
extern QPushButton* fontButton;
extern QPushButton* cleanButton;

// Builds the main window's controls, fills the update log from the update
// server, wires every control to its operation and shows the window centred.
void render_gui();

// The home page and the forum thread, in the default browser.
void visitWEB();
void visitBBS();

} // namespace tarnwick
