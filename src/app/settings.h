#pragma once
// Built-in settings. The defaults come from the build (CMake cache options);
// tests may change them in-process before they start what reads them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct Settings {
    std::string updateServer;             // HTTPS address without a trailing "/"
    std::vector<std::string> sourcehosts; // one host per entry of sourcelist
    std::string homepage;
    std::string forum;
    std::string caFile;                   // empty: the system's trusted certificates
    // The release keys (each the Base64 of an Ed25519 public key's 32 raw
    // bytes) that must have signed the update manifest; none: not signed.
    std::vector<std::string> updateKeys;

    // The most any answer may hold once decoded, so that no server can fill
    // the memory or the disk. The update log beyond its limit is cut; the
    // manifest and the download beyond theirs fail.
    std::size_t logLimit = 256 * 1024;
    std::size_t manifestLimit = 64 * 1024;
    std::uint64_t downloadLimit = 256ull * 1024 * 1024;
    // The most one clone or fetch may transfer.
    std::uint64_t gitTransferLimit = 2ull * 1024 * 1024 * 1024;
    // The most a pack's tree may unpack to, measured before any checkout: a
    // few MB on the wire can hold gigabytes of zeros.
    std::uint64_t packFileLimit = 512ull * 1024 * 1024;
    std::uint64_t packTreeLimit = 8ull * 1024 * 1024 * 1024;
    std::uint64_t packEntryLimit = 200000;
};

Settings& settings();

} // namespace tarnwick
