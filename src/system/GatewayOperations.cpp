// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayOperations.h"
#include "AppliedStamp.h"
#include "ApplyRules.h"
#include "SettingsKeys.h"

#include "BLAuthentication.h"
#include "HelperContract.h"
#include "PolkitAuthority.h"
#include "RunControlGenerator.h"
#include "StartupScriptGenerator.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

// ---------------------------------------------------------------------------
// Installation

bool helperInstalled(const QString &helperPath)
{
    // lstat, not stat, so a symbolic link is judged as itself and fails S_ISREG. The 07777 mask
    // keeps the set-id and sticky bits, so 0755 or 04775 fails as surely as a missing file.
    struct stat st { };
    return ::lstat(QFile::encodeName(helperPath).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0
        && (st.st_mode & 07777) == 04755;
}

bool helperInstalled(const HelperLocation &where, QString *problem)
{
    // problem must not be null: it is written without a check. Existence is tested only after the
    // stricter test failed, to tell a wrong owner or mode apart from a missing helper.
    if (!helperInstalled(where.helperPath)) {
        *problem = QFileInfo::exists(where.helperPath)
            ? QStringLiteral("The helper at %1 is not installed as it must be (a file owned by root:root "
                             "with mode 4755).")
                  .arg(where.helperPath)
            : QStringLiteral("The helper is not installed at %1.").arg(where.helperPath);
        return false;
    }
    // Only the script's presence as a regular file is tested, under the fixed name, not its owner
    // or mode.
    const QString script = where.startupItemFolder + QStringLiteral("/CorvaneGateway");
    if (!QFileInfo(script).isFile()) {
        *problem = QStringLiteral("The startup script %1 is not installed.").arg(script);
        return false;
    }
    return true;
}

bool InstallerRun::refused() const
{
    // A refusal counts only while exitStatus is still negative; once the installer ran, its own
    // exit status decides.
    return exitStatus < 0 && (refusal == PolkitAuthority::Denied || refusal == PolkitAuthority::Canceled);
}

bool InstallerRun::noDialog() const
{
    return exitStatus < 0 && refusal == PolkitAuthority::InteractionNotAllowed;
}

InstallerRun runInstaller(const QString &bundle, InstallerPrompt prompt)
{
    InstallerRun run;
    const QString installer = bundle + QStringLiteral("/Contents/Resources/corvaneinstall");
    run.found = QFileInfo(installer).isExecutable();
    if (!run.found)
        return run;
    // With effective uid 0 nobody is asked, and refusal stays 0.
    if (::geteuid() == 0) {
        run.exitStatus = PolkitAuthority::runProgram(QStringList {installer}, -1, false);
    } else if (prompt == InstallerPrompt::Desktop) {
        BLAuthentication *authentication = BLAuthentication::sharedInstance();
        authentication->executeCommand(installer, {}, &run.exitStatus);
        run.refusal = authentication->lastRefusal();
    } else {
        // pkexec itself, not a check first: without a desktop agent it asks
        // for the password on the terminal.
        run.refusal = PolkitAuthority().executeWithPrivileges(installer, {}, &run.exitStatus);
        // Only Denied and Canceled are kept; every other status becomes Success, so noDialog()
        // never holds after a terminal run.
        if (run.refusal != PolkitAuthority::Denied && run.refusal != PolkitAuthority::Canceled)
            run.refusal = PolkitAuthority::Success;
    }
    return run;
}

Result installHelper(const QString &bundle)
{
    const InstallerRun run = runInstaller(bundle, InstallerPrompt::Terminal);
    // The same path runInstaller uses, rebuilt here for the messages.
    const QString installer = bundle + QStringLiteral("/Contents/Resources/corvaneinstall");
    if (!run.found)
        return Result::fail(Outcome::Failed,
            QStringLiteral("The helper is not installed, and %1 is missing: start Corvane Gateway "
                           "once, or reinstall the package.")
                .arg(installer));
    // Checked before succeeded() so that a cancelled password gives NotAllowed instead of a
    // generic failure with status -1.
    if (run.refused())
        return Result::fail(
            Outcome::NotAllowed, QStringLiteral("Administrator rights to install the helper were refused."));
    if (!run.succeeded())
        return Result::fail(Outcome::Failed,
            QStringLiteral("The helper could not be installed (%1 ended with status %2).")
                .arg(installer, QString::number(run.exitStatus)));
    return Result::done();
}

// ---------------------------------------------------------------------------
// The gateway's state

GatewayOperations::GatewayOperations(HelperLocation location, QObject *parent)
    : QObject(parent)
    , where(std::move(location))
{ }

GatewayOperations::~GatewayOperations() = default;

void GatewayOperations::setOutputEcho(std::function<void(const QString &)> echo)
{
    // From now on helperResult leaves the helper's output out of failure messages. Each call adds
    // one more connection, so two calls echo every chunk twice.
    echoed = true;
    connect(this, &GatewayOperations::outputReceived, this, std::move(echo));
}

int GatewayOperations::daemonPid() const
{
    return BLAuthentication::sharedInstance()->getPID(QString::fromLatin1(kDaemonName));
}

bool GatewayOperations::waitForDaemon(bool running, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Polls until the daemon's presence matches `running`, pausing 100 ms in a nested event loop
    // so that queued events keep being served. A negative timeoutMs never expires and waits
    // without bound; 0 allows a single check.
    while ((daemonPid() != 0) != running) {
        if (deadline.hasExpired())
            return false;
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

QString GatewayOperations::switchState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unset");
    // Only the first 64 bytes are read, and they must equal the on or off line plus exactly one
    // newline; any text after that newline gives unset.
    const QByteArray text = file.read(64);
    if (text == QByteArray(corvane::kSwitchOnLine) + '\n')
        return QStringLiteral("on");
    if (text == QByteArray(corvane::kSwitchOffLine) + '\n')
        return QStringLiteral("off");
    return QStringLiteral("unset");
}

bool GatewayOperations::switchedOn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Unlike switchState, any line equal to the on line counts, so a file with other lines can be
    // switched on here while switchState calls it unset.
    return file.readAll().split('\n').contains(QByteArray(corvane::kSwitchOnLine));
}

// ---------------------------------------------------------------------------
// Helper runs

void GatewayOperations::releaseRun()
{
    // Destroying the wrapper ends its child; the runHelper waiting on it notices the null pointer
    // once its wait returns.
    startStopFetchTask.reset();
}

HelperRun GatewayOperations::runHelper(const QStringList &arguments, const std::optional<QByteArray> &standardInput)
{
    HelperRun run;
    if (runDepth > 0) {
        // A run is waited for further up this call chain; replacing its
        // wrapper now would pull it out from under that wait.
        return run;
    }
    const QString verb = arguments.value(0);
    // Drops a finished wrapper that is still held, before a new one takes its place.
    startStopFetchTask.reset();
    startStopFetchTask = std::make_unique<TaskWrapper>(QStringList {where.helperPath} + arguments);
    QString output;
    // Each chunk is collected for HelperRun::output and passed on at once to outputReceived, so an
    // echo sees it live.
    connect(startStopFetchTask.get(), &TaskWrapper::outputReceived, this, [this, &output](const QString &text) {
        output += text;
        emit outputReceived(text);
    });
    connect(startStopFetchTask.get(), &TaskWrapper::processStarted, this, [this, verb] { emit runStarted(verb); });
    connect(startStopFetchTask.get(), &TaskWrapper::processFinished, this, [this, verb] { emit runFinished(verb); });
    // Without bytes of its own the helper must not wait on a terminal.
    startStopFetchTask->setStandardInput(standardInput.value_or(QByteArray()));
    // runDepth is raised for the blocking wait, so a runHelper reached from a slot during the wait
    // is refused by the check above.
    ++runDepth;
    startStopFetchTask->startProcess(true);
    --runDepth;
    if (!startStopFetchTask)
        return run; // released while it was waited for
    // A negative exit status from the wrapper is taken to mean the helper did not run; exit 0
    // gives a run that succeeded.
    run.ran = startStopFetchTask->exitStatus() >= 0;
    run.exitStatus = startStopFetchTask->exitStatus();
    run.output = output;
    // The finished run goes here, before the `output` its slot refers to.
    startStopFetchTask.reset();
    return run;
}

HelperRun GatewayOperations::runWriteRunControl(const QString &text)
{
    const HelperRun run =
        runHelper({QString::fromLatin1(corvane::kVerbWriteRC), QString::fromLatin1(corvane::kStandardInputArgument)},
            text.toLocal8Bit());
    // The stamp is written only after the helper succeeded, so a failed write leaves the stamp
    // with the text applied before.
    if (run.succeeded())
        AppliedStamp(where.appliedStamp).recordRunControl(text);
    return run;
}

HelperRun GatewayOperations::runWriteOAuthConfig(const QString &text)
{
    return runHelper(
        {QString::fromLatin1(corvane::kVerbWriteOAuth), QString::fromLatin1(corvane::kStandardInputArgument)},
        text.toUtf8());
}

HelperRun GatewayOperations::runWriteToken(const QString &accountId, const QString &refreshToken)
{
    return runHelper({QString::fromLatin1(corvane::kVerbWriteToken), accountId,
                         QString::fromLatin1(corvane::kStandardInputArgument)},
        refreshToken.toUtf8() + '\n');
}

HelperRun GatewayOperations::runWriteStartupScript(bool verbose)
{
    const QString script = generateStartupScript(verbose);
    const HelperRun run = runHelper({QString::fromLatin1(corvane::kVerbWriteSS), where.startupItemFolder,
                                        QString::fromLatin1(corvane::kStandardInputArgument)},
        script.toLocal8Bit());
    // The text stamped is the same generated text that was sent to the helper.
    if (run.succeeded())
        AppliedStamp(where.appliedStamp).recordStartupScript(script);
    return run;
}

HelperRun GatewayOperations::runStart()
{
    // Only start is given the startup-item folder; stop and wake pass the verb alone.
    return runHelper({QString::fromLatin1(corvane::kVerbStart), where.startupItemFolder});
}

HelperRun GatewayOperations::runStop()
{
    return runHelper({QString::fromLatin1(corvane::kVerbStop)});
}

HelperRun GatewayOperations::runWake()
{
    return runHelper({QString::fromLatin1(corvane::kVerbWake)});
}

// ---------------------------------------------------------------------------
// Whole operations

Result GatewayOperations::helperResult(const HelperRun &run, const QString &what) const
{
    if (run.succeeded())
        return Result::done();
    // What the helper said is part of the message unless it was shown already.
    const QString said = echoed ? QString() : run.output.trimmed();
    // detail follows the sentence directly: "." when there is nothing to quote, otherwise ": " and
    // the trimmed output.
    const QString detail = said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": %1").arg(said);
    // Checked before the exit codes, because a run that never happened still has exitStatus -1.
    if (!run.ran)
        return Result::fail(
            Outcome::Failed, QStringLiteral("The helper %1 could not be run to %2.").arg(where.helperPath, what));
    // The helper's refusal and its no-root exit both map to NotAllowed; every other status is
    // Failed, with the number shown.
    if (run.exitStatus == corvane::kHelperExitRefused || run.exitStatus == corvane::kHelperExitNoRoot)
        return Result::fail(Outcome::NotAllowed,
            QStringLiteral("The helper refused to %1 (only root and members of the "
                           "administrators' group may)%2")
                .arg(what, detail));
    return Result::fail(Outcome::Failed,
        QStringLiteral("The helper could not %1 (exit status %2)%3")
            .arg(what, QString::number(run.exitStatus), detail));
}

