#include "corvanehelper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char* kAdminGroups[] = {"sudo", "wheel", "admin"};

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

bool setlimit(int resource, rlim_t soft, rlim_t hard);

// Records the real user id, becomes root (real and effective), and returns
// to the recorded user id when it goes out of scope.  A process that cannot
// return to its caller's user id must not go on running as root, so that
// failure ends the process at once.
class PrivilegeBracket {
public:
    PrivilegeBracket()
        : caller_(getuid())
    {
        if (setuid(0) != 0) {
            const int err = errno;
            std::fprintf(stderr, "corvanehelper: cannot become root: %s\n", std::strerror(err));
            logline(std::string("cannot become root: ") + std::strerror(err));
            ok_ = false;
            return;
        }
        // A caller's file-size limit must not cut a write short half-way.
        if (!setlimit(RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY)) {
            const int err = errno;
            std::fprintf(stderr, "corvanehelper: cannot lift the file-size limit: %s\n", std::strerror(err));
            logline(std::string("cannot lift the file-size limit: ") + std::strerror(err));
            ok_ = false;
        }
    }
    ~PrivilegeBracket()
    {
        if (setuid(caller_) != 0) {
            std::fprintf(stderr, "corvanehelper: cannot return to user id %u: %s\n",
                         static_cast<unsigned>(caller_), std::strerror(errno));
            _exit(kExitDropFailed);
        }
    }
    PrivilegeBracket(const PrivilegeBracket&) = delete;
    PrivilegeBracket& operator=(const PrivilegeBracket&) = delete;
    bool ok() const { return ok_; }

private:
    uid_t caller_;
    bool ok_ = true;
};

int writeFailure(const std::string& path, const char* cause, int code)
{
    std::fprintf(stderr, "%s: cannot write %s: %s\n", messageprogram, path.c_str(), cause);
    return code;
}

bool writeAll(int fd, std::string_view text)
{
    const char* p = text.data();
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
int createTemporary(int dfd, const std::string& base, std::string& name)
{
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec ts{};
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

// Sets a resource limit.  Where root lacks CAP_SYS_RESOURCE (as in some
// containers) a hard limit cannot be raised; the limit then comes as close
// as it may: the wanted values, capped by the present hard limit.
bool setlimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit wanted{soft, hard};
    if (setrlimit(resource, &wanted) == 0)
        return true;
    rlimit present{};
    if (errno != EPERM || getrlimit(resource, &present) != 0)
        return false;
    const rlimit capped{std::min(soft, present.rlim_max), std::min(hard, present.rlim_max)};
    return setrlimit(resource, &capped) == 0;
}

// Says why a file or folder that root relies on is not root's alone, or
// returns false when it is.
bool notRootsAlone(const struct stat& st, const std::string& path, std::string& problem)
{
    if (st.st_uid != 0)
        problem = path + " is not owned by root";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        problem = path + " is writable by others than root";
    else
        return false;
    return true;
}

// The kernel's per-user task and pending-signal limit at boot: half its
// thread limit.
bool bootTaskLimit(rlim_t& limit)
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
const char* prepareChild()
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
    for (const BootLimit& l : kBootLimits) {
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

const char* messageprogram = "corvanehelper";

void logline(std::string_view text)
{
    syslog(LOG_INFO, "%s", std::string(text).c_str());
}

int checkoptions(int argc, const char* const argv[])
{
    if (argc < 2 || argv == nullptr)
        return kActionNone;
    // The arguments an action uses (at most three after the name) must be
    // there; a count that overstates the vector is not trusted.
    for (int i = 0; i < argc && i < 4; ++i) {
        if (argv[i] == nullptr)
            return kActionNone;
    }
    const std::string_view option = argv[1];
    if (option == "--start")
        return argc > 2 ? kActionStart : kActionNone;
    if (option == "--stop")
        return kActionStop;
    if (option == "--wake")
        return kActionWake;
    if (option == "--writerc")
        return argc == 3 ? kActionWriteRC : kActionNone;
    if (option == "--writess")
        return argc == 4 ? kActionWriteSS : kActionNone;
    return kActionNone;
}

bool readtext(int fd, size_t limit, std::string& text, std::string& problem)
{
    // Read straight into the string, which grows by doubling up to one byte
    // past the limit (that byte tells an overlong text).
    constexpr size_t kChunk = 64 * 1024;
    struct stat st {};
    const size_t expected = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0;
    text.assign(std::min(limit, std::max(expected, kChunk)) + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (used > limit) {
                problem = "it is longer than " + std::to_string(limit) + " bytes";
                text.clear();
                return false;
            }
            text.resize(std::min(limit + 1, 2 * text.size()));
        }
        const ssize_t n = read(fd, &text[used], text.size() - used);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = std::string("it cannot be read: ") + std::strerror(errno);
            text.clear();
            return false;
        }
        used += static_cast<size_t>(n);
    }
    text.resize(used);
    return true;
}

