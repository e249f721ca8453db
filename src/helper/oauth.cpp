// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 accounts' files: the proxy's configuration, each account's
// secret and refresh token in root's state folder, and the proxy's process.
#include "corvanehelper.h"

#include "DaemonIdentity.h"
#include "OAuthPasswords.h"
#include "OAuthProxyConfig.h"
#include "privilege.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The configuration, token and secret files are readable and writable by root only. The state
// folder itself is root's alone, and a parent folder made on the way to it gets 0755 so that it
// can still be passed through.
constexpr mode_t kOAuthFileMode = 0600;
constexpr mode_t kOAuthFolderMode = 0700;
constexpr mode_t kStateParentMode = 0755;
// A secret is 32 random bytes, which hex() turns into 64 characters, so a secret file holds a
// 64-character text.
constexpr size_t kSecretBytes = 32;
constexpr char kConfigName[] = "proxy.conf";

// The full path is used for messages and log lines, while the files themselves are reached by name
// relative to an open folder descriptor.
std::string folderFile(const std::string &name)
{
    return std::string(corvane::kOAuthStateFolder) + "/" + name;
}

// Says why a folder on the way to the state folder is not root's alone.
bool folderRefused(int fd, const std::string &path, std::string &problem)
{
    // Returns true when fstat fails (problem then holds the error) or when notRootsAlone finds the
    // folder not owned by root or writable by group or others. It returns false only for a folder
    // that no one but root may change.
    struct stat st { };
    if (fstat(fd, &st) != 0)
        problem = "cannot examine " + path + ": " + std::strerror(errno);
    else
        return notRootsAlone(st, path, problem);
    return true;
}

// "0123...": the bytes as lower-case hex digits.
std::string hex(const unsigned char *bytes, size_t size)
{
    // Each byte becomes two digits, high half first: the byte 0xa5 gives "a5", and 0x0f gives
    // "0f".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::optional<std::string> newSecret()
{
    unsigned char bytes[kSecretBytes];
    // The loop retries on EINTR and adds up partial reads. End of file or an error leaves got
    // short, and then no secret is returned rather than a shorter one.
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != sizeof bytes)
        return std::nullopt;
    return hex(bytes, sizeof bytes);
}

// The ID of a token or secret file name ("ID.token", "ID.secret"), or "".
std::string accountOfFile(const std::string &name)
{
    // The name's length must be exactly 16 plus the suffix's, the suffix must start at offset 16,
    // and the first 16 characters must pass isOAuthAccountId. Any other name gives "", which sweep
    // leaves alone.
    for (const std::string suffix : {corvane::kOAuthTokenSuffix, corvane::kOAuthSecretSuffix}) {
        if (name.size() == 16 + suffix.size() && name.compare(16, suffix.size(), suffix) == 0
            && corvane::isOAuthAccountId(std::string_view(name).substr(0, 16)))
            return name.substr(0, 16);
    }
    return {};
}

// Removes the token and secret files of the accounts not in `keep`; unlinkat
// removes a symbolic link itself, never what it names.
bool sweep(int dfd, const std::set<std::string> &keep)
{
    // The scan uses a duplicate because closedir closes the descriptor it was given, and the
    // caller's dfd must stay open for unlinkat. The duplicate shares dfd's read position, hence
    // the rewind.
    const int scan = dup(dfd);
    DIR *dir = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!dir) {
        if (scan >= 0)
            close(scan);
        return false;
    }
    rewinddir(dir);
    // The names are gathered first and removed only after the scan, so the folder is not changed
    // while readdir walks it.
    std::vector<std::string> doomed;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string id = accountOfFile(name);
        if (!id.empty() && keep.count(id) == 0)
            doomed.push_back(name);
    }
    closedir(dir);
    bool ok = true;
    for (const std::string &name : doomed) {
        // A file already gone counts as removed. A failure is reported and the loop goes on with
        // the other files; the result is false if any removal failed.
        if (unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            std::fprintf(
                stderr, "corvanehelper: cannot remove %s: %s\n", folderFile(name).c_str(), std::strerror(errno));
            ok = false;
        } else {
            logline("removed " + folderFile(name));
        }
    }
    return ok;
}

// The pid from the pid file is returned only if isRootProcessOf confirms it is a root process of
// the proxy's program; otherwise 0. A stale or reused pid is therefore never signalled.
pid_t runningproxypid()
{
    const int pid = corvane::pidFromRootsPidFile(corvane::kOAuthProxyPidFile);
    return pid > 0 && corvane::isRootProcessOf(pid, corvane::kOAuthProxyPath) ? pid : 0;
}

} // namespace

