// SPDX-License-Identifier: GPL-3.0-or-later
// The file writers: a text written through a private temporary file that is
// synced, given its owner and mode, and renamed over the file.
#include "corvanehelper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int writeFailure(const std::string &path, const char *cause, int code)
{
    std::fprintf(stderr, "%s: cannot write %s: %s\n", messageprogram, path.c_str(), cause);
    return code;
}

bool writeAll(int fd, std::string_view text)
{
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Creates a new, empty, private file next to base in dfd; returns its
// descriptor and name, or -1.
int createTemporary(int dfd, const std::string &base, std::string &name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%lx.%u", static_cast<long>(getpid()),
            static_cast<unsigned long>(ts.tv_nsec), counter++);
        name = "." + base + suffix;
        const int fd = openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Removes the temporary files of base that writers killed half-way left in
// dfd: ".<base>.<pid>.…" of a process that no longer exists.
void removeorphans(int dfd, const std::string &base)
{
    const int scan = dup(dfd);
    if (scan < 0)
        return;
    DIR *dir = fdopendir(scan);
    if (!dir) {
        close(scan);
        return;
    }
    rewinddir(dir);
    const std::string prefix = "." + base + ".";
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char *end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '.' || pid == static_cast<long>(getpid()))
            continue;
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            unlinkat(dfd, name.c_str(), 0);
    }
    closedir(dir);
}

} // namespace

const char *messageprogram = "corvanehelper";

int writefileatomically(const std::string &path, std::string_view text, mode_t creationMode, Ownership ownership)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return writeFailure(path, "not a file path", kWriteFailOpen);
    const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return writeFailure(path, std::strerror(errno), kWriteFailOpen);
    const int result = writefileat(dfd, path.substr(slash + 1), path, text, creationMode, ownership);
    close(dfd);
    return result;
}

int writefileat(int dfd, const std::string &name, const std::string &shownPath, std::string_view text,
    mode_t creationMode, Ownership ownership)
{
    struct stat old { };
    bool exists = false;
    if (fstatat(dfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        if (S_ISLNK(old.st_mode))
            return writeFailure(shownPath, "it is a symbolic link", kWriteFailOpen);
        if (!S_ISREG(old.st_mode))
            return writeFailure(shownPath, "it is not a regular file", kWriteFailOpen);
    } else if (errno != ENOENT) {
        return writeFailure(shownPath, std::strerror(errno), kWriteFailOpen);
    }

    mode_t mode;
    const bool keepOld = exists && ownership == Ownership::KeepOld;
    if (ownership == Ownership::RootExact) {
        mode = creationMode;
    } else if (keepOld) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = creationMode & ~mask;
    }

    std::string tmpName;
    const int fd = createTemporary(dfd, name, tmpName);
    if (fd < 0)
        return writeFailure(shownPath, std::strerror(errno), kWriteFailOpen);

    // The text goes into the private file first; then the owner, and the
    // mode last, since changing the owner may clear set-id bits.
    const char *step = nullptr;
    if (!writeAll(fd, text))
        step = "writing";
    else if (keepOld && fchown(fd, old.st_uid, old.st_gid) != 0)
        step = "keeping the owner";
    else if (ownership == Ownership::RootExact && fchown(fd, 0, 0) != 0)
        step = "giving it to root";
    else if (fchmod(fd, mode) != 0)
        step = "setting the mode";
    else if (fsync(fd) != 0)
        step = "syncing";
    int err = errno;
    if (close(fd) != 0 && step == nullptr) {
        step = "closing";
        err = errno;
    }
    if (step == nullptr && renameat(dfd, tmpName.c_str(), dfd, name.c_str()) != 0) {
        step = "renaming";
        err = errno;
    }
    if (step != nullptr) {
        unlinkat(dfd, tmpName.c_str(), 0);
        return writeFailure(shownPath, (std::string(step) + ": " + std::strerror(err)).c_str(), kWriteFailWrite);
    }
    // Makes the rename itself durable; some file systems cannot sync a
    // folder, and the new file is in place either way.
    fsync(dfd);
    removeorphans(dfd, name);
    return kWriteOK;
}
