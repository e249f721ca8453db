// SPDX-License-Identifier: GPL-3.0-or-later
// The clean child: a program run as root in the state root's programs have
// at boot (signals, groups, folder, umask, resource limits, niceness, OOM
// score, descriptors), and the exit status its wait status stands for.
#include "corvanehelper.h"
#include "resourcelimit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Resource limits of a program that root starts at boot (the kernel's
// defaults, with the open-file limit of the system's service manager).
// RLIMIT_NPROC and RLIMIT_SIGPENDING are sized by the kernel from the
// machine's thread limit; see bootTaskLimit.
struct BootLimit {
    int resource;
    rlim_t soft;
    rlim_t hard;
};
constexpr rlim_t kUnlimited = RLIM_INFINITY;
constexpr BootLimit kBootLimits[] = {
    {RLIMIT_CPU, kUnlimited, kUnlimited},
    {RLIMIT_FSIZE, kUnlimited, kUnlimited},
    {RLIMIT_DATA, kUnlimited, kUnlimited},
    {RLIMIT_STACK, rlim_t(8) << 20, kUnlimited},
    {RLIMIT_CORE, 0, kUnlimited},
    {RLIMIT_RSS, kUnlimited, kUnlimited},
    {RLIMIT_NOFILE, 1024, 524288},
    {RLIMIT_AS, kUnlimited, kUnlimited},
    {RLIMIT_LOCKS, kUnlimited, kUnlimited},
    {RLIMIT_MEMLOCK, rlim_t(8) << 20, rlim_t(8) << 20},
    {RLIMIT_MSGQUEUE, 819200, 819200},
    {RLIMIT_NICE, 0, 0},
    {RLIMIT_RTPRIO, 0, 0},
    {RLIMIT_RTTIME, kUnlimited, kUnlimited},
};

// The kernel's per-user task and pending-signal limit at boot: half its
// thread limit.
bool bootTaskLimit(rlim_t &limit)
{
    const int fd = open("/proc/sys/kernel/threads-max", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[32] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    unsigned long long threads = 0;
    for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9'; ++i)
        threads = threads * 10 + static_cast<unsigned>(buffer[i] - '0');
    if (threads < 2)
        return false;
    limit = threads / 2;
    return true;
}

// Puts the forked child into the state root's programs have at boot; the
// step that failed, or nullptr.
const char *prepareChild()
{
    for (int sig = 1; sig < NSIG; ++sig)
        std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        return "clearing the signal mask";
    if (setgroups(0, nullptr) != 0)
        return "dropping the supplementary groups";
    if (setgid(0) != 0)
        return "becoming group 0";
    if (chdir("/") != 0)
        return "changing to /";
    umask(022);
    for (const BootLimit &l : kBootLimits) {
        if (!setlimit(l.resource, l.soft, l.hard))
            return "setting the resource limits";
    }
    rlim_t tasks = 0;
    if (!bootTaskLimit(tasks))
        return "reading the kernel's thread limit";
    if (!setlimit(RLIMIT_NPROC, tasks, tasks) || !setlimit(RLIMIT_SIGPENDING, tasks, tasks))
        return "setting the resource limits";
    if (setpriority(PRIO_PROCESS, 0, 0) != 0)
        return "setting niceness 0";
    const int oom = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (oom < 0)
        return "opening /proc/self/oom_score_adj";
    const bool oomSet = write(oom, "0", 1) == 1;
    if (close(oom) != 0 || !oomSet)
        return "setting the OOM score adjustment 0";
    if (close_range(3, ~0U, 0) != 0)
        return "closing inherited descriptors";
    return nullptr;
}

} // namespace

bool setlimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit wanted {soft, hard};
    if (setrlimit(resource, &wanted) == 0)
        return true;
    rlimit present {};
    if (errno != EPERM || getrlimit(resource, &present) != 0)
        return false;
    const rlimit capped {std::min(soft, present.rlim_max), std::min(hard, present.rlim_max)};
    return setrlimit(resource, &capped) == 0;
}

int exitstatusof(int waitStatus)
{
    if (waitStatus == -1)
        return kExitNoChild;
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return kExitNoChild;
}

int runprogram(const char *const argv[])
{
    static const char *const environment[] = {kChildPath, kChildHome, nullptr};

    // A caller that left SIGCHLD ignored would have the child reaped
    // behind our back, and waitpid would find nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Nothing of the caller's process state passes on: the program runs
        // as root would run it at boot.
        if (const char *step = prepareChild()) {
            const int err = errno;
            char line[256];
            const int n = std::snprintf(
                line, sizeof line, "corvanehelper: cannot prepare %s: %s: %s\n", argv[0], step, std::strerror(err));
            if (n > 0 && write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1)) < 0)
                _exit(126);
            _exit(126);
        }
        execve(argv[0], const_cast<char *const *>(argv), const_cast<char *const *>(environment));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
