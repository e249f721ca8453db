#pragma once

#include "AccountValidation.h"
#include "SettingsStore.h"
#include "TaskWrapper.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class AccountHealth;

// The gateway's operations without a window: the preferences file read and
// written with a guard against lost edits, account records built and
// checked the way the account sheet does, the save sequence through the
// helper, start and stop, and the gateway's status. Qt Core only; every
// helper run is waited for (a QCoreApplication must exist).
namespace gateway {

inline constexpr char kPrefsPath[] = "/Library/Preferences/com.tarnwell.corvane.gateway.plist";
inline constexpr char kHelperPath[] = "/Library/Application Support/Tarnwell/corvanehelper_v2";
inline constexpr char kStartupItemFolder[] = "/Library/StartupItems/CorvaneGateway";
inline constexpr char kSwitchFile[] = "/etc/corvaneconfig";
inline constexpr char kDaemonName[] = "fetchmail";
inline constexpr char kMailLogPath[] = "/var/log/mail.log";

// How an operation ended, in classes the command line maps onto exit codes.
enum class Outcome {
    Done,
    Invalid,     // the input was refused (a field's message says why)
    NotAllowed,  // refused for want of rights (a file or the helper said no)
    Conflict,    // the preferences file changed since it was read
    Failed,      // anything else went wrong
};

struct Result {
    Outcome outcome = Outcome::Done;
    QString message;
    bool ok() const { return outcome == Outcome::Done; }
    static Result done() { return {}; }
    static Result fail(Outcome outcome, const QString &message) { return {outcome, message}; }
};

// The preferences file with a stamp of the bytes it held when it was read.
// save() re-reads the file first and refuses (Outcome::Conflict, nothing
// written) when another program changed, created or removed it meanwhile,
// so two front ends working at once never silently undo each other's edits.
class PreferencesFile {
public:
    explicit PreferencesFile(QString path = QString::fromLatin1(kPrefsPath));

    const QString &path() const { return filePath; }

    // Reads the file into `store` (defaults when there is none: empty
    // postmaster, verbose off, interval index 3, no accounts). A file that
    // exists but cannot be read, or is not a preferences file, is an error:
    // the defaults must never replace settings that are merely unreadable.
    Result load(SettingsStore &store);

    // True when the file's bytes differ from those seen by load().
    bool changedSinceLoad() const;

    // Writes the whole store unless changedSinceLoad(); afterwards the new
    // bytes are the stamp. Run as root for an administrator (sudo), the
    // file keeps the owner it had, or gets the administrator as owner when
    // it is new.
    Result save(const SettingsStore &store);

private:
    QString filePath;
    // The file's bytes at load or save; nullopt when it did not exist.
    std::optional<QByteArray> seen;
    bool loaded = false;
};

// Account records as the account sheet builds them. `plainPassword` is the
// password as typed; the record holds it scrambled.
// An account as typed: AccountFields of AccountValidation.h.
using ::AccountFields;

// The fields of a stored record (its password unscrambled).
AccountFields fieldsFromRecord(const QVariantMap &record);
// Checks the fields with the sheet's messages and builds the record
// (accountRecord); answers Outcome::Invalid with the message otherwise.
Result recordFromFields(const AccountFields &fields, QVariantMap *record);

// Protocol index for a name of kTagProtocolVals (any case), or -1.
int protocolIndex(const QString &name);

// The account list of a store, and the index of the one record named
// `name`: -1 when there is none, -2 when several carry that name.
QVariantList accounts(const SettingsStore &store);
int findAccount(const SettingsStore &store, const QString &name);
void setAccounts(SettingsStore &store, const QVariantList &list);

// Where the helper is, and whether it is installed as it must be (a regular
// file owned by root, set-user-id, beside the startup script).
struct HelperLocation {
    QString helperPath = QString::fromLatin1(kHelperPath);
    QString startupItemFolder = QString::fromLatin1(kStartupItemFolder);
};
bool helperInstalled(const HelperLocation &where, QString *problem);
// Installs the helper and the startup item from the application's bundle
// through the privileged installer, run through pkexec (the desktop's
// authentication dialog, or pkexec's own prompt on a terminal), or directly
// when this process is root already. Fails when the bundle has no installer.
Result installHelper(const QString &bundle);

// A waited helper run: whether it ran, its exit status, what it printed.
struct HelperRun {
    bool ran = false;
    int exitStatus = -1;
    QString output;
    bool succeeded() const { return ran && exitStatus == 0; }
};

// Runs the helper's commands. Its output is passed to the echo as it
// arrives; without an echo, a failure's message quotes it instead.
class GatewayOperations {
public:
    explicit GatewayOperations(HelperLocation where = {});

    void setOutputEcho(std::function<void(const QString &)> echo) { outputEcho = std::move(echo); }

    // The daemon's process id, 0 when it does not run.
    int daemonPid() const;
    // The switch file: "on", "off", or "unset" when it is missing or holds
    // anything else.
    static QString switchState(const QString &path = QString::fromLatin1(kSwitchFile));

    // Writes the run-control file and the startup script from `store`,
    // stopping a running daemon before and starting it again after.
    Result apply(const SettingsStore &store);
    // Starts the daemon (nothing when it runs already); waits up to
    // `waitMs` for it to show in the process listing.
    Result start(int waitMs = 10000);
    Result stop();
    // Wakes the running daemon so that it polls every account at once.
    Result wake();

    // The helper's run of `arguments` (without the helper's own path).
    HelperRun runHelper(const QStringList &arguments, const std::optional<QByteArray> &standardInput = std::nullopt);

private:
    Result helperResult(const HelperRun &run, const QString &what) const;
    Result writeFetchmailRC(const SettingsStore &store);
    Result writeStartupScript(const SettingsStore &store);

    HelperLocation location;
    std::function<void(const QString &)> outputEcho;
};

// The last check of an account and its outcome, from whatever keeps them.
struct AccountCheck {
    QString lastCheck;  // ISO 8601; empty when the account was not polled yet
    QString outcome;    // as the window's Status column words it
    QString detail;     // the daemon's own line about a failure
    bool failing = false;
};
// Where the status finds the accounts' last checks, read as the window reads
// them: the daemon's own records in the systemd journal where it runs and
// can be read, else its lines in the text mail log. Either is read back from
// its end (first the last `tailBytes` of the log, then four times as much,
// and so on, then the rotated log) until every account shows a poll or
// nothing is left. It is given the whole list, in the daemon's polling
// order, and answers one entry per account, or none for each when neither
// can be read.
class AccountCheckSource {
public:
    enum class Source { JournalWherePresent, TextLog };
    explicit AccountCheckSource(QString mailLog = QString::fromLatin1(kMailLogPath), qint64 tailBytes = 256 * 1024,
                                Source source = Source::JournalWherePresent);
    virtual ~AccountCheckSource() = default;
    virtual QList<std::optional<AccountCheck>> lastChecks(const QVariantList &accounts) const;

private:
    bool readTextLog(AccountHealth &health) const;

    QString mailLog;
    qint64 tailBytes;
    Source source;
};

} // namespace gateway
