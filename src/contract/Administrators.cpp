// SPDX-License-Identifier: GPL-3.0-or-later
#include "Administrators.h"

#include <algorithm>
#include <grp.h>
#include <unistd.h>

namespace corvane {

bool isAdministrator(uid_t uid, const std::vector<gid_t> &groups, long adminGid)
{
    // Root counts as an administrator whatever its groups, so an empty group list or a system
    // without the administrators' group never shuts root out.
    if (uid == 0)
        return true;
    // The `adminGid >= 0` test keeps -1 ("no such group") from being cast to gid_t's largest value
    // and then matching a list entry with that id.
    return adminGid >= 0 && std::find(groups.begin(), groups.end(), static_cast<gid_t>(adminGid)) != groups.end();
}

bool isAdministrator(uid_t uid, const std::vector<gid_t> &groups)
{
    if (uid == 0)
        return true;
    // getgrnam answers nullptr when the group database has no such group; that is passed on as -1,
    // so then only root qualifies.
    const group *admins = getgrnam(kAdminGroup);
    return isAdministrator(uid, groups, admins != nullptr ? static_cast<long>(admins->gr_gid) : -1L);
}

bool callerIsAdministrator()
{
    const uid_t uid = getuid();
    if (uid == 0)
        return true;
    std::vector<gid_t> groups;
    // A first call with size 0 only asks for the count. If the second call fails, `got` is -1 and
    // the list is emptied instead of keeping zero-filled slots.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        groups.resize(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    // The real group is added by hand, so it is checked even when getgroups leaves it out of the
    // supplementary list.
    groups.push_back(getgid());
    return isAdministrator(uid, groups);
}

} // namespace corvane
