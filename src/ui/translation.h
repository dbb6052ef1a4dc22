#pragma once

class QCoreApplication;

namespace tarnwick {

// Installs Qt's own Simplified Chinese texts (the buttons of message boxes,
// the file and folder pickers), built into the program so every build has
// them. false: the translation could not be loaded.
bool installQtTranslation(QCoreApplication& app);

} // namespace tarnwick
