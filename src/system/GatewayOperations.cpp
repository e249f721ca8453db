#include "GatewayOperations.h"

#include "AccountHealth.h"
#include "AccountHealthJournal.h"
#include "AccountValidation.h"
#include "BLAuthentication.h"
#include "InvokingUser.h"
#include "PlistIO.h"
#include "RunControlGenerator.h"
#include "StartupScriptGenerator.h"
#include "PolkitAuthority.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gateway {

namespace {

// The helper's exit statuses that mean "not for you".
constexpr int kHelperRefused = 2;
constexpr int kHelperNotRoot = 3;

// Whether the helper reads the file texts from standard input ("-" in place
// of the text). It does: the passwords of the run-control text never stand
// on a command line, which every local user can read.
constexpr bool kHelperReadsStandardInput = true;

// The bytes of a file, nullopt when it does not exist; *error is set (and
// nullopt answered) when it exists but cannot be read.
std::optional<QByteArray> fileBytes(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

// ---------------------------------------------------------------------------
// The preferences file

PreferencesFile::PreferencesFile(QString path) : filePath(std::move(path)) {}

Result PreferencesFile::load(SettingsStore &store)
{
    QString error;
    // The stamp is taken on both sides of the parse: a file replaced in
    // between is read again, so the stamp always matches what was parsed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        error.clear();
        const std::optional<QByteArray> before = fileBytes(filePath, &error);
        if (!error.isEmpty())
            return Result::fail(Outcome::NotAllowed,
                                QStringLiteral("The preferences file %1 cannot be read: %2").arg(filePath, error));
        if (before) {
            QString parseError;
            if (!plistio::readDictionary(filePath, &parseError))
                return Result::fail(Outcome::Failed,
                                    QStringLiteral("The preferences file %1 is not a preferences file: %2")
                                        .arg(filePath, parseError));
        }
        store.loadPrefs(filePath, QString(), false, 3);
        const std::optional<QByteArray> after = fileBytes(filePath, &error);
        if (error.isEmpty() && before == after) {
            seen = before;
            loaded = true;
            return Result::done();
        }
    }
    return Result::fail(Outcome::Conflict,
                        QStringLiteral("The preferences file %1 kept changing while it was read; try again.")
                            .arg(filePath));
}

bool PreferencesFile::changedSinceLoad() const
{
    QString error;
    const std::optional<QByteArray> now = fileBytes(filePath, &error);
    return !loaded || !error.isEmpty() || now != seen;
}

Result PreferencesFile::save(const SettingsStore &store)
{
    if (changedSinceLoad())
        return Result::fail(Outcome::Conflict,
                            QStringLiteral("The preferences file %1 was changed by another program (the window?) "
                                           "since it was read. Nothing was written; run the command again to work "
                                           "on the current settings.")
                                .arg(filePath));

    // A new file belongs to the administrator a sudo run acts for, so their
    // window can read it; an existing one keeps its owner. Both are given
    // on the temporary file before it replaces the old one: nothing is
    // changed by path afterwards, where a link could stand by then.
    const std::optional<corvane::InvokingUser> caller = corvane::sudoInvokingUser();
    QString error;
    QByteArray written;
    if (!store.savePrefs(filePath, &error, caller ? caller->uid : uid_t(-1), &written)) {
        const Outcome outcome = QFileInfo(QFileInfo(filePath).path()).isWritable() ? Outcome::Failed
                                                                                     : Outcome::NotAllowed;
        return Result::fail(outcome,
                            QStringLiteral("The settings could not be saved: %1").arg(error));
    }
    seen = written;
    return Result::done();
}

// ---------------------------------------------------------------------------
// Account records

AccountFields fieldsFromRecord(const QVariantMap &record)
{
    const auto text = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toString(); };
    const auto flag = [&record](const char *key) { return record.value(QString::fromLatin1(key)).toBool(); };
    AccountFields f;
    f.name = text("name");
    f.server = text("server");
    f.user = text("user");
    f.plainPassword = text("pass");
    obsficateString(f.plainPassword);
    f.qmail = flag("qmailflag");
    f.qvirtual = text("qvirtual");
    if (record.contains(QStringLiteral("envelopeflag")))
        f.defaultEnvelope = flag("envelopeflag");
    if (record.contains(QStringLiteral("envelope")))
        f.envelope = text("envelope");
    f.domains = text("domains");
    f.smtphost = text("smtphost");
    f.keep = flag("keepflag");
    f.fetchAll = flag("fetchallflag");
    f.protocol = int(record.value(QStringLiteral("protocol")).toLongLong());
    f.ssl = flag("ssl");
    const qint64 port = record.value(QStringLiteral("port")).toLongLong();
    f.port = port > 0 ? QString::number(port) : QString();
    f.fingerprint = text("sslfingerprint");
    f.namesStandardEnvelope = flag("envelopenamed");
    return f;
}

