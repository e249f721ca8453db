// SPDX-License-Identifier: GPL-3.0-or-later
#include "InvokingUser.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

// A decimal id and nothing else; nullopt for anything else (empty, signs,
// blanks, overflow).
std::optional<unsigned long> decimalId(const char *text)
{
    if (!text || !*text)
        return std::nullopt;
    unsigned long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        const unsigned long digit = static_cast<unsigned long>(*p - '0');
        // Stops before `value * 10 + digit` can pass uid_t's largest value minus one. With a
        // 32-bit uid_t, "4294967294" is accepted, but "4294967295" ((uid_t)-1 itself) and anything
        // longer answer nullopt.
        if (value > (static_cast<unsigned long>(static_cast<uid_t>(-1)) - 1 - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// What the child tells through its exit status.
constexpr int kChildCouldNotBecomeUser = 255;

} // namespace

std::optional<InvokingUser> sudoInvokingUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const std::optional<unsigned long> uid = decimalId(std::getenv("SUDO_UID"));
    // A missing, malformed or zero SUDO_UID gives no user, so root is never treated as the
    // invoking user.
    if (!uid || *uid == 0)
        return std::nullopt;
    InvokingUser user;
    user.uid = static_cast<uid_t>(*uid);
    const passwd *pw = ::getpwuid(user.uid);
    // The group comes from SUDO_GID when that parses, else from the passwd entry. Without either
    // there is no group to switch to, so there is no user.
    const std::optional<unsigned long> gid = decimalId(std::getenv("SUDO_GID"));
    if (gid)
        user.gid = static_cast<gid_t>(*gid);
    else if (pw)
        user.gid = pw->pw_gid;
    else
        return std::nullopt;
    if (pw) {
        user.name = pw->pw_name;
        int count = 32;
        // Starts with 32 slots and makes at most 4 tries. After a failed try, the next size is `n`
        // when getgrouplist raised it, else double. For example, 40 groups fail at 32 with n = 40,
        // then succeed at 40.
        for (int attempt = 0; attempt < 4; ++attempt) {
            user.groups.assign(static_cast<size_t>(count), 0);
            int n = count;
            if (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &n) >= 0) {
                user.groups.resize(static_cast<size_t>(n));
                break;
            }
            count = n > count ? n : count * 2;
            user.groups.clear();
        }
    }
    // No passwd entry, or four failed tries, leaves the primary group as the only group, so
    // setgroups never gets an empty list.
    if (user.groups.empty())
        user.groups.push_back(user.gid);
    return user;
}

bool becomeUser(const InvokingUser &user) noexcept
{
    // Switching to uid 0 drops nothing, and the final check that setuid(0) fails could never hold.
    if (user.uid == 0)
        return false;
    // setgroups and setgid need root's rights, so they must come before setuid. Done afterwards,
    // they would fail and the process would keep root's groups.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0)
        return false;
    if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        return false;
    // No way back to root.
    return ::setuid(0) != 0 && ::getuid() == user.uid && ::geteuid() == user.uid && ::getegid() == user.gid;
}

bool readFileAsUser(
    const std::string &path, const InvokingUser &user, std::string *content, int *error, size_t maxBytes)
{
    content->clear();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        *error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        if (!becomeUser(user))
            ::_exit(kChildCouldNotBecomeUser);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        // The open's errno becomes the exit status. Values outside 1..254 turn into EIO, so
        // nothing collides with 255 or is cut short by the 8-bit status.
        if (fd < 0)
            ::_exit(errno > 0 && errno < kChildCouldNotBecomeUser ? errno : EIO);
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ::_exit(errno > 0 && errno < kChildCouldNotBecomeUser ? errno : EIO);
            }
            // write may take only part of the chunk, so this loops until all `n` bytes are in the
            // pipe.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(pipeFds[1], buffer + done, static_cast<size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    ::_exit(EIO);
                }
                done += w;
            }
        }
        ::_exit(0);
    }

    ::close(pipeFds[1]);
    bool tooLarge = false;
    char buffer[65536];
    // EOF comes only once the child has closed its write end. The parent closed its own copy just
    // above, so its copy cannot hold the pipe open.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Any other read error ends the loop. The child's exit status then decides the result.
            break;
        }
        // Crossing `maxBytes` kills the child, so it does not stay blocked on a full pipe. With
        // the default 64 MiB, exactly 64 MiB is accepted and one byte more is refused.
        if (content->size() + static_cast<size_t>(n) > maxBytes) {
            tooLarge = true;
            ::kill(child, SIGKILL);
            break;
        }
        content->append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Always reaps the child, also after the kill, so no zombie is left. An interrupted wait is
    // retried.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The error chosen comes in this order: size limit, death by signal, failure to become the
    // user (EPERM), then the child's own errno.
    if (tooLarge) {
        *error = EFBIG;
    } else if (!WIFEXITED(status)) {
        *error = EIO;
    } else if (WEXITSTATUS(status) == kChildCouldNotBecomeUser) {
        *error = EPERM;
    } else if (WEXITSTATUS(status) != 0) {
        *error = WEXITSTATUS(status);
    } else {
        return true;
    }
    // Any failure clears `content`, so partly read text is never handed back.
    content->clear();
    return false;
}

} // namespace corvane
