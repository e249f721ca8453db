#include "SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
const char kRaise[] = "raise\n";
constexpr int kTalkMs = 2000;
} // namespace

SingleInstance::SingleInstance(const QString &f, QObject *parent)
    : QObject(parent)
    , folder(f)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath() + QStringLiteral("/corvane-gateway-%1").arg(::getuid());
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

bool SingleInstance::claim()
{
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    lock = std::make_unique<QLockFile>(lockPath());
    // A lock left by a copy that crashed is stale (its process is gone)
    // and is taken over.
    if (!lock->tryLock(0)) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(kTalkMs)) {
            socket.write(kRaise);
            socket.waitForBytesWritten(kTalkMs);
            socket.disconnectFromServer();
        }
        lock.reset();
        return false;
    }
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath());
    server->listen(socketPath());
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains("raise"))
                    emit raiseRequested();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}