// Walks from / to the state folder one name at a time, using openat with O_NOFOLLOW, and checks
// every folder reached with folderRefused, the final one included. For a path "/a/b": "a" (here
// "/a") is opened, then "b" (here "/a/b", last); at then becomes 5, past the size 4, and the loop
// ends after checking /a/b. The result is an open descriptor the caller must close, or -1. With
// -1, problem is empty only when a folder is missing and create is false.
int openoauthfolder(bool create, std::string &problem)
{
    problem.clear();
    const std::string path = corvane::kOAuthStateFolder;
    int dfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked = "/";
    size_t at = 1;
    while (dfd >= 0) {
        if (folderRefused(dfd, walked, problem)) {
            close(dfd);
            return -1;
        }
        if (at > path.size())
            break;
        const size_t slash = path.find('/', at);
        const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        const std::string here = path.substr(0, slash);
        const bool last = slash == std::string::npos;
        int next = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // Made root's with its final mode, whatever the umask.
            if (mkdirat(dfd, name.c_str(), 0700) != 0 && errno != EEXIST) {
                problem = "cannot make " + here + ": " + std::strerror(errno);
                close(dfd);
                return -1;
            }
            next = openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The helper's group is the caller's: the folder is given to root.
            if (next >= 0
                && (fchown(next, 0, 0) != 0 || fchmod(next, last ? kOAuthFolderMode : kStateParentMode) != 0)) {
                problem = "cannot set the mode of " + here + ": " + std::strerror(errno);
                close(next);
                close(dfd);
                return -1;
            }
        }
        // errno is saved before close can change it. It is read only when next failed.
        const int err = errno;
        close(dfd);
        if (next < 0) {
            // A missing folder without create gives -1 with an empty problem. writeoauthconfig
            // takes that to mean there is nothing to remove.
            if (err == ENOENT && !create)
                return -1;
            // With O_DIRECTORY and O_NOFOLLOW, ENOTDIR and ELOOP mean the name is a symbolic link
            // or some other non-folder.
            problem = err == ENOTDIR || err == ELOOP ? here + " is a symbolic link or not a folder"
                                                     : "cannot open " + here + ": " + std::strerror(err);
            return -1;
        }
        dfd = next;
        walked = here;
        at = last ? path.size() + 1 : slash + 1;
    }
    // dfd is below zero here only if opening / failed, since every later failure returns inside
    // the loop.
    if (dfd < 0) {
        problem = "cannot open /: " + std::string(std::strerror(errno));
        return -1;
    }
    struct stat st { };
    // When creating, a final folder that passed the check with another mode, such as 0750, is set
    // back to 0700. Without create, its mode is left as found.
    if (create && fstat(dfd, &st) == 0 && (st.st_mode & 07777) != kOAuthFolderMode
        && fchmod(dfd, kOAuthFolderMode) != 0) {
        problem = "cannot set the mode of " + path + ": " + std::strerror(errno);
        close(dfd);
        return -1;
    }
    return dfd;
}

// O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO, which
// S_ISREG then rejects. Only a root-owned regular file is read. With privateOnly no group or other
// bit may be set; otherwise only group and other write are forbidden. Every failure gives nullopt,
// with no reason kept.
std::optional<std::string> readrootfile(int dfd, const std::string &name, size_t limit, bool privateOnly)
{
    const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    const mode_t forbidden = privateOnly ? mode_t(S_IRWXG | S_IRWXO) : mode_t(S_IWGRP | S_IWOTH);
    std::string text, problem;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & forbidden) == 0
        && readtext(fd, limit, text, problem);
    close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

void reloadoauthproxy()
{
    // SIGHUP goes only to a verified proxy. Nothing happens when none runs, and the log line is
    // written only when the signal was sent.
    if (const pid_t proxy = runningproxypid(); proxy > 0 && kill(proxy, SIGHUP) == 0)
        logline("told the OAuth2 proxy to read its files again");
}

void stopoauthproxy()
{
    const char *const pidFile = corvane::kOAuthProxyPidFile;
    struct stat st { };
    // lstat makes a pid file that is a symbolic link count as present, so it too is removed below.
    if (lstat(pidFile, &st) != 0)
        return;
    // The named pid is read apart from the verified one, so that a pid file naming some other live
    // process can be reported. That process is never signalled, and the file is removed either
    // way.
    const int named = corvane::pidFromRootsPidFile(pidFile);
    const pid_t proxy = runningproxypid();
    if (proxy == 0) {
        // A proxy that ended removes its file; one that still names a live
        // process names something else, which is left alone.
        if (named > 0 && kill(named, 0) == 0)
            std::fprintf(stderr,
                "corvanehelper: %s does not name the OAuth2 proxy: process %d is not %s; that process is left "
                "alone\n",
                pidFile, named, corvane::kOAuthProxyPath);
        if (unlink(pidFile) != 0 && errno != ENOENT)
            std::fprintf(stderr, "corvanehelper: cannot remove the stale %s: %s\n", pidFile, std::strerror(errno));
        return;
    }
    logline("stopping the OAuth2 proxy");
    // The proxy first gets SIGTERM and kProxyQuitWaitMs to end. After SIGKILL the second wait of
    // 1000 ms is not checked.
    kill(proxy, SIGTERM);
    if (waitforexit(proxy, kProxyQuitWaitMs))
        return;
    std::fprintf(stderr, "corvanehelper: the OAuth2 proxy (process %ld) did not end; killing it\n", long(proxy));
    // Still the same process: the folder is the one process's for as long
    // as it is not reaped.
    if (corvane::isRootProcessOf(proxy, corvane::kOAuthProxyPath))
        kill(proxy, SIGKILL);
    waitforexit(proxy, 1000);
}

