// SPDX-License-Identifier: GPL-3.0-or-later
// Who is an administrator of the gateway: one definition for the helper, the
// window and the command line.
#pragma once

#include <sys/types.h>
#include <vector>

namespace corvane {

// The administrators' group: the one group that Debian's sudoers
// ("%sudo ALL=(ALL:ALL) ALL") and polkit's admin rule
// (/usr/share/polkit-1/rules.d/40-debian-sudo.rules, "unix-group:sudo") let
// become root. A stray group called wheel or admin grants nothing there and
// grants nothing here.
inline constexpr char kAdminGroup[] = "sudo";

// True for root, and for a user whose groups hold the administrators'
// group's id. `adminGid` is that id, or -1 when the system has no such group.
bool isAdministrator(uid_t uid, const std::vector<gid_t> &groups, long adminGid);

// The same for `uid` with `groups`, the administrators' group looked up in
// the system's group database.
bool isAdministrator(uid_t uid, const std::vector<gid_t> &groups);

// The same for this process's real user, with its real group and
// supplementary groups (a set-user-id program thus asks about its caller).
bool callerIsAdministrator();

} // namespace corvane
