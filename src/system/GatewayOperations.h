// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccountCheckSource.h"
#include "AccountRecords.h"
#include "ContractPaths.h"
#include "GatewayResult.h"
#include "HelperContract.h"
#include "PreferencesFile.h"
#include "SettingsStore.h"
#include "TaskWrapper.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The gateway's operations without a window, one implementation for the
// window and the command line: the helper's runs (write the two files,
// start, stop, wake), the save sequence through the helper, the helper's
// installation, and the gateway's state. Qt Core only; every helper run is
// waited for with the event loop served (a QCoreApplication must exist).
// The preferences file (PreferencesFile), the account records
// (AccountRecords) and the accounts' last checks (AccountCheckSource) have
// files of their own; this header brings them along.
namespace gateway {

inline constexpr const char *kPrefsPath = corvane::kPrefsPath;
inline constexpr const char *kHelperPath = corvane::kHelperPath;
inline constexpr const char *kStartupItemFolder = corvane::kStartupItemFolder;
inline constexpr const char *kSwitchFile = corvane::kSwitchFile;
inline constexpr const char *kDaemonName = corvane::kDaemonName;
inline constexpr const char *kMailLogPath = corvane::kMailLogPath;

// Where the helper is installed, and the startup-item folder it is given.
struct HelperLocation {
    QString helperPath = QString::fromLatin1(kHelperPath);
    QString startupItemFolder = QString::fromLatin1(kStartupItemFolder);
    // Where a written file is recorded as applied (AppliedStamp).
    QString appliedStamp = QString::fromLatin1(corvane::kAppliedStampPath);
};

// True when the helper is installed as it must be: a regular file (no link)
// owned by root with the set-user-id mode 04755 exactly, so writable by root
// alone. A helper of another owner or mode counts as not installed.
bool helperInstalled(const QString &helperPath);
// The same, and the startup script beside it; otherwise *problem says what
// is missing.
bool helperInstalled(const HelperLocation &where, QString *problem);

// How the installer is run when this process is not root: through the
// desktop's authentication dialog (BLAuthentication, as the window asks),
// or through pkexec itself, which asks on the terminal when no agent runs.
enum class InstallerPrompt { Desktop, Terminal };
// A run of the privileged installer of the application's bundle.
struct InstallerRun {
    bool found = false;  // the bundle has an installer
    int exitStatus = -1; // its exit status (corvane::kInstallExit*), -1 when it did not run
    int refusal = 0;     // PolkitAuthority::Status of the right when it did not run
    bool succeeded() const { return exitStatus == corvane::kInstallExitDone; }
    bool refused() const;  // the password dialog was cancelled or the password refused
    bool noDialog() const; // no authentication agent could ask
};
// Runs the installer of the bundle (it takes no arguments: it installs the
// helper and the startup item that lie beside it) as root: directly when this
// process is root, otherwise as `prompt` says.
InstallerRun runInstaller(const QString &bundle, InstallerPrompt prompt);
// runInstaller as a Result, for the command line.
Result installHelper(const QString &bundle);

// A waited helper run: whether it ran, its exit status, what it printed.
struct HelperRun {
    bool ran = false;
    int exitStatus = -1;
    QString output;
    bool succeeded() const { return ran && exitStatus == 0; }
};

// Runs the helper's commands, one at a time. Each run is a TaskWrapper held
// in startStopFetchTask until it ends; its output is passed on through
// outputReceived as it arrives, and runStarted/runFinished frame it.
class GatewayOperations : public QObject {
    Q_OBJECT
public:
    explicit GatewayOperations(HelperLocation where = {}, QObject *parent = nullptr);
    ~GatewayOperations() override;

    const HelperLocation &location() const { return where; }
    void setLocation(const HelperLocation &location) { where = location; }

    // The output is also printed by the caller (the command line echoes it
    // as it arrives); a failure's message then does not quote it again.
    void setOutputEcho(std::function<void(const QString &)> echo);

    // The gateway's daemon's process id (root's daemon only), 0 when it
    // does not run.
    int daemonPid() const;
    // Waits, with the event loop served, until the daemon runs (or no
    // longer runs), at most timeoutMs; true when it does.
    bool waitForDaemon(bool running, int timeoutMs) const;
    // The switch file: "on", "off", or "unset" when it is missing or holds
    // anything else.
    static QString switchState(const QString &path = QString::fromLatin1(kSwitchFile));
    // True when the switch file says the gateway is on.
    static bool switchedOn(const QString &path = QString::fromLatin1(kSwitchFile));

    // --- single helper runs -----------------------------------------------
    // A run asked for while another is in progress is refused (ran false).
    bool isRunning() const { return runDepth > 0; }
    // Ends the run in progress (its child is ended); its runHelper returns
    // with ran false.
    void releaseRun();
    // The helper's run of `arguments` (without the helper's own path);
    // standardInput, when given, is what it reads (never a terminal).
    HelperRun runHelper(const QStringList &arguments, const std::optional<QByteArray> &standardInput = std::nullopt);
    // The texts go on standard input: the run-control text holds the
    // passwords, and a command line is readable by every local user.
    HelperRun runWriteRunControl(const QString &text);
    // The OAuth2 proxy's configuration (generateOAuthProxyConfig's text; an
    // empty text: no account uses OAuth2). Written before the run-control
    // file, whose OAuth2 entries the helper checks against it.
    HelperRun runWriteOAuthConfig(const QString &text);
    // An account's refresh token, on standard input only.
    HelperRun runWriteToken(const QString &accountId, const QString &refreshToken);
    HelperRun runWriteStartupScript(bool verbose);
    HelperRun runStart();
    HelperRun runStop();
    HelperRun runWake();

    // --- whole operations, for the command line ---------------------------
    // Writes the run-control file and the startup script from `store`,
    // stopping a running daemon before and starting it again after.
    Result apply(const SettingsStore &store);
    // Starts the daemon (nothing when it runs already); waits up to
    // `waitMs` for it to run.
    Result start(int waitMs = 10000);
    Result stop();
    // Wakes the running daemon so that it polls every account at once.
    Result wake();
    // Stores an account's refresh token (oauthAccountId) where only root
    // reads it, for the proxy. The token is given to the helper on standard
    // input and is in no message.
    Result storeRefreshToken(const QString &accountId, const QString &refreshToken);

signals:
    // A helper run began or ended; `verb` is its first argument.
    void runStarted(const QString &verb);
    void runFinished(const QString &verb);
    void outputReceived(const QString &text);

private:
    Result helperResult(const HelperRun &run, const QString &what) const;
    Result writeOAuthConfig(const QString &text);
    Result writeFetchmailRC(const SettingsStore &store);
    Result writeStartupScript(const SettingsStore &store);

    HelperLocation where;
    bool echoed = false;
    int runDepth = 0;
    // The helper run in progress; released (its child ended) before the
    // next one is made, or by releaseRun().
    std::unique_ptr<TaskWrapper> startStopFetchTask;
};

} // namespace gateway
