#pragma once
// A throwaway certificate authority for the local HTTPS server, made once per
// process with the openssl command line.

#include <filesystem>

namespace tarnwick::test {

struct TestCa {
    std::filesystem::path caFile;     // the CA a client should trust
    std::filesystem::path serverCert; // signed by caFile, for localhost, *.localhost names and 127.0.0.1
    std::filesystem::path serverKey;
    std::filesystem::path untrustedCert; // same names, signed by otherCaFile
    std::filesystem::path untrustedKey;
    std::filesystem::path otherCaFile; // unrelated to caFile
    std::filesystem::path expiredCert; // signed by caFile, valid only in the first days of 2020; key serverKey
};

// Made on first use (thread-safe), removed when the process exits. Throws if
// openssl fails.
const TestCa& testCa();

} // namespace tarnwick::test