Result recordFromFields(const AccountFields &f, QVariantMap *record)
{
    QString problem;
    const std::optional<QVariantMap> built = accountRecord(f, &problem);
    if (!built)
        return Result::fail(Outcome::Invalid, problem);
    *record = *built;
    return Result::done();
}

int protocolIndex(const QString &name)
{
    for (size_t i = 0; i < kTagProtocolVals.size(); ++i) {
        if (name.compare(QLatin1String(kTagProtocolVals[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QVariantList accounts(const SettingsStore &store)
{
    return store.getStorageDictionary().value(QStringLiteral("accounts")).toList();
}

void setAccounts(SettingsStore &store, const QVariantList &list)
{
    store.getStorageDictionary().insert(QStringLiteral("accounts"), list);
}

int findAccount(const SettingsStore &store, const QString &name)
{
    const QVariantList list = accounts(store);
    int found = -1;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).toMap().value(QStringLiteral("name")).toString() != name)
            continue;
        if (found >= 0)
            return -2;
        found = int(i);
    }
    return found;
}

// ---------------------------------------------------------------------------
// The helper

bool helperInstalled(const HelperLocation &where, QString *problem)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(where.helperPath).constData(), &st) != 0) {
        *problem = QStringLiteral("The helper is not installed at %1.").arg(where.helperPath);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || !(st.st_mode & S_ISUID)) {
        *problem = QStringLiteral("The helper at %1 is not installed as it must be (a file owned by root, "
                                  "set-user-id).")
                       .arg(where.helperPath);
        return false;
    }
    const QString script = where.startupItemFolder + QStringLiteral("/CorvaneGateway");
    if (!QFileInfo(script).isFile()) {
        *problem = QStringLiteral("The startup script %1 is not installed.").arg(script);
        return false;
    }
    return true;
}

Result installHelper(const QString &bundle)
{
    const QString resources = bundle + QStringLiteral("/Contents/Resources");
    const QString installer = resources + QStringLiteral("/corvaneinstall");
    if (!QFileInfo(installer).isExecutable())
        return Result::fail(Outcome::Failed,
                            QStringLiteral("The helper is not installed, and %1 is missing: start Corvane Gateway "
                                           "once, or reinstall the package.")
                                .arg(installer));
    // The installer takes no arguments: it installs the helper and the
    // startup item that lie beside it.
    int status = -1;
    if (geteuid() == 0) {
        status = PolkitAuthority::runProgram(QStringList{installer}, -1, false);
    } else {
        // pkexec itself, not a check first: without a desktop agent it asks
        // for the password on the terminal.
        const PolkitAuthority::Status granted = PolkitAuthority().executeWithPrivileges(installer, {}, &status);
        if (granted == PolkitAuthority::Denied || granted == PolkitAuthority::Canceled)
            return Result::fail(Outcome::NotAllowed, QStringLiteral("Administrator rights to install the helper "
                                                                    "were refused."));
    }
    if (status != 0)
        return Result::fail(Outcome::Failed,
                            QStringLiteral("The helper could not be installed (%1 ended with status %2).")
                                .arg(installer, QString::number(status)));
    return Result::done();
}