// The text must parse and must print back exactly as itself through oauthProxyConfigText, so only
// the canonical form is written. The order is secrets, then the configuration (or its removal when
// no account is listed), then the sweep of unlisted accounts' files. The first failure skips the
// later steps, but the proxy is told to reload in every case.
int writeoauthconfig(std::string_view text)
{
    std::string problem;
    const auto accounts = corvane::parseOAuthProxyConfig(text, &problem);
    if (!accounts) {
        refuse("the OAuth2 proxy configuration is not one Corvane Gateway writes: " + problem + "; nothing written");
        return kExitTextRefused;
    }
    if (corvane::oauthProxyConfigText(*accounts) != text) {
        refuse("the OAuth2 proxy configuration is not in the form Corvane Gateway writes it; nothing written");
        return kExitTextRefused;
    }
    logline("writing the OAuth2 proxy configuration");
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    // The folder is created only when there are accounts. With none and no folder there is nothing
    // to remove, and the call succeeds with 0.
    const int dfd = openoauthfolder(!accounts->empty(), problem);
    if (dfd < 0) {
        if (problem.empty())
            return 0; // no folder and no account: nothing to remove
        refuse("the OAuth2 state folder is not root's alone: " + problem + "; nothing written");
        return kExitRefused;
    }
    // The secrets first: a proxy that reads the new configuration finds them.
    std::set<std::string> listed;
    int result = kWriteOK;
    for (const corvane::OAuthProxyAccount &account : *accounts) {
        listed.insert(account.id);
        const std::string name = account.id + corvane::kOAuthSecretSuffix;
        // An existing secret that is private, root's, at most 256 bytes long and accepted by
        // isOAuthSecret is kept, so rewriting the configuration does not change an account's
        // password. Otherwise a new secret replaces it.
        const auto old = readrootfile(dfd, name, 256, true);
        if (old && corvane::isOAuthSecret(*old))
            continue;
        const auto secret = newSecret();
        if (!secret) {
            std::fprintf(
                stderr, "corvanehelper: cannot read /dev/urandom for the secret of account %s\n", account.id.c_str());
            result = kWriteFailWrite;
            break;
        }
        logline("making the secret of account " + account.id);
        result = writefileat(dfd, name, folderFile(name), *secret, kOAuthFileMode, Ownership::RootExact);
        if (result != kWriteOK)
            break;
    }
    if (result == kWriteOK) {
        // With no accounts, proxy.conf is removed. The sweep below, given an empty set, then
        // removes every token and secret file.
        if (accounts->empty()) {
            if (unlinkat(dfd, kConfigName, 0) != 0 && errno != ENOENT) {
                std::fprintf(stderr, "corvanehelper: cannot remove %s: %s\n", corvane::kOAuthProxyConfigPath,
                    std::strerror(errno));
                result = kWriteFailWrite;
            }
        } else {
            result = writefileat(
                dfd, kConfigName, corvane::kOAuthProxyConfigPath, text, kOAuthFileMode, Ownership::RootExact);
        }
    }
    // The sweep runs only after the new configuration is in place, so the configuration no longer
    // lists the accounts whose files are removed.
    if (result == kWriteOK && !sweep(dfd, listed))
        result = kWriteFailWrite;
    close(dfd);
    reloadoauthproxy();
    return result;
}

int writerefreshtoken(const std::string &id, std::string_view text)
{
    if (!corvane::isOAuthAccountId(id)) {
        refuse("the account ID is not 16 lower-case hex digits; nothing written");
        return kExitTextRefused;
    }
    // Only one trailing newline is dropped. "abc\n" becomes "abc" and is accepted, while "abc\r\n"
    // keeps its "\r" and is refused, as is "a b" for its blank. The empty text is refused too.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    bool printable = !text.empty();
    for (const char c : text)
        printable = printable && c > 0x20 && c < 0x7f;
    // The token itself is never shown.
    if (!printable || text.size() > corvane::kOAuthTokenMaxBytes) {
        refuse("the refresh token is not one line of 1 to " + std::to_string(corvane::kOAuthTokenMaxBytes)
            + " printable ASCII characters without blanks; nothing written");
        return kExitTextRefused;
    }
    logline("writing the refresh token of account " + id);
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    std::string problem;
    // The folder is created here because a token may be the first file written to it. The proxy
    // reloads only after a successful write.
    const int dfd = openoauthfolder(true, problem);
    if (dfd < 0) {
        refuse("the OAuth2 state folder is not root's alone: " + problem + "; nothing written");
        return kExitRefused;
    }
    const std::string name = id + corvane::kOAuthTokenSuffix;
    const int result = writefileat(dfd, name, folderFile(name), text, kOAuthFileMode, Ownership::RootExact);
    close(dfd);
    if (result == kWriteOK)
        reloadoauthproxy();
    return result;
}