Result GatewayOperations::writeOAuthConfig(const QString &text)
{
    return helperResult(runWriteOAuthConfig(text), QStringLiteral("write the OAuth2 proxy's configuration"));
}

Result GatewayOperations::writeFetchmailRC(const SettingsStore &store)
{
    const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
    if (!rc.ok)
        return Result::fail(
            Outcome::Invalid, QStringLiteral("The daemon's run-control file could not be made: %1").arg(rc.error));
    return helperResult(runWriteRunControl(rc.text), QStringLiteral("write the run-control file"));
}

Result GatewayOperations::writeStartupScript(const SettingsStore &store)
{
    // A missing verbose key reads as false.
    const bool verbose = store.getStorageDictionary().value(settingskey::kVerbose).toBool();
    return helperResult(runWriteStartupScript(verbose), QStringLiteral("write the startup script"));
}

Result GatewayOperations::apply(const SettingsStore &store)
{
    QString problem;
    if (!helperInstalled(where, &problem))
        return Result::fail(Outcome::Failed, problem);
    // The settings and the run-control text are checked before anything is
    // stopped.
    if (const QStringList problems = applyProblems(store.getStorageDictionary()); !problems.isEmpty())
        return Result::fail(Outcome::Invalid, problems.join(QLatin1Char(' ')));
    // Generated here only to fail before anything is stopped; writeFetchmailRC makes the text
    // again from the same store.
    const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
    if (!rc.ok)
        return Result::fail(
            Outcome::Invalid, QStringLiteral("The daemon's run-control file could not be made: %1").arg(rc.error));
    const RunControlResult proxy = generateOAuthProxyConfig(store.getStorageDictionary());
    if (!proxy.ok)
        return Result::fail(Outcome::Invalid,
            QStringLiteral("The OAuth2 proxy's configuration could not be made: %1").arg(proxy.error));

    const bool wasRunning = daemonPid() != 0;
    if (wasRunning) {
        // If the stop fails, the daemon is left running and nothing has been written.
        const Result stopped = stop();
        if (!stopped.ok())
            return stopped;
    }
    // The proxy's configuration first: the helper checks the run-control
    // file's OAuth2 entries against it.
    Result written = writeOAuthConfig(proxy.text);
    // Each write runs only if the ones before it succeeded, so the first failure skips the rest.
    if (written.ok())
        written = writeFetchmailRC(store);
    if (written.ok())
        written = writeStartupScript(store);
    // What ran before runs again, with the old files if the new ones could
    // not be written.
    if (wasRunning) {
        // The restart happens even after a failed write. Its failure is returned only when every
        // write succeeded; otherwise the write's failure is the answer.
        const Result started = start();
        if (written.ok() && !started.ok())
            return started;
    }
    return written;
}

