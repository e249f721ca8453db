// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Enough for any program path (PATH_MAX) and the blank after it.
constexpr size_t kCommandHead = 4096 + 64;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads the start of /proc/<pid>/cmdline; answers the number of bytes read.
ssize_t readCommandHead(int procFd, const char *pid, char *buffer, size_t size)
{
    char path[32];
    const size_t pidLength = std::strlen(pid);
    if (pidLength + sizeof "/cmdline" > sizeof path)
        return -1;
    std::memcpy(path, pid, pidLength);
    std::memcpy(path + pidLength, "/cmdline", sizeof "/cmdline");
    const int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        // The first word is all that counts; it ends at the first NUL or blank.
        if (std::memchr(buffer, '\0', got))
            break;
    }
    close(fd);
    return ssize_t(got);
}

// True when the command line's first word, without its folder, is `name`.
bool programIs(const char *command, size_t length, const QByteArray &name)
{
    size_t end = 0;
    while (end < length && command[end] != '\0' && !isBlank(command[end]))
        ++end;
    size_t start = end;
    while (start > 0 && command[start - 1] != '/')
        --start;
    return end - start == size_t(name.size()) && std::memcmp(command + start, name.constData(), end - start) == 0;
}

bool isPid(const char *text)
{
    if (*text < '1' || *text > '9')
        return false;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9' || c - text >= 9)
            return false;
    return true;
}

} // namespace

namespace ProcessTable {

bool runs(int pid, const QByteArray &name)
{
    if (pid <= 0 || name.isEmpty() || name.contains('/'))
        return false;
    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return false;
    char command[kCommandHead];
    const ssize_t length = readCommandHead(procFd, QByteArray::number(pid).constData(), command, sizeof command);
    close(procFd);
    return length > 0 && programIs(command, size_t(length), name);
}

int firstPidOf(const QByteArray &name, int likely)
{
    if (name.isEmpty() || name.contains('/'))
        return 0;
    if (likely > 0 && runs(likely, name))
        return likely;
    DIR *proc = opendir("/proc");
    if (!proc)
        return 0;
    const int procFd = dirfd(proc);
    char command[kCommandHead];
    // /proc lists processes by ascending id, so the first match is the
    // lowest. A process that ends while it is looked at reads as empty.
    int found = 0;
    while (const dirent *entry = readdir(proc)) {
        if (!isPid(entry->d_name))
            continue;
        const ssize_t length = readCommandHead(procFd, entry->d_name, command, sizeof command);
        if (length > 0 && programIs(command, size_t(length), name)) {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace ProcessTable
