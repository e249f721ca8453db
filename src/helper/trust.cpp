// SPDX-License-Identifier: GPL-3.0-or-later
// Whom and what the helper trusts: the caller (root or an administrator),
// its own file, the files root runs, and the one startup-item folder.
#include "corvanehelper.h"

#include "Administrators.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// True means refused: problem is set when the file is not owned by root, or when group or others
// may write it. False leaves problem untouched.
bool notRootsAlone(const struct stat &st, const std::string &path, std::string &problem)
{
    if (st.st_uid != 0)
        problem = path + " is not owned by root";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = path + " is writable by others than root";
    else
        return false;
    return true;
}

bool ownfiletrusted(std::string &problem)
{
    char self[4096];
    // readlink does not end the text with a NUL, so the path is built from its n bytes. It serves
    // only in messages, while stat follows /proc/self/exe to the running file.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("/proc/self/exe");
    struct stat st { };
    if (stat("/proc/self/exe", &st) != 0) {
        problem = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    // What is tested is owner root and no group or other write. The root group and the mode 4755
    // named in the message are advice and are not checked.
    if (!notRootsAlone(st, path, problem))
        return true;
    problem += "; it must be owned by root:root with mode 4755 (fix: chown root:root '" + path + "' && chmod 4755 '"
        + path + "', or start Corvane Gateway, which installs it again)";
    return false;
}

// The path must be absolute and must not end in a slash. Every folder from / down, and the final
// file, must be root's alone; no name may be a symbolic link, and the last one must be a regular
// file. "/usr/bin/x" checks /, /usr, /usr/bin, then x.
bool pathtrusted(const std::string &path, std::string &problem)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
        problem = "'" + path + "' is not an absolute file path";
        return false;
    }
    int dfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked = "/";
    size_t at = 1;
    for (;;) {
        struct stat st { };
        if (dfd < 0 || fstat(dfd, &st) != 0) {
            problem = "cannot examine " + walked + ": " + std::strerror(errno);
            if (dfd >= 0)
                close(dfd);
            return false;
        }
        if (notRootsAlone(st, walked, problem)) {
            close(dfd);
            return false;
        }
        const size_t slash = path.find('/', at);
        const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const std::string here = path.substr(0, slash);
        // AT_SYMLINK_NOFOLLOW examines the link itself, so a symbolic link is reported rather than
        // followed. An empty name from "//" fails here.
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problem = "cannot examine " + here + ": " + std::strerror(errno);
            close(dfd);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            problem = here + " is a symbolic link";
            close(dfd);
            return false;
        }
        if (slash == std::string::npos) {
            close(dfd);
            if (!S_ISREG(st.st_mode)) {
                problem = here + " is not a regular file";
                return false;
            }
            return !notRootsAlone(st, here, problem);
        }
        const int next = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int err = errno;
        close(dfd);
        if (next < 0) {
            problem = "cannot open " + here + ": " + std::strerror(err);
            return false;
        }
        dfd = next;
        walked = here;
        at = slash + 1;
    }
}

bool callerisadmin()
{
    return corvane::callerIsAdministrator();
}

// The comparison is exact, with no normalising: the folder with a trailing slash added does not
// match.
bool folderallowed(std::string_view folder)
{
    return folder == kStartupItemFolder;
}
