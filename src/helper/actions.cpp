// SPDX-License-Identifier: GPL-3.0-or-later
// The actions: start, stop, wake, writerc and writess, each inside the
// caller's privilege bracket, and the checks on the daemon's process.
#include "corvanehelper.h"

#include "DaemonIdentity.h"
#include "privilege.h"
#include "resourcelimit.h"

#include "OAuthPasswords.h"
#include "RunControlAllowlist.h"
#include "StartupScript.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void reportSwitchFailure()
{
    logline("error updating /etc/corvaneconfig");
    std::fputs("error updating /etc/corvaneconfig\n", stderr);
}

} // namespace

bool isdaemonprocess(pid_t pid)
{
    // Root's daemon only (an upgrade that replaced the program leaves the
    // running daemon's file marked as deleted): a fetchmail of another user
    // that took over a stale pid file's number is left alone.
    return corvane::isRootProcessOf(static_cast<int>(pid), kDaemonPath);
}

pid_t runningdaemonpid()
{
    // Without blocking: a FIFO planted there must not hold the stop up.
    const int fd = open(kDaemonPidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st { };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    char buffer[32] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && buffer[i] >= '0' && buffer[i] <= '9' && pid < 1000000000L; ++i)
        pid = pid * 10 + (buffer[i] - '0');
    // Only a live process counts; a stale file names nothing.
    if (pid <= 1 || kill(static_cast<pid_t>(pid), 0) != 0)
        return 0;
    return static_cast<pid_t>(pid);
}

