// SPDX-License-Identifier: GPL-3.0-or-later
// Which process is the gateway's daemon: root's fetchmail, as root's pid file
// names it. A fetchmail that any other user runs (it keeps its pid file in
// its own home) is never the gateway's daemon, whatever it is called.
#pragma once

#include "ContractPaths.h"
#include "OAuthProxyConfig.h"

namespace corvane {

// A daemon run by root: the pid file it keeps and the program it runs.
struct DaemonIdentity {
    const char *pidFile;
    const char *program;
};

inline constexpr DaemonIdentity kGatewayDaemon {kDaemonPidFile, kDaemonPath};
// The OAuth2 proxy the startup script starts before the daemon.
inline constexpr DaemonIdentity kOAuthProxyDaemon {kOAuthProxyPidFile, kOAuthProxyPath};

// The process id that `pidFile` names, or 0: the file must be a regular file
// (a symbolic link is not followed, a FIFO does not block) owned by root,
// beginning with a decimal process id greater than 1.
int pidFromRootsPidFile(const char *pidFile);

// True when process `pid` runs `program` with real and effective user id 0
// and has not ended. The program is its executable (also when the file was
// replaced since, "<program> (deleted)"); where this process may not read
// that (the caller is not root), the first word of its command line, the
// program's path or, started through PATH, its bare name.
bool isRootProcessOf(int pid, const char *program);

// The daemon's process id, or 0 when it does not run. Read by root: the
// pid file's process, when that is root's process of the daemon's program;
// a stale pid file, or one naming another program or another user's
// process, answers 0. Root's daemon keeps its pid file for root alone, so
// anyone else, while the pid file is there (regular and root's), looks for
// root's process of the program: first `likely` (the answer of an earlier
// call), then every process, the lowest id first. No pid file, no daemon.
int rootDaemonPid(const DaemonIdentity &daemon = kGatewayDaemon, int likely = 0);

} // namespace corvane
