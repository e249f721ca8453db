// SPDX-License-Identifier: GPL-3.0-or-later
// corvane-oauth-proxy: lets the daemon collect mail from servers that want
// an OAuth2 access token.  See docs/oauth-proxy.md.
//
//   corvane-oauth-proxy --daemon | --foreground [--config PATH] [--state-dir DIR] [--pid-file PATH]
//
// --daemon binds every listener first, then detaches; its parent exits 0
// once the proxy is ready, or non-zero with the reason on standard error.
#include "OAuthProxy.h"
#include "ProxyFiles.h"
#include "ProxyLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::oauthproxy;

namespace {

// The ends of one socket pair: the signal handler writes to [1], and the event loop reads from [0]
// through a QSocketNotifier, outside signal context.
int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    // write() is async-signal-safe but may change errno, which the interrupted code may be about
    // to read.
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void usage(FILE *to)
{
    fprintf(
        to, "usage: corvane-oauth-proxy --daemon | --foreground [--config PATH] [--state-dir DIR] [--pid-file PATH]\n");
}

// Tells the parent of --daemon how the start went: "ready", or the reason.
void report(int fd, const QByteArray &text)
{
    if (fd < 0)
        return;
    for (qsizetype done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n <= 0 && errno != EINTR)
            break;
        done += n > 0 ? n : 0;
    }
    ::close(fd);
}

int runProxy(int argc, char **argv, const ProxyPaths &paths, bool foreground, int readyFd)
{
    QCoreApplication app(argc, argv);
    openProxyLog(foreground);

    // SOCK_CLOEXEC keeps the pair out of any program the process starts.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        report(readyFd, "cannot make the signal pipe");
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    OAuthProxy proxy(paths);
    proxy.setRequiredPeerUid(long(::geteuid()));
    QString problem;
    // A failed first load ends the start: the reason goes to the log and to the waiting parent,
    // which exits non-zero.
    if (!proxy.load(&problem)) {
        logProxy(LOG_ERR, QStringLiteral("cannot start: ") + problem);
        report(readyFd, problem.toUtf8());
        return 1;
    }
    // The exact text is kept so that, at exit, the pid file is removed only if it still holds this
    // process's id.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (!paths.pidFile.isEmpty() && !writeFileAtomically(paths.pidFile, pid, 0644, &problem)) {
        logProxy(LOG_ERR, QStringLiteral("cannot start: ") + problem);
        report(readyFd, problem.toUtf8());
        return 1;
    }

    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char number = 0;
        if (::read(g_signalPipe[0], &number, 1) != 1)
            return;
        // SIGHUP reloads the configuration, and the proxy keeps running even when that reports
        // problems; SIGTERM and SIGINT end the event loop.
        if (number == SIGHUP) {
            QString why;
            if (proxy.load(&why))
                logProxy(LOG_INFO, QStringLiteral("configuration read again: %1 accounts").arg(proxy.accountCount()));
            else
                logProxy(LOG_ERR, QStringLiteral("configuration read again with problems: ") + why);
        } else {
            app.quit();
        }
    });
    logProxy(LOG_INFO, QStringLiteral("started: %1 accounts").arg(proxy.accountCount()));
    // "ready" is sent only after the configuration has loaded and the pid file is written.
    report(readyFd, "ready");
    const int status = app.exec();

    QFile pidFile(paths.pidFile);
    // If another instance has since written its own pid there, the file is left in place.
    if (!paths.pidFile.isEmpty() && pidFile.open(QIODevice::ReadOnly) && pidFile.readAll() == pid)
        QFile::remove(paths.pidFile);
    logProxy(LOG_INFO, QStringLiteral("stopped"));
    return status;
}

// The parent waits for the detached proxy's word.
int daemonize(int argc, char **argv, const ProxyPaths &paths)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        perror("corvane-oauth-proxy: pipe");
        return 1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        perror("corvane-oauth-proxy: fork");
        return 1;
    }
    // The parent closes its write end, so its read returns 0 once the proxy has reported (report
    // closes the fd) or has died. An empty word means no report came.
    if (child > 0) {
        ::close(ready[1]);
        QByteArray word;
        char buffer[512];
        for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            word.append(buffer, n);
        }
        ::waitpid(child, nullptr, 0);
        if (word == "ready")
            return 0;
        fprintf(stderr, "corvane-oauth-proxy: %s\n",
            word.isEmpty() ? "the proxy ended before it was ready" : word.constData());
        return 1;
    }
    ::close(ready[0]);
    ::setsid();
    const pid_t proxy = ::fork();
    if (proxy != 0)
        ::_exit(proxy < 0 ? 1 : 0);
    // "/" keeps the proxy from holding the starting folder's file system busy.
    if (::chdir("/") != 0)
        ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // If /dev/null itself landed on 0, 1 or 2, it is now a standard descriptor and must stay
        // open.
        if (null > STDERR_FILENO)
            ::close(null);
    }
    return runProxy(argc, argv, paths, false, ready[1]);
}

} // namespace

int main(int argc, char **argv)
{
    ::umask(077);
    ProxyPaths paths {QString::fromLatin1(kOAuthProxyConfigPath), QString::fromLatin1(kOAuthStateFolder), {}};
    bool daemon = false, foreground = false, pidFileGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // An option whose value is missing fails to match and ends with the usage text and status
        // 2.
        const bool hasValue = i + 1 < argc;
        if (!strcmp(arg, "--daemon")) {
            daemon = true;
        } else if (!strcmp(arg, "--foreground")) {
            foreground = true;
        } else if (!strcmp(arg, "--config") && hasValue) {
            paths.configPath = QFile::decodeName(argv[++i]);
        } else if (!strcmp(arg, "--state-dir") && hasValue) {
            paths.stateFolder = QFile::decodeName(argv[++i]);
        } else if (!strcmp(arg, "--pid-file") && hasValue) {
            paths.pidFile = QFile::decodeName(argv[++i]);
            pidFileGiven = true;
        } else if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    // Exactly one of --daemon and --foreground must be given; neither or both is a usage error.
    if (daemon == foreground) {
        usage(stderr);
        return 2;
    }
    if (daemon) {
        // Only --daemon gets a default pid file; the foreground writes one only when asked.
        if (!pidFileGiven)
            paths.pidFile = QString::fromLatin1(kOAuthProxyPidFile);
        return daemonize(argc, argv, paths);
    }
    return runProxy(argc, argv, paths, true, -1);
}
