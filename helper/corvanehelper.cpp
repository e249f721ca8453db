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
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char* kAdminGroups[] = {"sudo", "wheel", "admin"};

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
    std::fprintf(stderr, "corvanehelper: cannot write %s: %s\n", path.c_str(), cause);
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

} // namespace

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
    if (option == "--writerc")
        return argc == 3 ? kActionWriteRC : kActionNone;
    if (option == "--writess")
        return argc == 4 ? kActionWriteSS : kActionNone;
    return kActionNone;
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

int writefileatomically(const std::string& path, std::string_view text, mode_t creationMode)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return writeFailure(path, "not a file path", kWriteFailOpen);
    const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string base = path.substr(slash + 1);

    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return writeFailure(path, std::strerror(errno), kWriteFailOpen);

    struct stat old {};
    bool exists = false;
    if (fstatat(dfd, base.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        const char* refusal = nullptr;
        if (S_ISLNK(old.st_mode))
            refusal = "it is a symbolic link";
        else if (!S_ISREG(old.st_mode))
            refusal = "it is not a regular file";
        if (refusal != nullptr) {
            close(dfd);
            return writeFailure(path, refusal, kWriteFailOpen);
        }
    } else if (errno != ENOENT) {
        const int err = errno;
        close(dfd);
        return writeFailure(path, std::strerror(err), kWriteFailOpen);
    }

    mode_t mode;
    if (exists) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = creationMode & ~mask;
    }

    std::string tmpName;
    const int fd = createTemporary(dfd, base, tmpName);
    if (fd < 0) {
        const int err = errno;
        close(dfd);
        return writeFailure(path, std::strerror(err), kWriteFailOpen);
    }

    // Owner first: changing the owner may clear set-id bits that the mode
    // then puts back.
    const char* step = nullptr;
    if (exists && fchown(fd, old.st_uid, old.st_gid) != 0)
        step = "keeping the owner";
    else if (fchmod(fd, mode) != 0)
        step = "setting the mode";
    else if (!writeAll(fd, text))
        step = "writing";
    else if (fsync(fd) != 0)
        step = "syncing";
    int err = errno;
    if (close(fd) != 0 && step == nullptr) {
        step = "closing";
        err = errno;
    }
    if (step == nullptr && renameat(dfd, tmpName.c_str(), dfd, base.c_str()) != 0) {
        step = "renaming";
        err = errno;
    }
    if (step != nullptr) {
        unlinkat(dfd, tmpName.c_str(), 0);
        close(dfd);
        return writeFailure(path, (std::string(step) + ": " + std::strerror(err)).c_str(), kWriteFailWrite);
    }
    // Makes the rename itself durable; some file systems cannot sync a
    // folder, and the new file is in place either way.
    fsync(dfd);
    close(dfd);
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
        // Nothing of the caller's signal settings, groups or working folder
        // passes on: the program runs as root would run it at boot.
        for (int sig = 1; sig < NSIG; ++sig)
            std::signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setgroups(0, nullptr) != 0 || setgid(0) != 0 || chdir("/") != 0)
            _exit(127);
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
    const int fd = open(kDaemonPidFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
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
    return writefileatomically(std::string(kGatewayconfigPath), line, kGatewayconfigMode);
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
    const int switched = updatehostconfig(true);
    if (switched != 0)
        reportSwitchFailure();
    logline("starting fetchmail");
    const std::string script = folder + std::string(kStartupScriptFilePath);
    const char* const argv[] = {kShellPath, script.c_str(), nullptr};
    const int status = runprogram(argv);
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
    logline("stopping fetchmail");
    const pid_t daemon = runningdaemonpid();
    const char* const argv[] = {kDaemonPath, "--quit", nullptr};
    const int status = runprogram(argv);
    // The quit command only signals the daemon, which may take a while to
    // leave its servers; a start in the meantime would merely wake the
    // departing daemon and leave none running.
    if (daemon > 0 && !waitforexit(daemon, kDaemonQuitWaitMs))
        std::fputs("corvanehelper: the daemon has not ended yet\n", stderr);
    return switched != 0 ? switched : status;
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
