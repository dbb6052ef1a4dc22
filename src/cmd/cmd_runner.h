#pragma once
// Runs the batch scripts and command lines this program writes, where
// Windows' command interpreter would: "@echo off", "taskkill /f /t /IM",
// "ping -n", "start", "del /f/q", "copy /y", "move /y", "attrib" and
// "if [not] errorlevel N". Names in double
// quotes are taken literally; an operator outside quotes (& | < > ( ) ^)
// refuses the line rather than guess, so no name can change what runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct CmdArg {
    std::string text;
    bool quoted = false;
};

// A line's arguments, or nullopt when it holds an operator outside quotes.
// A trailing ">nul" only discards output and is dropped.
std::optional<std::vector<CmdArg>> splitCommand(std::string_view line);

// Percent signs as a batch file reads them: "%%" is one "%", "%NAME%" the
// variable's value (empty when unset), and a lone "%" is dropped.
std::string expandPercents(std::string_view line);

// Runs one command line. `inScript`: the line comes from a batch file.
// Returns false when the command is unknown or refused.
bool runCommand(std::string_view line, bool inScript, const std::filesystem::path& prefix);

// Runs every line of a script, going on after a failed one as cmd does; a
// failed command sets the error level to 1, a successful one to 0.
void runScript(std::string_view text, const std::filesystem::path& prefix);

} // namespace tarnwick
