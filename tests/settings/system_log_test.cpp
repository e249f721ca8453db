// SPDX-License-Identifier: GPL-3.0-or-later
// The diagnostic line meant for the system log reaches the syslog socket,
// under the program's name and process id, and nothing of it the terminal.
// In the sandbox, whose private /dev lets the test own /dev/log.
#include "ConsoleLog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TEST(SystemLog, GoesToTheSystemLogNotTheTerminal)
{
    if (!corvane::test::inSandbox())
        GTEST_SKIP() << "runs only inside tests/sandbox/sandbox (it binds /dev/log)";
    int argc = 1;
    char name[] = "CorvaneGateway";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("CorvaneGateway"));

    unlink("/dev/log");
    const int socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // Standard error into a file for the call.
    std::fflush(stderr);
    const int savedErr = dup(STDERR_FILENO);
    char errPath[] = "/tmp/system-log-stderr-XXXXXX";
    const int errFd = mkstemp(errPath);
    ASSERT_GE(errFd, 0);
    dup2(errFd, STDERR_FILENO);
    systemLog(QStringLiteral("Can you believe it worked???"));
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);

    char buffer[1024] = {};
    const ssize_t n = recv(socketFd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
    close(socketFd);
    unlink("/dev/log");
    ASSERT_GT(n, 0);
    const std::string line(buffer, size_t(n));
    // <14>: facility user, priority informational.
    EXPECT_EQ(line.rfind("<14>", 0), 0u) << line;
    EXPECT_NE(
        line.find("CorvaneGateway[" + std::to_string(getpid()) + "]: Can you believe it worked???"), std::string::npos)
        << line;
    EXPECT_EQ(lseek(errFd, 0, SEEK_END), 0) << "nothing on standard error";
    close(errFd);
    unlink(errPath);
}
