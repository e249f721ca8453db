#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running copy of the application per user. The first start holds a
// lock file in the user's runtime folder and listens on a local socket
// beside it; a later start finds the lock taken, asks the first one to
// raise its window, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` is where the lock and the socket live (the user's runtime
    // folder by default).
    explicit SingleInstance(const QString &folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one that runs; false when another
    // already does (it has then been asked to raise its window).
    bool claim();

    static QString defaultFolder();

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    QString lockPath() const;
    QString socketPath() const;

    QString folder;
    std::unique_ptr<QLockFile> lock;
    QLocalServer *server = nullptr;
};
