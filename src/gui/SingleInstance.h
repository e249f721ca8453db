// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// One running copy of the application per user. The first start holds a
// lock file in the user's runtime folder and listens on a local socket
// beside it; a later start finds the lock taken, asks the first one to
// raise its window, waits for its answer, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How long a later start waits for the first one to answer.
    static constexpr int kAnswerMs = 3000;

    // `folder` is where the lock and the socket live (the user's runtime
    // folder by default). It must be a folder of this user's alone (owner,
    // mode 0700, no link); it is created so when missing.
    explicit SingleInstance(const QString &folder = defaultFolder(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the one that runs. False when another
    // already does and has raised its window, or when this start cannot
    // run: the folder is not private, the lock cannot be taken, or the
    // first copy does not answer. Then refused() is true, and an alert
    // "Corvane Gateway Cannot Start" (and a console line) has said why.
    bool claim();

    bool refused() const { return !refusal.isEmpty(); }
    // Why claim() refused, as the alert says it; empty otherwise.
    const QString &problem() const { return refusal; }

    // The user's runtime folder (XDG_RUNTIME_DIR, checked by Qt), or where
    // there is none, corvane-gateway-<uid> in the temporary folder.
    static QString defaultFolder();

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    QString lockPath() const;
    QString socketPath() const;
    bool refuse(const QString &why);

    QString folder;
    QString refusal;
    std::unique_ptr<QLockFile> lock;
    QLocalServer *server = nullptr;
};
