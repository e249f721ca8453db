// SPDX-License-Identifier: GPL-3.0-or-later
// The installer's last step: the administrator who ran it (through sudo or
// pkexec) joins the group adm, whose members may read the mail log and the
// system journal. Debian puts only the first user in adm; any other
// administrator would otherwise see no account's health at all.
#include "corvanehelper.h"

#include "Administrators.h"
#include "InvokingUser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char kLogReadersGroup[] = "adm";

// The user behind this root process: sudo's SUDO_UID, else pkexec's
// PKEXEC_UID. Both are set by the program that made this process root.
bool invokingUid(uid_t &uid)
{
    if (const std::optional<corvane::InvokingUser> sudo = corvane::sudoInvokingUser()) {
        uid = sudo->uid;
        return true;
    }
    const char *pkexec = std::getenv("PKEXEC_UID");
    if (!pkexec || !*pkexec)
        return false;
    char *end = nullptr;
    const unsigned long value = std::strtoul(pkexec, &end, 10);
    if (*end != '\0' || value == 0 || value > 0x7fffffffUL)
        return false;
    uid = uid_t(value);
    return true;
}

} // namespace

void admitinstallertologreaders()
{
    uid_t uid = 0;
    if (!invokingUid(uid))
        return;
    const passwd *pw = getpwuid(uid);
    const group *readers = getgrnam(kLogReadersGroup);
    if (!pw || !readers)
        return;
    const std::string name = pw->pw_name;
    const gid_t readersGid = readers->gr_gid;
    std::vector<gid_t> groups(64);
    int count = int(groups.size());
    if (getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(name.c_str(), pw->pw_gid, groups.data(), &count) < 0)
            return;
    }
    groups.resize(size_t(count));
    // Only an administrator, who may become root anyway, is made a reader.
    if (!corvane::isAdministrator(uid, groups) || std::find(groups.begin(), groups.end(), readersGid) != groups.end())
        return;
    const char *const argv[] = {"/usr/sbin/usermod", "-a", "-G", kLogReadersGroup, name.c_str(), nullptr};
    if (runprogram(argv) == 0)
        std::fprintf(stderr,
            "corvaneinstall: added %s to the group %s, which may read the mail log: log out and in again to see "
            "the accounts' health\n",
            name.c_str(), kLogReadersGroup);
    else
        std::fprintf(stderr,
            "corvaneinstall: could not add %s to the group %s; to see the accounts' health: sudo "
            "adduser %s %s\n",
            name.c_str(), kLogReadersGroup, name.c_str(), kLogReadersGroup);
}
