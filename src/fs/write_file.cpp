#include "fs/write_file.h"

#include "fs/pending_writes.h"
#include "platform/native_fs.h"

#include <fstream>
#include <system_error>

namespace tarnwick {

namespace fs = std::filesystem;

fs::path partFile(const fs::path& p)
{
    // Joined as native names, so no name is converted to a narrow code page.
    fs::path name(".");
    name += p.filename();
    name += ".tarnwick-part";
    return p.parent_path() / name;
}

bool putInPlace(const fs::path& p, const std::function<bool(const fs::path& part)>& make)
{
    const fs::path part = partFile(p);
    std::error_code ec;
    fs::remove(part, ec);
    try {
        if (!make(part)) {
            fs::remove(part, ec);
            return false;
        }
        renamePath(part, p);
    } catch (...) {
        fs::remove(part, ec);
        throw;
    }
    return true;
}

void writeWholeFile(const fs::path& p, std::string_view bytes)
{
    PendingWrite pending;
    putInPlace(p, [&](const fs::path& part) {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out)
            throw fs::filesystem_error("write", p, std::make_error_code(std::errc::io_error));
        return true;
    });
}

} // namespace tarnwick
