// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A small layer over polkit, the system's authorization service. It asks
// about this process for the action that stands for administrator rights,
// and launches programs as root through pkexec. Every call blocks; none
// hangs when polkit cannot be reached (it then answers as a refusal).
//
// pkexec takes its parent process as the subject, and polkit keeps a granted
// right for the pair (action, process); so checks and launches are made from
// this process itself, never from a helper.
class PolkitAuthority {
public:
    // Statuses; 0 is success.
    enum Status : int {
        Success = 0,
        Denied = -60005,                // not authorized
        Canceled = -60006,              // the dialog was dismissed
        InteractionNotAllowed = -60007, // a dialog would be needed, or no agent could show it
        Internal = -60008,              // polkit unreachable or failing
        ToolExecuteFailure = -60031,    // the program could not be started
    };

    // The polkit action that stands for administrator rights; the right name
    // "system.privilege.admin" maps to it.
    static constexpr char kAdminAction[] = "com.tarnwell.corvane.gateway.system-privilege-admin";
    static constexpr char kAdminRight[] = "system.privilege.admin";

    // How long a check without interaction, and a request with it, may take.
    static constexpr int kCheckTimeoutMs = 10'000;
    static constexpr int kRequestTimeoutMs = 300'000;

    PolkitAuthority();

    // Asks for `rightName` for this process. Without interaction the answer
    // comes only from what polkit already holds; with it, polkit may show its
    // authentication dialog through the session's agent.
    Status copyRights(const QString &rightName, bool allowInteraction) const;

    // Runs `path` with `args` as root (pkexec, no shell) and waits for it.
    // Success only when it ran and exited with status 0. On Denied/Canceled the
    // right was refused; on any other failure *exitStatus holds the program's
    // exit status (128 + signal when killed), or -1 when nothing ran.
    Status executeWithPrivileges(const QString &path, const QStringList &args, int *exitStatus) const;

    // "pid,start-time,uid" of this process, the subject form pkcheck takes.
    static QString processSubject();

    // Runs argv (argv[0] an absolute path, no shell) with standard input from
    // /dev/null and, when `quiet`, its output discarded. Answers its exit
    // status (128 + signal when killed), -1 when it could not start, or -2
    // when it was still running after timeoutMs (then it is killed). A
    // negative timeout waits without limit.
    static int runProgram(const QStringList &argv, int timeoutMs, bool quiet);

private:
    pid_t ownPid;
};
