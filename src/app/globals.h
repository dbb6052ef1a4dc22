#pragma once
// The program-wide state. Written on the user-interface thread only; a worker
// takes copies of what it needs when it starts.

#include "app/text_variable.h"

#include <array>
#include <string>
#include <vector>

namespace tarnwick {

inline const std::string datafolder = "C:/ProgramData/tarnwick";
// The program's version, the CMake project's.
extern const std::string version;

// The game font files that the master font replaces.
inline const std::array<std::string, 15> mainfontslist = {
    "FRIZQT__.ttf", "ARIALN.ttf",          "MORPHEUS.ttf", "SKURRI.ttf", "FRIENDS.ttf",
    "ARHei.ttf",    "ARKai_C.ttf",         "bLEI00D.ttf",  "arheiuhk_bd.ttf",
    "bHEI00M.ttf",  "bKAI00M.ttf",         "ZYHei.ttf",    "ZYKai_C.ttf", "ZYKai_T.ttf",
    "bHEI01B.ttf",
};

// The game folder in use; empty when none is known.
extern std::string gamepath;
// The text of the game-folder field, and of the mirror selector.
extern TextVariable path;
extern TextVariable source;

// Mirror names, in selector order. An empty entry is skipped wherever the list is walked.
extern std::vector<std::string> sourcelist;
// Index in sourcelist of the mirror in use.
extern int sourceid;

// Full path of the game launcher; empty until one is stored.
extern std::string bnclient;

// Brings the state back to what the process starts with.
void resetGlobals();

} // namespace tarnwick
