// SPDX-License-Identifier: GPL-3.0-or-later
// getPID against real processes. Runs in the sandbox's own PID namespace, so
// the only processes are the ones this test starts (and the listing shows
// them in the order they were started).
#include "BLAuthentication.h"
#include "DaemonIdentity.h"
#include "ProcessWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const QString kBin = QStringLiteral("/run/corvane-query");

class ProcessQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("CORVANE_SANDBOX"))
            GTEST_SKIP() << "needs the test sandbox (tests/sandbox/sandbox): a PID namespace of its own";
        QDir().mkpath(kBin + QStringLiteral("/lib/corvtestd"));
        // Programs named after the daemon, or nearly: copies of sleep.
        for (const char *name : {"corvtestd", "corvtestd-helper", "lib/corvtestd/sleep"}) {
            const QString path = kBin + QLatin1Char('/') + QLatin1String(name);
            if (!QFile::exists(path)) {
                ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), path));
            }
        }
    }

    void TearDown() override
    {
        for (pid_t pid : started) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t start(std::vector<std::string> argv)
    {
        std::vector<char *> cargv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ), 0) << argv[0];
        if (pid > 0) {
            started.push_back(pid);
            // posix_spawn returns once the program is being loaded; its
            // command line is in place a moment later.
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            for (int i = 0; i < 2000; ++i) {
                cmdline.open(QIODevice::ReadOnly);
                const bool ready = cmdline.readAll().startsWith(QByteArray::fromStdString(argv[0]));
                cmdline.close();
                if (ready)
                    break;
                usleep(1000);
            }
        }
        return pid;
    }

    std::string bin(const char *name) { return (kBin + QLatin1Char('/') + QLatin1String(name)).toStdString(); }

    // Starts argv with real user `realUid` and effective user `effectiveUid`
    // (0 stays root), as a set-user-id start or a user's own start leaves it.
    pid_t startAs(uid_t realUid, uid_t effectiveUid, std::vector<std::string> argv)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char *> cargv;
            for (std::string &a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            if (realUid != 0 && (setgroups(0, nullptr) != 0 || setresuid(realUid, effectiveUid, effectiveUid) != 0))
                _exit(126);
            execv(cargv[0], cargv.data());
            _exit(127);
        }
        started.push_back(pid);
        // Running the program once its executable is in place.
        for (int i = 0; i < 2000; ++i) {
            char exe[256] = {};
            if (readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1) > 0 && argv[0] == exe)
                break;
            usleep(1000);
        }
        return pid;
    }

    // rootDaemonPid as `uid` sees it (0: as root), asked in a child process.
    static int daemonPidAs(uid_t uid, const corvane::DaemonIdentity &daemon)
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setresuid(uid, uid, uid) != 0))
                _exit(1);
            const int pid = corvane::rootDaemonPid(daemon);
            _exit(write(pipeFds[1], &pid, sizeof pid) == sizeof pid ? 0 : 1);
        }
        close(pipeFds[1]);
        int pid = -1;
        if (read(pipeFds[0], &pid, sizeof pid) != sizeof pid)
            pid = -1;
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        return pid;
    }

    BLAuthentication auth;
    std::vector<pid_t> started;
};

TEST_F(ProcessQueryTest, NotRunningIsZeroEvenThoughTheQueryItselfMentionsTheName)
{
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), 0);
    // The query's own grep and shell are never the program asked for.
    EXPECT_EQ(auth.getPID(QStringLiteral("grep")), 0);
    EXPECT_EQ(auth.getPID(QStringLiteral("sh")), 0);
}

TEST_F(ProcessQueryTest, FindsTheProgramByExactNamePastEarlierMentions)
{
    // Listed before the daemon: an editor-like process with the name in its
    // arguments, a longer program name, and the name as a folder.
    start({"/bin/sh", "-c", "sleep 300; :", "/etc/corvtestd.conf"});
    start({bin("corvtestd-helper"), "300"});
    start({bin("lib/corvtestd/sleep"), "300"});
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), 0) << "only mentions are running";

    const pid_t daemon = start({bin("corvtestd"), "300"});
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), daemon);

    const pid_t second = start({bin("corvtestd"), "301"});
    ASSERT_GT(second, daemon);
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), daemon) << "several match: the first listed";
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd-helper")), started[1]);

    // The one found stays the answer while it runs; once it has ended, the
    // next query finds the other.
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_EQ(waitpid(daemon, nullptr, 0), daemon);
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), second);
    EXPECT_EQ(BLAuthentication().getPID(QStringLiteral("corvtestd")), second) << "a fresh query reads the table";
}

TEST_F(ProcessQueryTest, AnEndedButUnreapedProgramIsNotRunning)
{
    const pid_t daemon = start({bin("corvtestd"), "300"});
    ASSERT_EQ(auth.getPID(QStringLiteral("corvtestd")), daemon);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    // Until waited for it stays in the table as a zombie, without a command line.
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, id_t(daemon), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), 0);
}

volatile sig_atomic_t childrenEnded = 0;

