#include "sync/intact_repo.h"

#include "sync/git_handles.h"
#include "sync/pull.h"

namespace tarnwick {

namespace {

bool leadsToCommit(git_repository* repo, const char* reference)
{
    git_oid id;
    if (git_reference_name_to_id(&id, repo, reference) < 0)
        return false;
    Commit commit;
    return git_commit_lookup(out(commit), repo, &id) == 0;
}

} // namespace

Repository openIntactRepository(const std::string& gitFolder)
{
    Repository repo = openRepository(gitFolder);
    if (!repo)
        return nullptr;
    for (const char* reference : {"HEAD", "refs/remotes/origin/master"}) {
        if (!leadsToCommit(repo.get(), reference))
            return nullptr;
    }
    return repo;
}

} // namespace tarnwick