namespace {

// True when the process is gone, or has ended and only waits to be
// collected by its parent (a zombie): an init that does not reap, as in
// many containers, leaves an ended daemon answering kill(pid, 0).
bool hasended(pid_t pid)
{
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    FILE *stat = std::fopen(path, "re");
    if (!stat)
        return errno == ENOENT;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "pid (comm) S ...": the state follows the last ')' (comm may hold one).
    const char *close = read ? std::strrchr(line, ')') : nullptr;
    return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// True when some root process of the daemon's program is alive: one that
// the startup script has just forked off may not have written its pid file.
bool daemonprocessalive()
{
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 1)
            continue;
        if (isdaemonprocess(static_cast<pid_t>(pid)) && !hasended(static_cast<pid_t>(pid))) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

} // namespace

bool waitforpidfile(int timeoutMs)
{
    constexpr int kStepMs = 20;
    for (int waited = 0;; waited += kStepMs) {
        const pid_t daemon = runningdaemonpid();
        if (daemon > 0 && isdaemonprocess(daemon))
            return true;
        if (waited >= timeoutMs || !daemonprocessalive())
            return false;
        const timespec step {0, kStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
}

bool waitforexit(pid_t pid, int timeoutMs)
{
    constexpr int kStepMs = 20;
    for (int waited = 0; waited < timeoutMs; waited += kStepMs) {
        if (hasended(pid))
            return true;
        const timespec step {0, kStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
    return hasended(pid);
}

int updatehostconfig(bool on)
{
    logline("updating /etc/corvaneconfig");
    std::string line(kHostconfigMailKey);
    line += on ? kHostconfigYesKey : kHostconfigNoKey;
    line += '\n';
    return writefileatomically(std::string(kGatewayconfigPath), line, kGatewayconfigMode, Ownership::RootExact);
}

int startfetchmail(const std::string &folder)
{
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    // Root runs this script: only root may have been able to change it.
    const std::string script = folder + std::string(kStartupScriptFilePath);
    std::string problem;
    if (!pathtrusted(script, problem)) {
        refuse("the startup script is not root's alone: " + problem + "; nothing was run");
        return kExitRefused;
    }
    const int switched = updatehostconfig(true);
    if (switched != 0)
        reportSwitchFailure();
    // Opened but not written: the gateway's state is unknown, so nothing
    // runs.  Not opened at all: the script still runs.
    if (switched == kWriteFailWrite)
        return switched;
    logline("starting fetchmail");
    const char *const argv[] = {kShellPath, script.c_str(), nullptr};
    const int status = exitstatusof(runprogram(argv));
    // The daemon forks away from the script and writes its pid file a little
    // later; a stop right after this start must find it.  A daemon that ended
    // (a run-control file it refused) is not waited for.
    if (status == 0)
        waitforpidfile(kDaemonStartWaitMs);
    return switched != 0 ? switched : status;
}

int stopfetchmail()
{
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    const int switched = updatehostconfig(false);
    if (switched != 0)
        reportSwitchFailure();
    if (switched == kWriteFailWrite)
        return switched;
    logline("stopping fetchmail");
    // The quit command signals whatever process the pid file names (and
    // would follow a link there, or wait on a FIFO).  A file that does not
    // name the daemon is not acted on: nothing is signalled, the stale file
    // goes.
    struct stat pidFile { };
    const bool pidFileThere = lstat(kDaemonPidFile, &pidFile) == 0;
    const pid_t daemon = runningdaemonpid();
    std::string stale;
    if (pidFileThere && !S_ISREG(pidFile.st_mode))
        stale = "it is not a regular file";
    else if (daemon > 0 && !isdaemonprocess(daemon))
        stale = "process " + std::to_string(daemon) + " is not " + kDaemonPath + "; that process is left alone";
    if (!stale.empty()) {
        std::fprintf(stderr, "corvanehelper: %s does not name the daemon: %s\n", kDaemonPidFile, stale.c_str());
        if (unlink(kDaemonPidFile) != 0)
            std::fprintf(
                stderr, "corvanehelper: cannot remove the stale %s: %s\n", kDaemonPidFile, std::strerror(errno));
        stopoauthproxy();
        return switched;
    }
    const char *const argv[] = {kDaemonPath, "--quit", nullptr};
    int result = exitstatusof(runprogram(argv));
    // The quit command only signals the daemon, which may take a while to
    // leave its servers; a start in the meantime would merely wake the
    // departing daemon and leave none running.
    if (result == 0 && daemon > 0 && !waitforexit(daemon, kDaemonQuitWaitMs)) {
        std::fputs("corvanehelper: the daemon has not ended yet\n", stderr);
        result = kExitDaemonStayed;
    }
    // Then the OAuth2 proxy, once no daemon uses it: a daemon left without
    // its proxy would hand an account's secret to whoever takes the port.
    if (result == kExitDaemonStayed)
        std::fputs("corvanehelper: the OAuth2 proxy is left running for the daemon\n", stderr);
    else
        stopoauthproxy();
    return switched != 0 ? switched : result;
}

int wakefetchmail()
{
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    logline("waking fetchmail");
    // The same trust as the stop's: only the daemon named by a regular pid
    // file is signalled.  A stale file is left for the stop to clear.
    struct stat pidFile { };
    const bool pidFileThere = lstat(kDaemonPidFile, &pidFile) == 0;
    if (pidFileThere && !S_ISREG(pidFile.st_mode)) {
        std::fprintf(stderr, "corvanehelper: %s does not name the daemon: it is not a regular file\n", kDaemonPidFile);
        return kExitNoDaemon;
    }
    const pid_t daemon = runningdaemonpid();
    if (daemon == 0) {
        std::fputs("corvanehelper: no fetchmail daemon is running\n", stderr);
        return kExitNoDaemon;
    }
    if (!isdaemonprocess(daemon)) {
        std::fprintf(stderr,
            "corvanehelper: %s does not name the daemon: process %ld is not %s; that process is left "
            "alone\n",
            kDaemonPidFile, static_cast<long>(daemon), kDaemonPath);
        return kExitNoDaemon;
    }
    if (kill(daemon, SIGUSR1) != 0) {
        std::fprintf(stderr, "corvanehelper: cannot wake the daemon (process %ld): %s\n", static_cast<long>(daemon),
            std::strerror(errno));
        return kExitNoDaemon;
    }
    std::printf("corvanehelper: the daemon (process %ld) was woken\n", static_cast<long>(daemon));
    return 0;
}

int writefetchmailrc(std::string_view text)
{
    // The daemon runs as root and some of its options run commands or write
    // files: only the generator's statements are written.
    const std::string problem = corvane::runControlRefusal(text);
    if (!problem.empty()) {
        refuse("the run-control text is not one Corvane Gateway writes: " + problem + "; nothing written");
        return kExitTextRefused;
    }
    logline("writing config file");
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    // OAuth2 accounts: each placeholder password becomes its account's
    // secret, on the proxy's own entry only.
    std::string filled;
    if (corvane::hasOAuthPlaceholder(text)) {
        std::string folderProblem;
        const int dfd = openoauthfolder(false, folderProblem);
        if (dfd < 0 && !folderProblem.empty()) {
            refuse("the OAuth2 state folder is not root's alone: " + folderProblem + "; nothing written");
            return kExitRefused;
        }
        std::vector<corvane::OAuthProxyAccount> accounts;
        if (dfd >= 0) {
            const auto config = readrootfile(dfd, "proxy.conf", size_t(2) << 20, true);
            auto parsed = config ? corvane::parseOAuthProxyConfig(*config, nullptr) : std::nullopt;
            if (parsed)
                accounts = std::move(*parsed);
        }
        const auto secretOf = [dfd](const std::string &id) -> std::optional<std::string> {
            if (dfd < 0)
                return std::nullopt;
            auto secret = readrootfile(dfd, id + corvane::kOAuthSecretSuffix, 256, true);
            if (secret && !secret->empty() && secret->back() == '\n')
                secret->pop_back();
            return secret;
        };
        std::string problem;
        bool noSecret = false;
        auto result = corvane::fillOAuthPasswords(text, accounts, secretOf, &problem, &noSecret);
        if (dfd >= 0)
            close(dfd);
        if (!result) {
            refuse("the run-control text cannot be written: " + problem + "; nothing written");
            return noSecret ? kExitNoSecret : kExitTextRefused;
        }
        filled = std::move(*result);
        text = filled;
    }
    const std::string path = std::string(kFetchmailConfigPath) + std::string(kFetchmailConfigFileName);
    return writefileatomically(path, text, kFetchmailConfigMode, Ownership::RootExact);
}

int writestartupscript(const std::string &folder, std::string_view text)
{
    // Root runs this script at boot and on every start.
    if (!corvane::isStartupScriptText(text)) {
        refuse("the startup script is not one Corvane Gateway writes (only its quiet and its verbose script are); "
               "nothing written");
        return kExitTextRefused;
    }
    const std::string path = folder + std::string(kStartupScriptFilePath);
    logline("writing startup file");
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    return writefileatomically(path, text, kStartupScriptMode, Ownership::RootExact);
}
