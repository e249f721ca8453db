// SPDX-License-Identifier: GPL-3.0-or-later
#include "testutil.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::test {

namespace {

// Turns the current errno into the exception's text, so it must be called right after the call
// that failed, before anything else can change errno.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void childExec(
    const std::vector<std::string> &argv, const RunOptions &o, const passwd *pw, int outW, int errW)
{
    // Standard input comes from /dev/null, so a child that reads input gets end of file instead of
    // blocking. The exit codes 120, 121 and 122 tell apart failing redirection, failing identity
    // change and failing exec. dup2 clears the close-on-exec flag the pipes were made with, so
    // only the copies on 1 and 2 survive exec.
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(outW, 1) < 0 || dup2(errW, 2) < 0)
        _exit(120);
    if (pw != nullptr) {
        // The order is required: after setuid drops root, setgid and initgroups would be refused,
        // and the child would keep root's groups.
        if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)
            _exit(121);
    }
    umask(o.umask);
    // execve wants mutable char pointers; the strings belong to the copied argv and o, which stay
    // alive until exec replaces the process.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (const auto &e : o.env)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    for (int fd : o.closeFds)
        close(fd);
    // Everything else the test process has open stays out of the child.
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
    // With emptyArgv the program starts with argc 0 and no argv[0] at all.
    char *const emptyArgs[] = {nullptr};
    execve(argv[0].c_str(), o.emptyArgv ? emptyArgs : args.data(), env.data());
    // Reached only when execve itself fails.
    _exit(122);
}

} // namespace

bool inSandbox()
{
    // Only the variable's presence counts; any value, even an empty one, passes.
    return std::getenv("CORVANE_SANDBOX") != nullptr;
}

int RunResult::exitCode() const
{
    // A child ended by a signal, such as the SIGKILL sent on timeout, reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult run(const std::vector<std::string> &argv, const RunOptions &o)
{
    if (argv.empty())
        throw std::invalid_argument("run: empty argv");
    // The user is looked up before fork, so the child only uses the copied passwd entry. An
    // unknown name throws before any process exists.
    const passwd *pw = nullptr;
    if (!o.user.empty()) {
        pw = getpwnam(o.user.c_str());
        if (pw == nullptr)
            throw std::runtime_error("run: no such user " + o.user);
    }
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe");
    RunResult r;
    r.pid = fork();
    if (r.pid < 0)
        fail("fork");
    if (r.pid == 0)
        childExec(argv, o, pw, out[1], err[1]);
    // The parent must drop its write ends; otherwise read never returns 0 and the loop would wait
    // until the deadline.
    close(out[1]);
    close(err[1]);

    // One deadline covers both streams together. For example, timeoutSeconds 60 allows 60 seconds
    // in all, not 60 per read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            r.timedOut = true;
            kill(r.pid, SIGKILL);
            break;
        }
        // The wait is the time left in milliseconds; on EINTR the loop just recomputes it.
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < 2; ++i) {
            // A closed stream is marked with fd -1 and skipped here; poll also ignores negative
            // descriptors.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Reaps the child even after a timeout kill. Once both pipes are closed, this waits without a
    // deadline.
    while (waitpid(r.pid, &r.status, 0) < 0) {
        if (errno != EINTR)
            fail("waitpid");
    }
    return r;
}

std::string builtHelper()
{
    return std::string(CORVANE_BUNDLE_DIR) + "/Contents/Resources/corvanehelper";
}

std::string installHelper(const std::string &source)
{
    makeDirs("/Library/Application Support/Tarnwell", 0755);
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw std::runtime_error("installHelper: cannot read " + source);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // chown comes before chmod because, on Linux, a chown clears the set-user-ID bit; the reverse
    // order would leave 0755.
    writeFile(kInstalledHelper, bytes.str(), 0755);
    if (chown(kInstalledHelper, 0, 0) != 0 || chmod(kInstalledHelper, 04755) != 0)
        fail("installHelper");
    return kInstalledHelper;
}

void writeFile(const std::string &path, std::string_view content, mode_t mode)
{
    // Removing the path first, then creating it with O_EXCL, means an old file or a symbolic link
    // there is replaced, never written through.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        fail("unlink " + path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail("open " + path);
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            close(fd);
            fail("write " + path);
        }
        done += static_cast<size_t>(n);
    }
    // The mode given to open is trimmed by the umask. For example, 0660 under umask 022 gives
    // 0640, so fchmod sets the exact mode.
    if (fchmod(fd, mode) != 0 || close(fd) != 0)
        fail("close " + path);
}

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives nullopt; an empty file gives an empty string.
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void makeDirs(const std::string &path, mode_t mode)
{
    // Each prefix ending at a '/' is created with 0755, and then the whole path; i starts at 1 to
    // skip the root. For "/a/b" that makes "/a" and then "/a/b", and only "/a/b" gets the
    // requested mode.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + part);
    }
    if (chmod(path.c_str(), mode) != 0)
        fail("chmod " + path);
}