GatewayOperations::GatewayOperations(HelperLocation where) : location(std::move(where)) {}

int GatewayOperations::daemonPid() const
{
    return BLAuthentication::sharedInstance()->getPID(QString::fromLatin1(kDaemonName));
}

QString GatewayOperations::switchState(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unset");
    const QByteArray text = file.read(64);
    if (text == "MAILGATEWAY=-YES-\n")
        return QStringLiteral("on");
    if (text == "MAILGATEWAY=-NO-\n")
        return QStringLiteral("off");
    return QStringLiteral("unset");
}

HelperRun GatewayOperations::runHelper(const QStringList &arguments, const std::optional<QByteArray> &standardInput)
{
    HelperRun run;
    TaskWrapper task(QStringList{location.helperPath} + arguments);
    // The run's output is collected and passed on.
    QObject::connect(&task, &TaskWrapper::outputReceived, &task, [&](const QString &text) {
        run.output += text;
        if (outputEcho)
            outputEcho(text);
    });
    // Without bytes of its own the helper must not wait on a terminal.
    task.setStandardInput(standardInput.value_or(QByteArray()));
    task.startProcess(true);
    run.ran = task.exitStatus() >= 0;
    run.exitStatus = task.exitStatus();
    return run;
}

Result GatewayOperations::helperResult(const HelperRun &run, const QString &what) const
{
    if (run.succeeded())
        return Result::done();
    // What the helper said is part of the message unless it was shown already.
    const QString said = outputEcho ? QString() : run.output.trimmed();
    const QString detail = said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": %1").arg(said);
    if (!run.ran)
        return Result::fail(Outcome::Failed,
                            QStringLiteral("The helper %1 could not be run to %2.").arg(location.helperPath, what));
    if (run.exitStatus == kHelperRefused || run.exitStatus == kHelperNotRoot)
        return Result::fail(Outcome::NotAllowed,
                            QStringLiteral("The helper refused to %1 (only root and members of the "
                                           "administrators' group may)%2")
                                .arg(what, detail));
    return Result::fail(Outcome::Failed, QStringLiteral("The helper could not %1 (exit status %2)%3")
                                             .arg(what, QString::number(run.exitStatus), detail));
}

Result GatewayOperations::writeFetchmailRC(const SettingsStore &store)
{
    const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
    if (!rc.ok)
        return Result::fail(Outcome::Invalid,
                            QStringLiteral("The daemon's run-control file could not be made: %1").arg(rc.error));
    const HelperRun run = kHelperReadsStandardInput
                              ? runHelper({QStringLiteral("--writerc"), QStringLiteral("-")}, rc.text.toLocal8Bit())
                              : runHelper({QStringLiteral("--writerc"), rc.text});
    return helperResult(run, QStringLiteral("write the run-control file"));
}

Result GatewayOperations::writeStartupScript(const SettingsStore &store)
{
    const bool verbose = store.getStorageDictionary().value(QStringLiteral("verbose")).toBool();
    const QString script = generateStartupScript(verbose);
    const HelperRun run =
        kHelperReadsStandardInput
            ? runHelper({QStringLiteral("--writess"), location.startupItemFolder, QStringLiteral("-")},
                        script.toLocal8Bit())
            : runHelper({QStringLiteral("--writess"), location.startupItemFolder, script});
    return helperResult(run, QStringLiteral("write the startup script"));
}

Result GatewayOperations::apply(const SettingsStore &store)
{
    QString problem;
    if (!helperInstalled(location, &problem))
        return Result::fail(Outcome::Failed, problem);
    // The run-control text is checked before anything is stopped.
    const RunControlResult rc = generateFetchmailRC(store.getStorageDictionary());
    if (!rc.ok)
        return Result::fail(Outcome::Invalid,
                            QStringLiteral("The daemon's run-control file could not be made: %1").arg(rc.error));

    const bool wasRunning = daemonPid() != 0;
    if (wasRunning) {
        const Result stopped = stop();
        if (!stopped.ok())
            return stopped;
    }
    Result written = writeFetchmailRC(store);
    if (written.ok())
        written = writeStartupScript(store);
    // What ran before runs again, with the old files if the new ones could
    // not be written.
    if (wasRunning) {
        const Result started = start();
        if (written.ok() && !started.ok())
            return started;
    }
    return written;
}

