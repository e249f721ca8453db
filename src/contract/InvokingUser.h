// SPDX-License-Identifier: GPL-3.0-or-later
// The administrator behind a root process started through sudo, and doing
// things with that administrator's rights instead of root's.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvane {

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;          // empty when the user has no passwd entry
    std::vector<gid_t> groups; // supplementary groups, the primary one included
};

// The user that sudo ran this process for (SUDO_UID, SUDO_GID): only when
// the effective user is root and SUDO_UID names someone other than root.
// SUDO_GID defaults to the user's primary group; the supplementary groups
// are the user's groups as a login would give them.
std::optional<InvokingUser> sudoInvokingUser();

// Takes on `user`'s groups, group and user id for good. Only system calls:
// safe between fork and exec. False when any step failed (the process must
// then not go on).
bool becomeUser(const InvokingUser &user) noexcept;

// Reads the whole file at `path` with `user`'s rights (in a child process
// that became the user), so a file the user may not read is refused as it
// would be for them. False with *error an errno value (EACCES, ENOENT, ...)
// when it could not be read; EFBIG beyond `maxBytes`.
bool readFileAsUser(const std::string &path, const InvokingUser &user, std::string *content, int *error,
    size_t maxBytes = size_t(64) << 20);

} // namespace corvane
