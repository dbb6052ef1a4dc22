#pragma once
// Why a test of tests/ means nothing on the Windows build, said once each, so
// that a skip there names its reason; on Linux nothing is skipped.

#include <gtest/gtest.h>

namespace tarnwick::test {

// std::filesystem makes no links with mingw's runtime ("Function not
// implemented"), and Wine makes none through Win32 either: README says how
// the Windows link handling was checked.
inline constexpr const char* noLinksOnWindows = "mingw's runtime makes no links, nor does Wine through Win32";
// A reader that keeps an old file while it is replaced: Windows refuses the
// rename while another program holds the file without delete sharing.
inline constexpr const char* noReplaceUnderReaderOnWindows =
    "Windows refuses to rename over a file another program holds open";
// The client hashes the whole 4 GiB file: minutes on Linux, far longer under
// Wine, beyond the Windows step's time. network_win_test refuses a pack
// beyond the bounds there.
inline constexpr const char* fourGiBTooSlowUnderWine =
    "hashing 4 GiB under Wine passes the Windows step's time; network_win_test checks the bounds there";

// The Linux build's stand-ins for the program, started through POSIX and the
// Linux script runner; on Windows scripts_win_test and platform_win_test run
// the real scripts through cmd.exe and start the program's processes.
inline constexpr const char* linuxProbes =
    "starts the Linux probes through the Linux script runner; scripts_win_test runs the scripts on Windows";

} // namespace tarnwick::test

#ifdef _WIN32
#define TARNWICK_SKIP_ON_WINDOWS(why) GTEST_SKIP() << (why)
#else
#define TARNWICK_SKIP_ON_WINDOWS(why) static_cast<void>(why)
#endif