void removeTree(const std::string &path)
{
    struct stat st { };
    // A path that does not exist, or a dangling link, is a no-op. The "--" keeps a path starting
    // with '-' from being read as an option.
    if (lstat(path.c_str(), &st) != 0)
        return;
    const RunResult r = run({"/bin/rm", "-rf", "--", path});
    if (r.exitCode() != 0)
        throw std::runtime_error("removeTree " + path + ": " + r.err);
}

struct stat statOf(const std::string &path)
{
    struct stat st { };
    // Uses lstat, so a symbolic link reports itself rather than its target, and a missing path
    // throws.
    if (lstat(path.c_str(), &st) != 0)
        fail("lstat " + path);
    return st;
}

void writeFetchmailStandIn(const std::string &recordPath)
{
    // A stand-in for the daemon's control command: the tests that use it
    // check what the helper runs, not what the daemon does.
    writeFile("/usr/bin/fetchmail",
        "#!/bin/sh\n"
        "{\n"
        "    echo \"uid=$(id -u)\"\n"
        "    for a in \"$@\"; do echo \"arg=$a\"; done\n"
        "    env | sort | sed 's/^/env=/'\n"
        "} >> '"
            + recordPath
            + "'\n"
              "exit 0\n",
        0755);
}

std::string sourcePath(const std::string &rel)
{
    return std::string(CORVANE_SOURCE_DIR) + "/" + rel;
}

std::string makeSelfBundle(const std::string &bundle)
{
    char self[PATH_MAX] = {};
    // readlink writes no terminator; the zeroed buffer, with one byte held back, supplies it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        fail("readlink /proc/self/exe");
    const std::string name = std::string(self).substr(std::string(self).rfind('/') + 1);
    const std::string program = bundle + "/Contents/bin/" + name;
    const std::string command = "mkdir -p '" + bundle + "/Contents/bin' '" + bundle + "/Contents/Resources' && cp '"
        + self + "' '" + program + "' && cp -r '" + CORVANE_BUNDLE_DIR + "/Contents/Resources/.' '" + bundle
        + "/Contents/Resources/' && chmod -R a+rX '" + bundle + "'";
    if (std::system(command.c_str()) != 0)
        fail("laying out the bundle " + bundle);
    return program;
}

RunResult runInside(const std::string &program, const std::string &testName, const std::string &marker,
    const std::vector<std::string> &env, int timeoutSeconds, const std::string &user)
{
    RunOptions o;
    o.user = user;
    o.timeoutSeconds = timeoutSeconds;
    // The marker variable set to 1 lets the copied binary know it is running inside; the caller's
    // variables come after these defaults.
    o.env = {kFixedPath, "HOME=/tmp", "QT_QPA_PLATFORM=offscreen", "CORVANE_SANDBOX=1", marker + "=1",
        "ASAN_OPTIONS=detect_leaks=0"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return run({program, "--gtest_filter=Inside." + testName}, o);
}

SyslogCapture::SyslogCapture(std::string path)
    : path_(std::move(path))
{
    // A socket file left from an earlier run would make bind fail, so it is removed first. The
    // socket is non-blocking so that drain can stop.
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        fail("socket");
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        fail("bind " + path_);
    // Mode 0666 lets processes of other users send to the socket.
    chmod(path_.c_str(), 0666);
}

SyslogCapture::~SyslogCapture()
{
    close(fd_);
    unlink(path_.c_str());
}

std::vector<std::string> SyslogCapture::drain()
{
    std::vector<std::string> out;
    char buf[8192];
    for (;;) {
        // Each datagram becomes one string, cut at 8192 bytes. The loop ends at the first error,
        // normally EAGAIN once the queue is empty.
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            break;
        out.emplace_back(buf, static_cast<size_t>(n));
    }
    return out;
}

std::vector<SyslogMessage> SyslogCapture::messages()
{
    std::vector<SyslogMessage> out;
    for (const std::string &raw : drain()) {
        // "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
        SyslogMessage m;
        m.text = raw;
        const size_t close = raw.find('>');
        const size_t open = raw.find('[');
        const size_t end = raw.find("]: ");
        // Skips the '>' and the 16 characters of "Mmm dd hh:mm:ss ". For "<14>Jan  2 03:04:05
        // tag[7]: hi", close is 3 and identStart is 20, which points at "tag". A line that does
        // not fit this shape keeps its whole raw text and default fields.
        const size_t identStart = 1 + (close == std::string::npos ? 0 : close) + 16;
        if (raw.rfind('<', 0) == 0 && close != std::string::npos && open != std::string::npos
            && end != std::string::npos && identStart <= open && open < end) {
            m.priority = std::atoi(raw.c_str() + 1);
            m.ident = raw.substr(identStart, open - identStart);
            m.pid = static_cast<pid_t>(std::atol(raw.c_str() + open + 1));
            m.text = raw.substr(end + 3);
        }
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace corvane::test
