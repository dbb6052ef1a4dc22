#include "fs/filetree.h"

#include "platform/native_fs.h"

#include <vector>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Called for each refused step; nullptr makes the refusal itself the failure.
using ErrorHandler = void (*)(RemoveStep, const fs::path&, const std::error_code&);

[[noreturn]] void raise(RemoveStep, const fs::path& p, const std::error_code& ec)
{
    throw fs::filesystem_error("force-remove", p, ec);
}

void removeContents(const fs::path& p, ErrorHandler onError);

void removeTree(const fs::path& p, ErrorHandler onError)
{
    if (isLink(p)) {
        // Never remove through a link: the handler decides what happens to it.
        onError(RemoveStep::IsLink, p, std::make_error_code(std::errc::too_many_symbolic_link_levels));
        return;
    }
    removeContents(p, onError);
}

// Lists p, removes its entries depth first, then p as an empty folder.
void removeContents(const fs::path& p, ErrorHandler onError)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        entries.clear();
        onError(RemoveStep::ListFolder, p, ec);
    }

    for (const auto& entry : entries) {
        const fs::path& e = entry.path();
        if (!isLink(e) && entry.is_directory(ec)) {
            removeContents(e, onError);
        } else if (!fs::remove(e, ec) && ec) {
            onError(RemoveStep::RemoveFile, e, ec);
        }
    }

    if (!fs::remove(p, ec) && ec)
        onError(RemoveStep::RemoveFolder, p, ec);
}

} // namespace

void rm_read_only(RemoveStep, const fs::path& name, const std::error_code&)
{
    std::error_code ec;
    const fs::file_status target = fs::status(name, ec);
    const bool link = isLink(name);
    if (fs::is_regular_file(target)) {
        // A link is removed as it is; the file it points to keeps its attribute.
        if (!link)
            setReadOnly(name, false);
        fs::remove(name);
    } else if (fs::is_directory(target)) {
        if (!link)
            setReadOnly(name, false);
        removeTree(name, raise);
    }
}

void forceRemove(const fs::path& p) { removeTree(p, rm_read_only); }

void copyFile(const fs::path& src, const fs::path& dest)
{
    std::error_code ec;
    const fs::path target = fs::is_directory(dest, ec) ? dest / src.filename() : dest;
    copyFileContent(src, target);
    setReadOnly(target, isReadOnly(src));
}

void moveFiles(const fs::path& cur, const fs::path& dest)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(cur)) {
        const fs::path name = entry.path().filename();
        std::error_code ec;
        if (entry.is_regular_file(ec)) {
            copyFile(entry.path(), dest / name);
            continue;
        }
        const fs::path sub = dest / name;
        if (!fs::is_directory(sub, ec))
            fs::create_directories(sub);
        moveFiles(entry.path(), sub);
    }
}

} // namespace tarnwick
