// SPDX-License-Identifier: GPL-3.0-or-later
#include "BLAuthentication.h"

#include "DaemonIdentity.h"

#include "ConsoleLog.h"
#include "PolkitAuthority.h"
#include "ProcessTable.h"
#include "ProgramPaths.h"
#include "SystemBeep.h"

namespace {

// At most this many arguments reach a command run as root.
constexpr qsizetype kMaxArgs = 19;

} // namespace

BLAuthentication *BLAuthentication::sharedInstance()
{
    // Created on first use and never released.
    static BLAuthentication *const sharedTask = new BLAuthentication;
    return sharedTask;
}

BLAuthentication::BLAuthentication() = default;

BLAuthentication::~BLAuthentication()
{
    deauthenticate();
}

bool BLAuthentication::isAuthenticated(const QStringList &commands)
{
    if (!authorizationRef)
        authorizationRef = std::make_unique<PolkitAuthority>();
    if (commands.isEmpty())
        return false;
    // One right per command; every command asks for the same administrator
    // right, so the whole list holds when that right does.
    return authorizationRef->copyRights(QString::fromLatin1(PolkitAuthority::kAdminRight), false)
        == PolkitAuthority::Success;
}

bool BLAuthentication::fetchPassword(const QStringList &commands)
{
    if (commands.isEmpty() || !authorizationRef)
        return false;
    const PolkitAuthority::Status status =
        authorizationRef->copyRights(QString::fromLatin1(PolkitAuthority::kAdminRight), true);
    if (status != PolkitAuthority::Success) {
        lastStatus = status;
        return false;
    }
    emit notificationPosted(QString::fromLatin1(kBLAuthenticatedNotification));
    return true;
}

bool BLAuthentication::authenticate(const QStringList &commands)
{
    if (!isAuthenticated(commands))
        fetchPassword(commands);
    return isAuthenticated(commands);
}

void BLAuthentication::deauthenticate()
{
    if (!authorizationRef)
        return;
    authorizationRef.reset();
    emit notificationPosted(QString::fromLatin1(kBLDeauthenticatedNotification));
}

bool BLAuthentication::executeCommand(const QString &path, const QStringList &args, int *ranExitStatus)
{
    if (ranExitStatus)
        *ranExitStatus = -1;
    lastStatus = PolkitAuthority::Denied;
    if (!authenticate(QStringList {path}))
        return false;
    int exitStatus = -1;
    const PolkitAuthority::Status status =
        authorizationRef->executeWithPrivileges(path, args.mid(0, kMaxArgs), &exitStatus);
    // A command that ran and failed was not refused.
    lastStatus = status == PolkitAuthority::ToolExecuteFailure && exitStatus >= 0 ? PolkitAuthority::Success : status;
    if (status == PolkitAuthority::Success) {
        if (ranExitStatus)
            *ranExitStatus = 0;
        return true;
    }
    // A right refused at the last moment (dialog dismissed) stays silent.
    if (status == PolkitAuthority::Denied || status == PolkitAuthority::Canceled)
        return false;
    if (ranExitStatus)
        *ranExitStatus = exitStatus;
    SystemBeep::beep();
    consoleLog(QStringLiteral("Error %1 in AuthorizationExecuteWithPrivileges")
                   .arg(exitStatus >= 0 ? exitStatus : int(status)));
    return false;
}

int BLAuthentication::getPID(const QString &name)
{
    // The gateway's daemon is root's: the process its pid file names. A
    // fetchmail of another user's is not it, nor is any process merely
    // called so.
    // The status timer asks every few seconds; while the daemon it found
    // last runs, one look at that process answers without reading the table.
    int &last = lastFound[name];
    if (name == QLatin1String(corvane::kDaemonName))
        last = corvane::rootDaemonPid(corvane::kGatewayDaemon, last);
    else
        last = ProcessTable::firstPidOf(name.toLocal8Bit(), last);
    return last;
}
