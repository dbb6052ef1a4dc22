#include "sync/untracked.h"

#include "fs/backup.h"
#include "platform/native_fs.h"
#include "sync/git_handles.h"
#include "sync/stat_cache.h"
#include "text/fold.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

std::string nameOf(const fs::path& p)
{
    const auto u8 = p.filename().u8string();
    return {reinterpret_cast<const char*>(u8.data()), u8.size()};
}

// The entries of `folder`; one that cannot be listed shows none.
std::vector<ListedEntry> entriesOf(const fs::path& folder)
{
    try {
        return listFolder(folder);
    } catch (const fs::filesystem_error&) {
        return {};
    }
}

// Whether `folder` holds anything; one that cannot be listed may, so it does.
bool holdsAnything(const fs::path& folder)
{
    try {
        return !listFolder(folder).empty();
    } catch (const fs::filesystem_error&) {
        return true;
    }
}

// The pack's paths as a tree, keyed by folded name.
struct Node {
    std::map<std::string, Node> children;
    const git_index_entry* file = nullptr;
};

class Finder {
public:
    Finder(git_index* tracked, std::vector<fs::path>& found) : index_(tracked), found_(found) {}

    // Walks the real folders that match `node` in letter case or not.
    void walk(const Node& node, const std::vector<std::pair<fs::path, std::string>>& folders)
    {
        std::map<const Node*, std::vector<std::pair<fs::path, std::string>>> below;
        for (const auto& [folder, rel] : folders) {
            for (const auto& [entry, kind] : entriesOf(folder)) {
                const std::string name = nameOf(entry);
                const auto child = node.children.find(folded(name));
                if (child == node.children.end())
                    continue;
                const std::string path = rel.empty() ? name : rel + "/" + name;
                if (child->second.file) {
                    if (kind == EntryKind::File) {
                        if (!isTracked(path) && !sameContent(entry, *child->second.file))
                            found_.push_back(entry);
                    } else if (kind == EntryKind::Folder) {
                        collectUntracked(entry, path);
                    } else if (!isTracked(path)) {
                        found_.push_back(entry);
                    }
                } else if (kind == EntryKind::Folder) {
                    below[&child->second].emplace_back(entry, path);
                } else if (!isTracked(path)) {
                    found_.push_back(entry);
                }
            }
        }
        for (const auto& [child, real] : below)
            walk(*child, real);
    }

    // A folder where the pack now has a file: what in it is not the pack's own
    // (links included). A folder holding nothing of the pack's goes whole; the
    // pack's files are left for the checkout, which removes them itself.
    void collectUntracked(const fs::path& folder, const std::string& rel)
    {
        if (trackedFolders().count(folded(rel)) == 0) {
            if (holdsAnything(folder))
                found_.push_back(folder);
            return;
        }
        for (const auto& [entry, kind] : entriesOf(folder)) {
            const std::string path = rel + "/" + nameOf(entry);
            if (kind == EntryKind::Folder)
                collectUntracked(entry, path);
            else if (!isTracked(path))
                found_.push_back(entry);
        }
    }

private:
    bool isTracked(const std::string& path) { return trackedFiles().count(folded(path)) != 0; }

    // The tracked paths, folded, made on first need: most updates never ask.
    const std::set<std::string>& trackedFiles()
    {
        if (!index_ || !tracked_.empty())
            return tracked_;
        const std::size_t count = git_index_entrycount(index_);
        for (std::size_t i = 0; i < count; ++i) {
            std::string path = folded(git_index_get_byindex(index_, i)->path);
            // Its folders count as tracked too.
            for (std::size_t cut = path.find('/'); cut != std::string::npos; cut = path.find('/', cut + 1))
                trackedFolders_.insert(path.substr(0, cut));
            tracked_.insert(std::move(path));
        }
        return tracked_;
    }
    const std::set<std::string>& trackedFolders()
    {
        trackedFiles();
        return trackedFolders_;
    }

    static bool sameContent(const fs::path& file, const git_index_entry& entry)
    {
        git_oid id;
        const std::string path = gitPath(file);
        return git_odb_hashfile(&id, path.c_str(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&id, &entry.id);
    }

    git_index* index_;
    std::set<std::string> tracked_;
    std::set<std::string> trackedFolders_;
    std::vector<fs::path>& found_;
};

} // namespace

std::vector<fs::path> inTheWay(const fs::path& workdir, git_index* tracked, git_index* target, Rewrites rewrites,
                               const KnownWhole& whole)
{
    // A path the index already tracks, below plain folders, holds the pack's
    // own file: only a folder the player put in its place can hold anything
    // of theirs, and one look at it says so. Every other path of the target
    // is walked folder by folder, letter case ignored. An update that
    // changes a few files thus looks at what it changes, not at the folder.
    std::vector<const git_index_entry*> kept;
    PlainFolders plain(workdir);
    Node root;
    const std::size_t count = git_index_entrycount(target);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(target, i);
        if (e->mode == GIT_FILEMODE_COMMIT)
            continue; // a submodule writes no file
        const git_index_entry* known = tracked ? git_index_get_bypath(tracked, e->path, 0) : nullptr;
        if (known && rewrites == Rewrites::Changed && known->mode == e->mode && git_oid_equal(&known->id, &e->id))
            continue; // not written at all
        if (known && whole && whole(known->path))
            continue;
        if (known && plain.lead(e->path)) {
            kept.push_back(e);
            continue;
        }
        Node* node = &root;
        std::string_view rest = e->path;
        bool repository = false;
        for (;;) {
            const auto cut = rest.find('/');
            const std::string part = folded(rest.substr(0, cut));
            repository = repository || part == ".git";
            node = &node->children[part];
            if (cut == std::string_view::npos)
                break;
            rest = rest.substr(cut + 1);
        }
        if (!repository)
            node->file = e;
    }
    // ".git" itself is the repository's, never the player's.
    root.children.erase(".git");

    std::vector<fs::path> found;
    Finder finder(tracked, found);
    if (!root.children.empty())
        finder.walk(root, {{workdir, ""}});
    for (const git_index_entry* e : kept) {
        const fs::path p = workdir / fromGitPath(e->path);
        if (entryKind(p) == EntryKind::Folder)
            finder.collectUntracked(p, e->path);
    }
    return found;
}

void setAside(Backup& backup, const fs::path& workdir, git_index* tracked, git_index* target,
              const std::function<bool(const fs::path&)>& spare, Rewrites rewrites, const KnownWhole& whole)
{
    std::vector<fs::path> moved;
    try {
        for (const fs::path& p : inTheWay(workdir, tracked, target, rewrites, whole)) {
            if (!spare || !spare(p)) {
                backup.moveIn(workdir, p);
                moved.push_back(p);
            }
        }
    } catch (const std::exception& e) {
        // Half a set-aside helps nobody: what went is put back, newest first.
        // Whatever cannot go back stays in the backup, which the player is
        // then told of.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                backup.moveBack(workdir, *it);
            } catch (const std::exception&) {
                break;
            }
        }
        throw BackupFailed(e.what());
    }
}

Index indexOfTree(git_repository* repo, const git_oid& commit)
{
    const auto c = gitOwn<Commit>(git_commit_lookup, repo, &commit);
    const auto tree = gitOwn<Tree>(git_commit_tree, c.get());
    auto index = gitOwn<Index>(git_index_new);
    gitCheck(git_index_read_tree(index.get(), tree.get()));
    return index;
}

} // namespace tarnwick
