// SPDX-License-Identifier: GPL-3.0-or-later
#include "PolkitAuthority.h"

#include "ProgramPaths.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// pkcheck's exit statuses.
constexpr int kPkcheckAuthorized = 0;
constexpr int kPkcheckNotAuthorized = 1;
constexpr int kPkcheckChallenge = 2; // a dialog is needed (or no agent runs)
constexpr int kPkcheckDismissed = 3;

// pkexec's own exit statuses (anything else is the program's).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

int decodeWaitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for `pid` for at most timeoutMs (negative: no limit). Answers the
// decoded status, or -2 after killing and reaping it on timeout.
int waitForChild(pid_t pid, int timeoutMs)
{
    int status = 0;
    if (timeoutMs < 0) {
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return -1;
        }
        return decodeWaitStatus(status);
    }

    struct timespec start { };
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsedMs = [&start]() {
        struct timespec now { };
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1'000'000L;
    };

    // A pidfd lets poll() wake exactly when the child ends; older kernels
    // fall back to short naps.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    long napUs = 500;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            if (pidfd >= 0)
                close(pidfd);
            return -1;
        }
        const long left = timeoutMs - elapsedMs();
        if (left <= 0) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidfd >= 0)
                close(pidfd);
            return -2;
        }
        if (pidfd >= 0) {
            struct pollfd pfd {
                pidfd, POLLIN, 0
            };
            poll(&pfd, 1, int(left));
        } else {
            struct timespec nap {
                0, napUs * 1000
            };
            nanosleep(&nap, nullptr);
            if (napUs < 20'000)
                napUs *= 2;
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return decodeWaitStatus(status);
}

} // namespace

PolkitAuthority::PolkitAuthority()
    : ownPid(getpid())
{ }

QString PolkitAuthority::processSubject()
{
    // Field 22 of /proc/self/stat is the start time; the command name in
    // field 2 may hold blanks and parentheses, so count from its last ')'.
    QFile stat(QStringLiteral("/proc/self/stat"));
    QByteArray text;
    if (stat.open(QIODevice::ReadOnly))
        text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    QByteArray startTime;
    if (close >= 0) {
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        // fields[0] is field 3 (state), so field 22 is fields[19].
        if (fields.size() > 19)
            startTime = fields.at(19);
    }
    return QStringLiteral("%1,%2,%3")
        .arg(QString::number(getpid()), QString::fromLatin1(startTime), QString::number(getuid()));
}

int PolkitAuthority::runProgram(const QStringList &argv, int timeoutMs, bool quiet)
{
    if (argv.isEmpty())
        return -1;
    std::vector<QByteArray> bytes;
    bytes.reserve(size_t(argv.size()));
    for (const QString &arg : argv)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char *> cargv;
    for (QByteArray &b : bytes)
        cargv.push_back(b.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    return waitForChild(pid, timeoutMs);
}

PolkitAuthority::Status PolkitAuthority::copyRights(const QString &rightName, bool allowInteraction) const
{
    if (rightName != QLatin1StringView(kAdminRight))
        return Denied;
    // polkit grants and keeps rights for one process; a copy of this object
    // in a forked child would ask about the wrong one.
    if (getpid() != ownPid)
        return Internal;
    QStringList argv {QString::fromLatin1(ProgramPaths::kPkcheck), QStringLiteral("--action-id"),
        QString::fromLatin1(kAdminAction), QStringLiteral("--process"), processSubject()};
    if (allowInteraction)
        argv << QStringLiteral("--allow-user-interaction");
    const int rc = runProgram(argv, allowInteraction ? kRequestTimeoutMs : kCheckTimeoutMs, true);
    switch (rc) {
    case kPkcheckAuthorized:
        return Success;
    case kPkcheckNotAuthorized:
        return Denied;
    case kPkcheckChallenge:
        // Asked with interaction allowed, a challenge that is still open
        // means no agent could show the dialog (a bare X session, ssh).
        return InteractionNotAllowed;
    case kPkcheckDismissed:
        return Canceled;
    default:
        return Internal;
    }
}

PolkitAuthority::Status PolkitAuthority::executeWithPrivileges(
    const QString &path, const QStringList &args, int *exitStatus) const
{
    int ignored = 0;
    int &status = exitStatus ? *exitStatus : ignored;
    status = -1;
    if (getpid() != ownPid)
        return Internal;
    // The command may take its time (a copy, a dialog shown by pkexec), so
    // there is no limit here; pkexec itself fails at once without polkit.
    const int rc = runProgram(QStringList {QString::fromLatin1(ProgramPaths::kPkexec), path} + args, -1, false);
    if (rc == kPkexecDismissed)
        return Canceled;
    if (rc == kPkexecNotAuthorized)
        return Denied;
    if (rc < 0)
        return ToolExecuteFailure;
    status = rc;
    return rc == 0 ? Success : ToolExecuteFailure;
}
