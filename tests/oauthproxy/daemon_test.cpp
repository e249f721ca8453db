// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-oauth-proxy --daemon as a program: ready when its parent exits 0
// (listening, pid file written), the reason on standard error when it
// cannot start, SIGHUP reads the configuration again, SIGTERM ends it and
// removes its pid file.
#include "OAuthProxyConfig.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace corvane;

namespace {

// Absolute path of the built proxy program, taken from the build directory the build system passes
// in as CORVANE_BINARY_DIR.
const QString kProxy = QStringLiteral(CORVANE_BINARY_DIR "/src/oauthproxy/corvane-oauth-proxy");

// Listening with no port given lets the kernel choose a free one; the probe closes when it goes
// out of scope, so the port is free again for the daemon to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// Only the listen port differs between calls, so writing a second text with another port and
// sending SIGHUP moves the listener.
std::string configText(quint16 port)
{
    OAuthProxyAccount a;
    a.id = "0123456789abcdef";
    a.listenPort = port;
    a.protocol = "imap";
    a.server = "localhost";
    a.serverPort = 993;
    a.user = "joe@contoso.example";
    a.tokenEndpoint = "https://localhost/token";
    a.clientId = "client";
    a.scope = "scope";
    return oauthProxyConfigText({a});
}

// The result of the launching process: its exit code (-1 when it did not exit normally) and
// everything it wrote to standard error.
struct DaemonStart {
    int exitCode;
    QByteArray standardError;
};

class DaemonTest : public ::testing::Test {
protected:
    // Truncate matters when a shorter configuration replaces a longer one; a failed ASSERT here
    // leaves only this helper, not the test.
    void writeConfig(const std::string &text)
    {
        QFile file(dir.filePath("proxy.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size()));
    }

    // Waits up to 20 s for the launching process to exit; with --daemon that exit is the readiness
    // signal, so the daemon must already listen and have written its pid file when this returns.
    DaemonStart startDaemon()
    {
        QProcess process;
        process.start(kProxy,
            {"--daemon", "--config", dir.filePath("proxy.conf"), "--state-dir", dir.path(), "--pid-file", pidFile()});
        process.waitForFinished(20000);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardError()};
    }

    QString pidFile() const { return dir.filePath("proxy.pid"); }

    // Gives 0 when the pid file is missing or its text is not a number, which the later ASSERT_GT
    // catches.
    pid_t daemonPid() const
    {
        QFile file(pidFile());
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
    }

    // Checks up to 200 times with a 25 ms sleep after each failed check, so it gives up after
    // about 200 × 25 = 5000 ms.
    static bool waitFor(const std::function<bool()> &done)
    {
        for (int i = 0; i < 200; ++i, QThread::msleep(25))
            if (done())
                return true;
        return false;
    }

    // Holds the configuration, the pid file and the state directory; it is removed with everything
    // in it when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(DaemonTest, ReadyAfterParentExitsThenReloadsAndStops)
{
    const quint16 first = freePort();
    writeConfig(configText(first));
    const DaemonStart run = startDaemon();
    ASSERT_EQ(run.exitCode, 0) << run.standardError.constData();
    const pid_t pid = daemonPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(listening(first));
    // The pid file must have mode 0644 (07777 masks away the file type bits), and the daemon's
    // working directory, read from /proc, must be the root directory.
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(pidFile()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)) == QStringLiteral("/"));

    // The reload test: the configuration now names a new port; after SIGHUP the new port must
    // listen and the old one must be closed.
    const quint16 second = freePort();
    writeConfig(configText(second));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_TRUE(waitFor([&] { return listening(second); }));
    EXPECT_FALSE(listening(first));

    // After SIGTERM the pid file must disappear; kill with signal 0 only checks that the process
    // exists, so a nonzero result means it has ended.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(pidFile()); }));
    EXPECT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; }));
}

TEST_F(DaemonTest, CannotStartSaysWhyAndExitsNonZero)
{
    // Keeping this server listening takes the port away, so the daemon's bind must fail and the
    // parent must report it.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    writeConfig(configText(taken.serverPort()));
    DaemonStart run = startDaemon();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.startsWith(
        "corvane-oauth-proxy: cannot listen on 127.0.0.1 port " + QByteArray::number(taken.serverPort())))
        << run.standardError.constData();
    // A daemon that could not start must leave no pid file behind.
    EXPECT_FALSE(QFile::exists(pidFile()));

    writeConfig("account 0123456789abcdef\n");
    run = startDaemon();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.standardError.contains("proxy.conf: line 1: the first line is not"))
        << run.standardError.constData();
}

} // namespace
