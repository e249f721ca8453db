// getPID against real processes. Runs in the sandbox's own PID namespace, so
// the only processes are the ones this test starts (and the listing shows
// them in the order they were started).
#include "BLAuthentication.h"
#include "ProcessWatch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <csignal>
#include <cstdlib>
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
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(daemon), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(auth.getPID(QStringLiteral("corvtestd")), 0);
}

volatile sig_atomic_t childrenEnded = 0;

TEST_F(ProcessQueryTest, TheQueryStartsNoProcess)
{
    start({bin("corvtestd"), "300"});
    struct sigaction count{}, previous{};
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
    ProcessWatch watch("corvtestd");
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
    EXPECT_EQ(ask(), 0);
    const pid_t daemon = start({bin("corvtestd"), "300"});
    EXPECT_EQ(ask(), daemon);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_EQ(waitpid(daemon, nullptr, 0), daemon);
    started.clear();
    EXPECT_EQ(ask(), 0);
}

} // namespace
