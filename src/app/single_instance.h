#pragma once

namespace tarnwick {

// Makes this the one program on the data folder, creating the folder when it
// is missing. false: another program holds it, and the player has been told;
// the caller ends. A folder that cannot be held at all (not writable, say)
// does not keep the program from running.
bool claimDataFolder();

} // namespace tarnwick