Result GatewayOperations::start(int waitMs)
{
    QString problem;
    if (!helperInstalled(where, &problem))
        return Result::fail(Outcome::Failed, problem);
    // A daemon that is already running counts as started, and the helper is not run.
    if (daemonPid() != 0)
        return Result::done();
    const Result started = helperResult(runStart(), QStringLiteral("start the gateway"));
    if (!started.ok())
        return started;
    // The startup script puts the daemon in the background; give it a
    // moment to appear.
    if (!waitForDaemon(true, waitMs))
        return Result::fail(Outcome::Failed,
            QStringLiteral("The gateway was switched on, but the daemon is not "
                           "running; see the mail log for its complaint."));
    return Result::done();
}

Result GatewayOperations::stop()
{
    QString problem;
    if (!helperInstalled(where, &problem))
        return Result::fail(Outcome::Failed, problem);
    return helperResult(runStop(), QStringLiteral("stop the gateway"));
}

Result GatewayOperations::wake()
{
    QString problem;
    if (!helperInstalled(where, &problem))
        return Result::fail(Outcome::Failed, problem);
    // Without a daemon the helper is not run at all.
    if (daemonPid() == 0)
        return Result::fail(Outcome::Failed, QStringLiteral("The gateway is not running: there is no daemon to wake."));
    return helperResult(runWake(), QStringLiteral("wake the daemon"));
}

Result GatewayOperations::storeRefreshToken(const QString &accountId, const QString &refreshToken)
{
    QString problem;
    if (!helperInstalled(where, &problem))
        return Result::fail(Outcome::Failed, problem);
    return helperResult(runWriteToken(accountId, refreshToken), QStringLiteral("store the sign-in"));
}

} // namespace gateway
