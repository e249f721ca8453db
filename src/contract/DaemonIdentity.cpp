// SPDX-License-Identifier: GPL-3.0-or-later
#include "DaemonIdentity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reads up to size - 1 bytes of the file `name` in folder `dfd`, NUL-ended;
// answers the number read, or -1.
ssize_t readSmallFile(int dfd, const char *name, char *buffer, size_t size)
{
    const int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t n = read(fd, buffer + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buffer[got] = '\0';
    return static_cast<ssize_t>(got);
}

// The value of the line "<key>\t..." of /proc/PID/status, or nullptr.
const char *statusField(const char *status, const char *key)
{
    const size_t keyLength = std::strlen(key);
    for (const char *line = status; line != nullptr;) {
        if (std::strncmp(line, key, keyLength) == 0)
            return line + keyLength;
        line = std::strchr(line, '\n');
        if (line != nullptr)
            ++line;
    }
    return nullptr;
}

// Reads a decimal number; answers -1 when there is none.
long readNumber(const char *&text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    long value = 0;
    while (*text >= '0' && *text <= '9' && value < 1000000000L)
        value = value * 10 + (*text++ - '0');
    return value;
}

bool runsAsRoot(int procFd)
{
    // The fields wanted stand in the first few hundred bytes.
    char status[1024];
    if (readSmallFile(procFd, "status", status, sizeof status) <= 0)
        return false;
    // An ended process that is not yet reaped runs nothing.
    const char *state = statusField(status, "State:");
    while (state && (*state == ' ' || *state == '\t'))
        ++state;
    if (!state || *state == 'Z' || *state == 'X')
        return false;
    const char *uids = statusField(status, "Uid:");
    if (!uids)
        return false;
    const long realUid = readNumber(uids);
    const long effectiveUid = readNumber(uids);
    return realUid == 0 && effectiveUid == 0;
}

bool runsProgram(int procFd, const char *program)
{
    char target[4096];
    const ssize_t n = readlinkat(procFd, "exe", target, sizeof target - 1);
    if (n > 0) {
        const std::string running(target, static_cast<size_t>(n));
        // An upgrade that replaced the program leaves the running daemon's
        // file marked as deleted.
        return running == program || running == std::string(program) + " (deleted)";
    }
    // Only root (or the process's own user) may read where another user's
    // executable is; anyone may read its command line.
    if (errno != EACCES && errno != EPERM)
        return false;
    char command[4096 + 64];
    if (readSmallFile(procFd, "cmdline", command, sizeof command) <= 0)
        return false;
    const char *slash = std::strrchr(program, '/');
    const char *bareName = slash ? slash + 1 : program;
    return std::strcmp(command, program) == 0 || std::strcmp(command, bareName) == 0;
}

} // namespace

int pidFromRootsPidFile(const char *pidFile)
{
    const int fd = open(pidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st { };
    char text[32] = {};
    const bool rootsFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
    const ssize_t n = rootsFile ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (n <= 0)
        return 0;
    const char *at = text;
    while (*at == ' ')
        ++at;
    const long pid = readNumber(at);
    // fetchmail writes "<pid>\n" or "<pid> <interval>\n".
    if (pid <= 1 || pid >= 1000000000L || (*at != '\0' && *at != '\n' && *at != ' '))
        return 0;
    return static_cast<int>(pid);
}

bool isRootProcessOf(int pid, const char *program)
{
    if (pid <= 0)
        return false;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    // Every look goes through the one folder: a process that ends meanwhile
    // reads as nothing, never as a newer process with its id.
    const int procFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    const bool ours = runsProgram(procFd, program) && runsAsRoot(procFd);
    close(procFd);
    return ours;
}

int rootDaemonPid(const DaemonIdentity &daemon, int likely)
{
    const int fd = open(daemon.pidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        const int pid = pidFromRootsPidFile(daemon.pidFile);
        return pid > 0 && isRootProcessOf(pid, daemon.program) ? pid : 0;
    }
    // Missing, or a link: no daemon. Unreadable: root's daemon keeps its pid
    // file for root alone (mode 0600), so anyone else sees only that it is
    // there, and looks for root's process of the program itself.
    if (errno != EACCES)
        return 0;
    struct stat st { };
    if (lstat(daemon.pidFile, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)
        return 0;
    if (likely > 0 && isRootProcessOf(likely, daemon.program))
        return likely;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    // /proc lists processes by ascending id: the first found is the lowest.
    int found = 0;
    while (const dirent *entry = readdir(proc)) {
        const char *name = entry->d_name;
        if (*name < '1' || *name > '9' || std::strlen(name) > 9 || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const int pid = std::atoi(name);
        if (isRootProcessOf(pid, daemon.program)) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace corvane
