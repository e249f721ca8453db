// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include "Alerts.h"
#include "ConsoleLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The messages of the line protocol: a later start sends kRaise, and the running copy answers
// kRaised; the newline ends each message for the reader.
const char kRaise[] = "raise\n";
const char kRaised[] = "raised\n";

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why `folder` is no place for this user's lock, in words that follow "The
// folder X"; empty when it is a folder of this user's alone. A missing
// folder is created, mode 0700; an existing one is looked at, not followed.
QString privateFolderProblem(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is no error here; it is checked below like a new one. The umask can only
    // clear bits, so a new folder is at most 0700.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QCoreApplication::translate("SingleInstance", "cannot be created (%1)").arg(errnoText(errno));
    struct stat st { };
    // lstat looks at a link itself, so a link to a private folder is still caught below.
    if (::lstat(path.constData(), &st) != 0)
        return QCoreApplication::translate("SingleInstance", "cannot be examined (%1)").arg(errnoText(errno));
    if (S_ISLNK(st.st_mode))
        return QCoreApplication::translate("SingleInstance", "is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QCoreApplication::translate("SingleInstance", "is not a folder");
    if (st.st_uid != ::geteuid()) {
        const passwd *pw = ::getpwuid(st.st_uid);
        const QString owner = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(st.st_uid);
        return QCoreApplication::translate("SingleInstance", "belongs to another user (%1)").arg(owner);
    }
    // Any group or other bit refuses the folder; a folder of mode 0755 is reported as mode 0755,
    // four octal digits.
    if ((st.st_mode & 077) != 0)
        return QCoreApplication::translate("SingleInstance", "can be opened by other users (mode %1)")
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

} // namespace

SingleInstance::SingleInstance(const QString &f, QObject *parent)
    : QObject(parent)
    , folder(f)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the fallback for user 1000 ends in corvane-gateway-1000; claim()
    // creates it through privateFolderProblem.
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/corvane-gateway-%1").arg(::geteuid());
    return runtime;
}

QString SingleInstance::lockPath() const
{
    return folder + QStringLiteral("/corvane-gateway.lock");
}

QString SingleInstance::socketPath() const
{
    return folder + QStringLiteral("/corvane-gateway.socket");
}

bool SingleInstance::refuse(const QString &why)
{
    // Storing the reason is what makes refused() true; dropping the lock object leaves nothing
    // held.
    refusal = why;
    lock.reset();
    consoleLog(QStringLiteral("Corvane Gateway Cannot Start: %1").arg(why));
    alerts::critical(tr("Corvane Gateway Cannot Start"), why, tr("OK"));
    return false;
}

bool SingleInstance::claim()
{
    // A second claim() starts without the earlier refusal.
    refusal.clear();
    const QString folderProblem = privateFolderProblem(folder);
    if (!folderProblem.isEmpty())
        return refuse(tr("Corvane Gateway keeps the lock that allows each user one window in the "
                         "folder %1, but that folder %2, so it could be used to stop or impersonate "
                         "your window. Remove it (sudo rm -r \u201C%1\u201D) or log in to a desktop "
                         "session, which gives you a private runtime folder, then start Corvane "
                         "Gateway again.")
                          .arg(folder, folderProblem));

    lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a copy that crashed is stale (its process is gone)
    // and is taken over.
    if (lock->tryLock(0)) {
        server = new QLocalServer(this);
        // The socket accepts connections from this user only.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // While this process holds the lock, no running copy listens here, so a socket file still
        // present is a crashed copy's; removing it lets listen() bind.
        QLocalServer::removeServer(socketPath());
        server->listen(socketPath());
        connect(server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->readAll().contains("raise")) {
                        emit raiseRequested();
                        socket->write(kRaised);
                        socket->flush();
                    }
                });
                // Each connection's socket is deleted once the other side hangs up.
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return true;
    }
    // LockFailedError means another copy holds the lock; any other error means the lock cannot be
    // taken at all.
    if (lock->error() != QLockFile::LockFailedError)
        return refuse(
            tr("Corvane Gateway cannot take its lock %1 (%2). Make sure that you may "
               "write the folder %3, then start Corvane Gateway again.")
                .arg(lockPath(),
                    lock->error() == QLockFile::PermissionError ? tr("permission denied") : tr("unknown error"),
                    folder));

    // Another copy holds the lock: it raises its window and says so.
    qint64 pid = 0;
    QString host, program;
    // known is false when the lock file's contents cannot be read; the message then names the lock
    // path instead of a process.
    const bool known = lock->getLockInfo(&pid, &host, &program);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    bool answered = false;
    if (socket.waitForConnected(kAnswerMs)) {
        socket.write(kRaise);
        socket.waitForBytesWritten(kAnswerMs);
        QByteArray reply;
        // Reads until a newline arrives; each wait gives up after kAnswerMs without new data.
        while (!reply.contains('\n') && socket.waitForReadyRead(kAnswerMs))
            reply += socket.readAll();
        answered = reply.startsWith(kRaised);
        socket.disconnectFromServer();
    }
    if (answered) {
        // Nothing is held, since tryLock failed; refusal stays empty, so refused() is false and
        // the caller just ends.
        lock.reset();
        return false;
    }
    return refuse(tr("Corvane Gateway is already running for you%1, but its window does not answer. "
                     "Wait a moment and start it again; if it still does not answer, end that copy "
                     "(%2) first.")
                      .arg(known ? tr(" (process %1)").arg(pid) : QString(),
                          known ? QStringLiteral("kill %1").arg(pid) : tr("the lock is %1").arg(lockPath())));
}