bool ownfiletrusted(std::string& problem)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("/proc/self/exe");
    struct stat st {};
    if (stat("/proc/self/exe", &st) != 0) {
        problem = "cannot examine " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!notRootsAlone(st, path, problem))
        return true;
    problem += "; it must be owned by root:root with mode 4755 (fix: chown root:root '" + path + "' && chmod 4755 '" +
               path + "', or start Corvane Gateway, which installs it again)";
    return false;
}

bool pathtrusted(const std::string& path, std::string& problem)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') {
        problem = "'" + path + "' is not an absolute file path";
        return false;
    }
    int dfd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked = "/";
    size_t at = 1;
    for (;;) {
        struct stat st {};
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

bool isdaemonprocess(pid_t pid)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", static_cast<long>(pid));
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string running(target, static_cast<size_t>(n));
    // An upgrade that replaced the program leaves the running daemon's
    // file marked as deleted.
    return running == kDaemonPath || running == std::string(kDaemonPath) + " (deleted)";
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

bool ensurestandardfds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself, since those below are open.
        const int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            if (opened >= 0)
                close(opened);
            return false;
        }
    }
    return true;
}

bool callerisadmin()
{
    if (getuid() == 0)
        return true;
    std::vector<gid_t> groups;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        groups.resize(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        groups.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
    groups.push_back(getgid());
    for (const char* name : kAdminGroups) {
        const group* g = getgrnam(name);
        if (g != nullptr && std::find(groups.begin(), groups.end(), g->gr_gid) != groups.end())
            return true;
    }
    return false;
}

bool folderallowed(std::string_view folder)
{
    return folder == kStartupItemFolder;
}

void refuse(std::string_view reason)
{
    const std::string text(reason);
    std::fprintf(stderr, "corvanehelper: refused: %s\n", text.c_str());
    logline("refused: " + text);
}

int writefileatomically(const std::string& path, std::string_view text, mode_t creationMode, Ownership ownership)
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

int writefileat(int dfd, const std::string& name, const std::string& shownPath, std::string_view text,
                mode_t creationMode, Ownership ownership)
{
    struct stat old {};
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
    const char* step = nullptr;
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
    return kWriteOK;
}

int runprogram(const char* const argv[])
{
    static const char* const environment[] = {kChildPath, kChildHome, nullptr};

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
        if (const char* step = prepareChild()) {
            const int err = errno;
            char line[256];
            const int n = std::snprintf(line, sizeof line, "corvanehelper: cannot prepare %s: %s: %s\n", argv[0],
                                        step, std::strerror(err));
            if (n > 0 && write(STDERR_FILENO, line, std::min(static_cast<size_t>(n), sizeof line - 1)) < 0)
                _exit(126);
            _exit(126);
        }
        execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(environment));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

pid_t runningdaemonpid()
{
    // Without blocking: a FIFO planted there must not hold the stop up.
    const int fd = open(kDaemonPidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st {};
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

bool waitforexit(pid_t pid, int timeoutMs)
{
    constexpr int kStepMs = 20;
    for (int waited = 0; waited < timeoutMs; waited += kStepMs) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        const timespec step{0, kStepMs * 1000000L};
        nanosleep(&step, nullptr);
    }
    return kill(pid, 0) != 0 && errno == ESRCH;
}

int updatehostconfig(bool on)
{
    logline("updating /etc/corvaneconfig");
    std::string line(kHostconfigMailKey);
    line += on ? kHostconfigYesKey : kHostconfigNoKey;
    line += '\n';
    return writefileatomically(std::string(kGatewayconfigPath), line, kGatewayconfigMode, Ownership::RootExact);
}

namespace {

void reportSwitchFailure()
{
    logline("error updating /etc/corvaneconfig");
    std::fputs("error updating /etc/corvaneconfig\n", stderr);
}

} // namespace

int startfetchmail(const std::string& folder)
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
    const char* const argv[] = {kShellPath, script.c_str(), nullptr};
    const int status = exitstatusof(runprogram(argv));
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
    struct stat pidFile {};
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
            std::fprintf(stderr, "corvanehelper: cannot remove the stale %s: %s\n", kDaemonPidFile,
                         std::strerror(errno));
        return switched;
    }
    const char* const argv[] = {kDaemonPath, "--quit", nullptr};
    int result = exitstatusof(runprogram(argv));
    // The quit command only signals the daemon, which may take a while to
    // leave its servers; a start in the meantime would merely wake the
    // departing daemon and leave none running.
    if (result == 0 && daemon > 0 && !waitforexit(daemon, kDaemonQuitWaitMs)) {
        std::fputs("corvanehelper: the daemon has not ended yet\n", stderr);
        result = kExitDaemonStayed;
    }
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
    struct stat pidFile {};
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
    logline("writing config file");
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    const std::string path = std::string(kFetchmailConfigPath) + std::string(kFetchmailConfigFileName);
    return writefileatomically(path, text, kFetchmailConfigMode);
}

int writestartupscript(const std::string& folder, std::string_view text)
{
    const std::string path = folder + std::string(kStartupScriptFilePath);
    logline("writing startup file");
    PrivilegeBracket bracket;
    if (!bracket.ok())
        return kExitNoRoot;
    return writefileatomically(path, text, kStartupScriptMode);
}
