// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class PolkitAuthority;

inline constexpr char kBLAuthenticatedNotification[] = "BLAuthenticatedNotification";
inline constexpr char kBLDeauthenticatedNotification[] = "BLDeauthenticatedNotification";

// Administrator rights for commands, running a command as root, and finding
// a running program by name. One shared instance per process.
class BLAuthentication : public QObject {
    Q_OBJECT
public:
    static BLAuthentication *sharedInstance();

    BLAuthentication();
    ~BLAuthentication() override;

    // True when the right is already held for every command (no dialog).
    bool isAuthenticated(const QStringList &commands);
    // Asks for the right, showing the authentication dialog if needed.
    bool fetchPassword(const QStringList &commands);
    // isAuthenticated, else fetchPassword; then the answer of isAuthenticated.
    bool authenticate(const QStringList &commands);
    void deauthenticate();
    // Runs path as root with at most the first 19 arguments; waits for it
    // and answers true only when it ran with root rights and exited 0.
    // With exitStatus, that is set to the command's exit status, or -1 when
    // it did not run (right refused, launch failed).
    bool executeCommand(const QString &path, const QStringList &args = {}, int *exitStatus = nullptr);
    // Why the last executeCommand did not run its command, or Success when
    // it ran (whatever its exit status): Denied, Canceled,
    // InteractionNotAllowed (no agent to show the dialog) or another
    // failure of polkit or pkexec.
    int lastRefusal() const { return lastStatus; }
    // Process id of a running program, or 0; read from /proc, starting no
    // process. For the gateway's daemon ("fetchmail") that is root's daemon
    // alone (corvane::rootDaemonPid: root's pid file names it, it runs
    // /usr/bin/fetchmail as root); a process of another user never counts.
    // For any other name, the first process (lowest id) whose program is
    // named exactly `name`, except that the one an earlier call found stays
    // the answer while it runs.
    int getPID(const QString &name);

signals:
    // Posted with kBLAuthenticatedNotification / kBLDeauthenticatedNotification.
    void notificationPosted(const QString &name);

private:
    std::unique_ptr<PolkitAuthority> authorizationRef;
    QHash<QString, int> lastFound;
    int lastStatus = 0;
};
