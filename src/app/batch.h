#pragma once
// The batch scripts and command lines this program writes for Windows'
// command interpreter: how names are quoted there, the two script texts, and
// putting a script in place, starting it and ending the process.

#include <mutex>
#include <string>

namespace tarnwick {

// A name as a batch file must hold it inside double quotes: there "&", "^",
// "(" and ")" are plain characters, but "%" is read too and is doubled.
std::string inBatch(const std::string& name);

// `folder` joined with `name`: a backslash between them unless the folder
// already ends in one.
std::string joinWindows(const std::string& folder, const std::string& name);

// `text` with every "/" replaced by "\".
std::string backslashed(std::string text);

// The command line that gives `folder` the hidden attribute.
std::string hideCommand(const std::string& folder);

// The script file "/tarnwick.bat" in the data folder, as held (forward slashes).
std::string scriptPath();

// Held while a script is being put in place, started, and the process ended.
// Never held while a message box is open, so a worker waiting for its box
// cannot stop the user-interface thread.
std::mutex& scriptMutex();

// Clears the way for a new script at `file`: removes a leftover and reports
// whether the place is free now.
bool clearScript(const std::string& file);

// Writes a script's lines: CR LF between them, none after the last, in the
// code page the command interpreter reads batch files in. Throws on any failure.
void writeScript(const std::string& file, const std::string& text);

// How a script names the program's folder: by its name where the command
// interpreter's code page can hold it (the usual case, so the script reads as
// written), else through the variable the started script inherits
// (scriptFolderVariable: a Chinese folder on a Western Windows, whose OEM
// code page is 437).
enum class FolderNaming { ByName, ThroughVariable };
FolderNaming folderNaming(const std::string& ownFolder);

// The restart script's five lines: ends the program, starts it again from
// `ownFolder` and deletes `script`, itself.
std::string restartScript(const std::string& ownFolder, const std::string& script,
                          FolderNaming naming = FolderNaming::ByName);

// The update script's ten lines, CR LF between them and none after the last:
// ends the program, clears its read-only attribute, puts `download` in its place in `ownFolder`, starts it,
// and deletes the download and `script`, itself.
std::string updateScript(const std::string& ownFolder, const std::string& download, const std::string& script,
                         FolderNaming naming = FolderNaming::ByName);

// Removes the script at `file`, if any; a failure is only noted.
void removeScript(const std::string& file);

// Starts the script at `file`, put in place under `lock` (on scriptMutex()),
// and ends the process; when it does not start, abandonScript.
[[noreturn]] void startScriptAndEnd(std::unique_lock<std::mutex>& lock, const std::string& file);

// No script that could run half-written or without what it needs may stay
// behind: removes the one at `file`, releases `lock`, tells the player to
// restart by hand and ends the process.
[[noreturn]] void abandonScript(std::unique_lock<std::mutex>& lock, const std::string& file);

} // namespace tarnwick
