// SPDX-License-Identifier: GPL-3.0-or-later
// corvane_testutil: helpers for tests that run inside tests/sandbox/sandbox
// (root, throw-away overlay of the machine, test users corvadmin and corvuser).
// Link the library `corvane_testutil`; everything is in namespace corvane::test.
//
//   bool inSandbox()
//       True when CORVANE_SANDBOX is set; a sandbox test should
//       GTEST_SKIP() otherwise.
//
//   RunResult run(argv, RunOptions = {})
//       Runs argv[0] (an absolute path, no shell, no PATH search) and waits.
//       RunOptions: user ("" = stay root, else switch to that account with
//       its groups, like a login), env (the whole environment), umask,
//       emptyArgv (exec with the argument vector {NULL}; argv[0] is still
//       the program path), closeFds (descriptors among 0, 1, 2 to leave
//       closed in the child), timeoutSeconds (then the child is killed and
//       timedOut set).  Standard input is /dev/null; standard output and
//       standard error are captured separately.  RunResult: pid, wait
//       status, exitCode() (-1 unless it exited), out, err, timedOut.
//       Reading stops at end of both outputs, so a grandchild that keeps
//       them open delays the return up to the timeout.
//
//   std::string installHelper(source = the built helper in the bundle)
//       Installs the helper as the application does: "/Library/Application
//       Support/Tarnwell/corvanehelper_v2", owner root, group 0, mode 4755.
//       Returns that path (kInstalledHelper).
//
//   void writeFile(path, content, mode)       creates or replaces (through
//       unlink, so an existing symlink is replaced, not followed), sets mode
//   std::optional<std::string> readFile(path) nullopt when missing
//   void makeDirs(path, mode)                 mkdir -p, last level gets mode
//   void removeTree(path)                     rm -rf, ignores a missing path
//   struct stat statOf(path)                  lstat; throws when missing
//
//   void writeFetchmailStandIn(recordPath)
//       Puts a stand-in /usr/bin/fetchmail (a shell script) that appends its
//       user id, each argument ("arg=...") and its environment ("env=...")
//       to recordPath and exits 0.
//
//   std::string sourcePath(rel)
//       The project's source folder followed by "/" and rel.
//   std::string makeSelfBundle(bundle)
//       Lays out an application bundle at `bundle` holding this test program
//       as Contents/bin/<its name>, beside the built bundle's resources (the
//       helper and the startup item), readable by everyone, so the program
//       can run a window as a test user the way the installed application
//       would.  Returns the copied program's path.
//   RunResult runInside(program, testName, marker, env = {}, timeoutSeconds,
//                       user = "corvadmin")
//       Runs `program --gtest_filter=Inside.<testName>` as user,
//       offscreen, with the fixed PATH, HOME=/tmp, CORVANE_SANDBOX=1,
//       <marker>=1 (how the program knows it is the inner run) and `env`.
//   class SyslogCapture
//       Binds an AF_UNIX datagram socket at /dev/log (the sandbox's private
//       /dev), mode 0666, the way the system log daemon would.  drain()
//       returns every datagram received so far, raw (e.g.
//       "<14>Dec 12 13:00:00 corvanegateway[42]: starting fetchmail");
//       messages() drains and parses them into SyslogMessage {priority,
//       ident, pid, text} (priority -1 when a datagram does not parse).
//       The socket is removed on destruction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace corvane::test {

inline constexpr const char *kInstalledHelper = "/Library/Application Support/Tarnwell/corvanehelper_v2";
inline constexpr const char *kFixedPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

bool inSandbox();

struct RunOptions {
    std::string user;
    std::vector<std::string> env {kFixedPath};
    mode_t umask = 022;
    bool emptyArgv = false;
    std::vector<int> closeFds;
    int timeoutSeconds = 30;
};

struct RunResult {
    pid_t pid = -1;
    int status = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
    int exitCode() const;
};

RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

std::string builtHelper();
std::string installHelper(const std::string &source = builtHelper());

void writeFile(const std::string &path, std::string_view content, mode_t mode = 0644);
std::optional<std::string> readFile(const std::string &path);
void makeDirs(const std::string &path, mode_t mode = 0755);
void removeTree(const std::string &path);
struct stat statOf(const std::string &path);

void writeFetchmailStandIn(const std::string &recordPath);

std::string sourcePath(const std::string &rel);
std::string makeSelfBundle(const std::string &bundle);
RunResult runInside(const std::string &program, const std::string &testName, const std::string &marker,
    const std::vector<std::string> &env = {}, int timeoutSeconds = 180, const std::string &user = "corvadmin");

struct SyslogMessage {
    int priority = -1;
    std::string ident;
    pid_t pid = -1;
    std::string text;
};

class SyslogCapture {
public:
    explicit SyslogCapture(std::string path = "/dev/log");
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    std::vector<std::string> drain();
    std::vector<SyslogMessage> messages();

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace corvane::test