Result GatewayOperations::start(int waitMs)
{
    QString problem;
    if (!helperInstalled(location, &problem))
        return Result::fail(Outcome::Failed, problem);
    if (daemonPid() != 0)
        return Result::done();
    const Result started = helperResult(runHelper({QStringLiteral("--start"), location.startupItemFolder}),
                                        QStringLiteral("start the gateway"));
    if (!started.ok())
        return started;
    // The startup script puts the daemon in the background; give it a
    // moment to appear.
    QDeadlineTimer deadline(waitMs);
    while (daemonPid() == 0) {
        if (deadline.hasExpired())
            return Result::fail(Outcome::Failed,
                                QStringLiteral("The gateway was switched on, but the daemon is not running; see "
                                               "the mail log for its complaint."));
        QThread::msleep(100);
    }
    return Result::done();
}

Result GatewayOperations::stop()
{
    QString problem;
    if (!helperInstalled(location, &problem))
        return Result::fail(Outcome::Failed, problem);
    return helperResult(runHelper({QStringLiteral("--stop")}), QStringLiteral("stop the gateway"));
}

Result GatewayOperations::wake()
{
    QString problem;
    if (!helperInstalled(location, &problem))
        return Result::fail(Outcome::Failed, problem);
    if (daemonPid() == 0)
        return Result::fail(Outcome::Failed, QStringLiteral("The gateway is not running: there is no daemon to wake."));
    return helperResult(runHelper({QStringLiteral("--wake")}), QStringLiteral("wake the daemon"));
}

AccountCheckSource::AccountCheckSource(QString log, qint64 bytes, Source from)
    : mailLog(std::move(log))
    , tailBytes(std::max<qint64>(4096, bytes))
    , source(from)
{
}

bool AccountCheckSource::readTextLog(AccountHealth &health) const
{
    QFile file(mailLog);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    for (qint64 tail = tailBytes;; tail *= 4) {
        const qint64 from = std::max<qint64>(0, size - tail);
        file.seek(from);
        QByteArray text = file.read(size - from);
        // Starting inside a line: that line is left out.
        if (from > 0)
            text.remove(0, text.indexOf('\n') + 1);
        health.reset();
        health.feed(QString::fromUtf8(text));
        if (from == 0 || health.allChecked())
            break;
    }
    // The rotated log (kept uncompressed for a day), then the current one.
    QFile rotated(mailLog + QStringLiteral(".1"));
    if (!health.allChecked() && rotated.open(QIODevice::ReadOnly)) {
        health.reset();
        health.feed(QString::fromUtf8(rotated.readAll()));
        health.feed(u"\n");
        file.seek(0);
        health.feed(QString::fromUtf8(file.readAll()));
    }
    return true;
}

QList<std::optional<AccountCheck>> AccountCheckSource::lastChecks(const QVariantList &accounts) const
{
    QList<std::optional<AccountCheck>> checks(accounts.size());
    AccountHealth health;
    health.setAccounts(AccountHealth::accountsFromRecords(accounts));
    if (source == Source::JournalWherePresent && HealthJournal::available()) {
        HealthJournal journal(&health);
        journal.catchUp();
    } else if (!readTextLog(health)) {
        return checks;
    }
    for (int row = 0; row < health.accountCount() && row < checks.size(); ++row) {
        const AccountHealth::AccountStatus state = health.status(row);
        AccountCheck check;
        if (state.lastCheck.isValid())
            check.lastCheck = state.lastCheck.toOffsetFromUtc(state.lastCheck.offsetFromUtc()).toString(Qt::ISODate);
        check.outcome = health.statusText(row);
        check.failing = AccountHealth::isFailing(state.status);
        if (check.failing)
            check.detail = state.errorLine;
        checks[row] = check;
    }
    return checks;
}

} // namespace gateway
