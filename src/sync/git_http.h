#pragma once
// git over HTTP(S) through libcurl instead of libgit2's own client: libgit2
// has no network time-outs (a server that accepts and then stays silent
// blocks a clone forever), does not share the program's CA setting, and
// resolves names through the system only.

namespace tarnwick {

// Makes libgit2 carry "https://" and "http://" remotes over libcurl with the
// same CA file as httpGet (setCaFile, in force as each request starts), the connect time-out, and a transfer that fails after
// stallTimeout without a byte. Anonymous fetch and clone only: push fails.
// Initialises libgit2 and keeps it initialised for the life of the process.
// Call at start-up before any thread clones or fetches (libgit2 does not
// guard its transport list); idempotent and thread-safe among its own calls.
// Throws std::runtime_error when libgit2 refuses the registration.
void installGitTransport();

} // namespace tarnwick
