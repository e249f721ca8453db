/*
 * Gains the administrator right through one PolkitAuthority held by a shared instance, runs
 * commands as root with it, and finds a program's process id in a ps listing. isAuthenticated
 * creates the authority on first use, and fetchPassword needs it to exist. authenticate checks the
 * right quietly, asks for it interactively when missing, then checks again. executeCommand
 * authenticates, runs the tool and leaves lastStatus for callers to inspect. killProcess joins
 * getPID to a privileged /bin/kill.
 */
#include "BLAuthentication.h"

#include "platform/ConsoleLog.h"
#include "platform/PolkitAuthority.h"
#include "platform/ProgramPaths.h"
#include "platform/SystemBeep.h"

#include <QByteArray>

#include <cstdio>

namespace {

// At most this many arguments reach a command run as root.
constexpr qsizetype kMaxArgs = 19;
// The process listing; %1 is the program name, between double quotes.
constexpr char kProcessQuery[] = "/bin/ps -axwwopid,command | grep \"%1\"";
// Bytes read from the ps pipe per call. A shorter read ends the reading.
constexpr size_t kReadBlock = 512;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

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
    // Drops the authority and, if there was one, posts the deauthenticated notification.
    deauthenticate();
}

bool BLAuthentication::isAuthenticated(const QStringList &commands)
{
    // Created here whether or not the list is empty, so fetchPassword can run after this call.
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
    // The interactive request. A failure is kept in lastStatus for lastRefusal; a success is
    // announced.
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
    // Checked again after asking, so the result reflects the right as it now stands.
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
    // Preset, so an authentication that fails without a recorded status reads as refused.
    lastStatus = PolkitAuthority::Denied;
    if (!authenticate(QStringList{path}))
        return false;
    int exitStatus = -1;
    // Only the first kMaxArgs arguments are passed; the path goes through
    // ProgramPaths::platformPath.
    const PolkitAuthority::Status status = authorizationRef->executeWithPrivileges(
        ProgramPaths::platformPath(path), args.mid(0, kMaxArgs), &exitStatus);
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
    // The exit status is passed out only for failures other than a refusal or cancellation; those
    // leave -1.
    if (ranExitStatus)
        *ranExitStatus = exitStatus;
    SystemBeep::beep();
    // Reports the tool's exit status if it ran, otherwise the authority's status code.
    consoleLog(QStringLiteral("Error %1 in AuthorizationExecuteWithPrivileges")
                   .arg(exitStatus >= 0 ? exitStatus : int(status)));
    return false;
}

// Returns 0 when the pipe cannot be opened or no line matches.
int BLAuthentication::getPID(const QString &name)
{
    const QString query = QString::fromLatin1(kProcessQuery).arg(name);
    FILE *pipe = popen(query.toLocal8Bit().constData(), "r");
    if (!pipe) {
        consoleLog(QStringLiteral("Error opening pipe: %1").arg(name));
        SystemBeep::beep();
        return 0;
    }
    QByteArray output;
    char buffer[kReadBlock];
    size_t got = 0;
    do {
        got = fread(buffer, 1, sizeof buffer, pipe);
        output.append(buffer, qsizetype(got));
    } while (got == sizeof buffer);
    pclose(pipe);

    // The query's own processes mention the name too; they are never it.
    const QByteArray target = name.toLatin1();
    const QByteArray ownShell = "sh -c " + query.toLatin1();
    const QByteArray ownGrep = "grep " + target;

    // Each line: blanks, the process id, blanks, the command line. The
    // program is the command's first word without its folder.
    for (const QByteArray &line : output.split('\n')) {
        qsizetype i = 0;
        const qsizetype n = line.size();
        while (i < n && isBlank(line[i]))
            ++i;
        qsizetype pidStart = i;
        while (i < n && line[i] >= '0' && line[i] <= '9')
            ++i;
        // Skips lines with no id, an id of over 9 digits, or no blank after it, such as the ps
        // header line.
        if (i == pidStart || i - pidStart > 9 || i == n || !isBlank(line[i]))
            continue;
        const int pid = line.mid(pidStart, i - pidStart).toInt();
        while (i < n && isBlank(line[i]))
            ++i;
        const QByteArray command = line.mid(i);
        qsizetype end = 0;
        while (end < command.size() && !isBlank(command[end]))
            ++end;
        const QByteArray program = command.left(end);
        // Compares the command's base name. Example: "/usr/bin/fetchmail -d 300" gives
        // "fetchmail". The first match in the listing wins.
        const QByteArray base = program.mid(program.lastIndexOf('/') + 1);
        if (pid <= 0 || base != target || command == ownShell || command == ownGrep)
            continue;
        return pid;
    }
    return 0;
}

bool BLAuthentication::killProcess(const QString &name)
{
    if (!isAuthenticated(QStringList{name}))
        authenticate(QStringList{name});
    const QString pidText = QString::number(getPID(name));
    // True as soon as an id was found and the kill was issued. The kill's own outcome is not
    // passed back. A missing process gives "0" in the message.
    if (pidText.toInt() > 0) {
        executeCommand(QStringLiteral("/bin/kill"), QStringList{pidText});
        return true;
    }
    SystemBeep::beep();
    consoleLog(QStringLiteral("Error killing process %1, invalid PID.").arg(pidText));
    return false;
}
