#pragma once
// What the program tells whoever helps the player: lines in the diagnostic
// log in the data folder (and, for the fixed lines, standard output, which a
// run from a console shows).

#include <string>

namespace tarnwick {

// A fixed line for a failure not worth a message box.
void diagnostic(const char* line);

// Where the log and the run marker are: "tarnwick.log" and "tarnwick.running"
// in the data folder.
std::string logFileText();
std::string runMarkerText();

// Opens the log, names this thread "UI" in it, logs the version and the system,
// and installs the crash handlers that write into the data folder.
void startLog();
// Once the data folder is this run's: marks the run, and notes in the log when
// the last one ended abnormally.
void noteRunStart();
// What start-up found: the game folder, the mirror, the launcher.
void logSettingsInUse();

// The error being handled where this is called (a catch block up the stack),
// with its system cause where it has one; empty outside a handler.
std::string failureInFlight();

} // namespace tarnwick
