#include "platform/instance_lock.h"

#ifdef _WIN32
#include <windows.h>
#include <cwctype>
#include <string>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tarnwick {

#ifdef _WIN32

Hold holdDataFolder(const std::filesystem::path& dataFolder)
{
    // One name per folder, for every session: the data folder is per machine.
    // A mutex name may not hold a backslash after its namespace.
    std::wstring name = L"Global\\tarnwick-";
    for (const wchar_t c : std::filesystem::absolute(dataFolder).wstring())
        name += c == L'\\' || c == L'/' || c == L':' ? L'_' : static_cast<wchar_t>(std::towlower(c));
    // Not inheritable; held until the process ends, when Windows releases it.
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        // Another user's program holds it and its security keeps us out.
        return GetLastError() == ERROR_ACCESS_DENIED ? Hold::HeldElsewhere : Hold::Unavailable;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Hold::HeldElsewhere;
    }
    return Hold::Taken;
}

#else

Hold holdDataFolder(const std::filesystem::path& dataFolder)
{
    // Close-on-exec: the scripts and the program they start again must not
    // inherit the hold.
    const int fd = ::open((dataFolder / "tarnwick.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Hold::Unavailable;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc == 0)
        return Hold::Taken; // the descriptor stays open for the life of the process
    const int why = errno;
    ::close(fd);
    return why == EWOULDBLOCK ? Hold::HeldElsewhere : Hold::Unavailable;
}

#endif

} // namespace tarnwick