TEST_F(ProcessQueryTest, TheQueryStartsNoProcess)
{
    start({bin("corvtestd"), "300"});
    struct sigaction count {
    }, previous {};
    count.sa_handler = [](int) { childrenEnded = childrenEnded + 1; };
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &count, &previous), 0);
    childrenEnded = 0;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), started[0]);
    const int ended = childrenEnded;
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(ended, 0) << "a child of the query ended";
}

// The status timer's form of the query: the answer comes as a signal, from a
// query that ran on another thread, and follows the program starting and
// ending.
TEST_F(ProcessQueryTest, TheWatchAnswersFromAnotherThread)
{
    int argc = 1;
    char name[] = "auth_process_query_test";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const std::string pidFile = (kBin + QStringLiteral("/watched.pid")).toStdString();
    const std::string program = bin("corvtestd");
    ProcessWatch watch([=](int likely) { return corvane::rootDaemonPid({pidFile.c_str(), program.c_str()}, likely); });
    QSignalSpy answers(&watch, &ProcessWatch::answered);
    const auto ask = [&] {
        answers.clear();
        watch.query();
        watch.query(); // dropped: one query at a time
        EXPECT_TRUE(answers.wait(5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(answers.size(), 1);
        return answers.isEmpty() ? -1 : answers.first().first().toInt();
    };
    QFile::remove(QString::fromStdString(pidFile));
    EXPECT_EQ(ask(), 0);
    const pid_t daemon = start({bin("corvtestd"), "300"});
    FILE *file = std::fopen(pidFile.c_str(), "w");
    ASSERT_TRUE(file);
    std::fprintf(file, "%d\n", daemon);
    std::fclose(file);
    EXPECT_EQ(ask(), daemon);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_EQ(waitpid(daemon, nullptr, 0), daemon);
    started.clear();
    EXPECT_EQ(ask(), 0);
}

// The gateway's daemon is root's process that root's pid file names, running
// the daemon's program as root; everything else that looks like it is not.
// Asked as root (who may read every process's executable) and as a user
// (who may not, and goes by the command line).
TEST_F(ProcessQueryTest, TheDaemonIsRootsProcessThatRootsPidFileNames)
{
    const passwd *user = getpwnam("corvuser");
    ASSERT_TRUE(user) << "the sandbox's test user";
    const uid_t corvuser = user->pw_uid;
    const std::string program = bin("corvtestd");
    const std::string pidFile = (kBin + QStringLiteral("/daemon.pid")).toStdString();
    const std::string pidLink = (kBin + QStringLiteral("/link.pid")).toStdString();
    const corvane::DaemonIdentity daemon {pidFile.c_str(), program.c_str()};
    const auto writePidFile = [&](const std::string &text, uid_t owner = 0) {
        ::unlink(pidFile.c_str());
        FILE *file = std::fopen(pidFile.c_str(), "w");
        ASSERT_TRUE(file);
        std::fputs(text.c_str(), file);
        std::fclose(file);
        ASSERT_EQ(chown(pidFile.c_str(), owner, 0), 0);
        // As root's daemon keeps it: for root's eyes alone.
        ASSERT_EQ(chmod(pidFile.c_str(), 0600), 0);
    };

    // Started while none of them is named: root's daemon, a user's own
    // start of the same program, one with the user's real and root's
    // effective id, root running another program, a daemon started as
    // "corvtestd" through PATH, and one that has ended but is not reaped.
    const pid_t roots = startAs(0, 0, {program, "300"});
    const pid_t users = startAs(corvuser, corvuser, {program, "300"});
    const pid_t setuid = startAs(corvuser, 0, {program, "300"});
    const pid_t other = startAs(0, 0, {bin("corvtestd-helper"), "300"});
    const pid_t zombie = startAs(0, 0, {program, "300"});
    ASSERT_EQ(kill(zombie, SIGKILL), 0);
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0);
    const pid_t ended = startAs(0, 0, {program, "300"});
    ASSERT_EQ(kill(ended, SIGKILL), 0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    struct Case {
        const char *what;
        std::string pidFileText;
        uid_t pidFileOwner;
        int expected;
    };
    const std::vector<Case> cases {
        {"root's daemon", std::to_string(roots) + "\n", 0, roots},
        {"as fetchmail writes it in daemon mode", std::to_string(roots) + " 300\n", 0, roots},
        {"another user's own daemon", std::to_string(users) + "\n", 0, 0},
        {"a user's process with root's effective id", std::to_string(setuid) + "\n", 0, 0},
        {"root's process of another program", std::to_string(other) + "\n", 0, 0},
        {"an ended, unreaped process", std::to_string(zombie) + "\n", 0, 0},
        {"a stale pid file", std::to_string(ended) + "\n", 0, 0},
        {"a pid file that is not root's", std::to_string(roots) + "\n", corvuser, 0},
        {"no number", "fetchmail\n", 0, 0},
        {"a number followed by more", std::to_string(roots) + "x\n", 0, 0},
        {"process 1", "1\n", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writePidFile(c.pidFileText, c.pidFileOwner);
        EXPECT_EQ(daemonPidAs(0, daemon), c.expected);
    }
    ::unlink(pidFile.c_str());
    EXPECT_EQ(daemonPidAs(0, daemon), 0) << "no pid file";
    // A link to a pid file naming the daemon is not followed.
    writePidFile(std::to_string(roots) + "\n");
    ASSERT_EQ(symlink(pidFile.c_str(), pidLink.c_str()), 0);
    EXPECT_EQ(daemonPidAs(0, {pidLink.c_str(), program.c_str()}), 0);
    EXPECT_EQ(daemonPidAs(corvuser, {pidLink.c_str(), program.c_str()}), 0);
    ::unlink(pidLink.c_str());

    // A user may not read root's pid file, only see that it is there: then
    // root's process of the program is the daemon, and nothing else is.
    EXPECT_EQ(daemonPidAs(corvuser, daemon), roots);
    writePidFile(std::to_string(roots) + "\n", corvuser);
    EXPECT_EQ(daemonPidAs(corvuser, daemon), 0) << "a pid file that is not root's";
    writePidFile(std::to_string(roots) + "\n");
    ASSERT_EQ(kill(roots, SIGKILL), 0);
    ASSERT_EQ(waitpid(roots, nullptr, 0), roots);
    EXPECT_EQ(daemonPidAs(corvuser, daemon), 0) << "root's daemon ended; the user's, the set-user-id one, the "
                                                   "other program and the unreaped one run on";
    ::unlink(pidFile.c_str());

    // The program replaced on disk (an upgrade) while the daemon runs.
    const std::string upgraded = (kBin + QStringLiteral("/upgraded")).toStdString();
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(upgraded)));
    const pid_t before = startAs(0, 0, {upgraded, "300"});
    ASSERT_EQ(::unlink(upgraded.c_str()), 0);
    writePidFile(std::to_string(before) + "\n");
    EXPECT_EQ(daemonPidAs(0, {pidFile.c_str(), upgraded.c_str()}), before);
    EXPECT_EQ(daemonPidAs(corvuser, {pidFile.c_str(), upgraded.c_str()}), before);
}

// getPID's answer for the gateway's daemon is root's fetchmail alone: a
// user's real fetchmail daemon, with its own run-control file, is not it.
TEST_F(ProcessQueryTest, GetPidOfTheDaemonIgnoresAUsersFetchmail)
{
    if (access(corvane::kDaemonPath, X_OK) != 0)
        GTEST_SKIP() << corvane::kDaemonPath << " is not installed (scripts/install-deps.sh installs it)";
    const passwd *user = getpwnam("corvuser");
    ASSERT_TRUE(user);
    const std::string home = (kBin + QStringLiteral("/home")).toStdString();
    QDir().mkpath(QString::fromStdString(home));
    ASSERT_EQ(chown(home.c_str(), user->pw_uid, user->pw_gid), 0);
    const std::string rc = "poll 127.0.0.1 proto pop3 user u password p\n";
    const std::string userRc = home + "/.fetchmailrc";
    FILE *file = std::fopen(userRc.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(rc.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(chmod(userRc.c_str(), 0600), 0);
    ASSERT_EQ(chown(userRc.c_str(), user->pw_uid, user->pw_gid), 0);
    const std::string userDaemon = "setpriv --reuid=corvuser --regid=corvuser --init-groups env HOME=" + home
        + " /usr/bin/fetchmail -d 300 </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(userDaemon.c_str()), 0);
    int usersPid = 0;
    for (int i = 0; i < 100 && usersPid == 0; ++i) {
        QFile pid(QString::fromStdString(home + "/.fetchmail.pid"));
        if (pid.open(QIODevice::ReadOnly))
            usersPid = pid.readLine().trimmed().toInt();
        if (usersPid == 0)
            usleep(50000);
    }
    ASSERT_GT(usersPid, 0) << "the user's daemon did not start";
    started.push_back(usersPid);
    EXPECT_EQ(auth.getPID(QStringLiteral("fetchmail")), 0);

    // Root's daemon, with root's pid file.
    const std::string rootRc = (kBin + QStringLiteral("/rootrc")).toStdString();
    file = std::fopen(rootRc.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(rc.c_str(), file);
    std::fclose(file);
    ASSERT_EQ(chmod(rootRc.c_str(), 0600), 0);
    ASSERT_EQ(
        std::system(("HOME=/root /usr/bin/fetchmail -d 300 -f " + rootRc + " </dev/null >/dev/null 2>&1").c_str()), 0);
    int rootsPid = 0;
    for (int i = 0; i < 100 && rootsPid == 0; ++i) {
        rootsPid = corvane::pidFromRootsPidFile(corvane::kDaemonPidFile);
        if (rootsPid == 0)
            usleep(50000);
    }
    ASSERT_GT(rootsPid, 0) << "root's daemon did not start";
    started.push_back(rootsPid);
    EXPECT_EQ(auth.getPID(QStringLiteral("fetchmail")), rootsPid);
    EXPECT_EQ(daemonPidAs(user->pw_uid, corvane::kGatewayDaemon), rootsPid) << "as the user sees it";
    std::system("HOME=/root /usr/bin/fetchmail --quit >/dev/null 2>&1");
    EXPECT_EQ(kill(usersPid, 0), 0) << "the user's daemon runs on";
}

} // namespace
