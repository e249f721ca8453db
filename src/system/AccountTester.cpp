// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountTester.h"
#include "SettingsKeys.h"

#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kRunControlName[] = "fetchmailrc";
const char kMask[] = "********";

// Writes `data` to a new file that only its owner can read, from the first
// byte on: the text holds the password in plain form.
bool writePrivateFile(const QString &path, const QByteArray &data, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += n;
    }
    // The daemon refuses a run-control file that others may read; the
    // process's umask cannot widen 0600, but make sure of it all the same.
    const bool ok = ::fchmod(fd, 0600) == 0 && ::close(fd) == 0;
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return ok;
}

// The daemon's own words on a line: without its "fetchmail: " prefix.
QString daemonText(const QString &line)
{
    static const QLatin1String prefix("fetchmail: ");
    return line.startsWith(prefix) ? line.mid(prefix.size()).trimmed() : line.trimmed();
}

// The first line (daemon text) matching `pattern`, or a null string.
QString firstMatch(const QStringList &lines, const QRegularExpression &pattern)
{
    for (const QString &line : lines) {
        const QString text = daemonText(line);
        if (pattern.match(text).hasMatch())
            return text;
    }
    return QString();
}

QRegularExpression rx(const char *pattern)
{
    return QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}

// The names of the daemon's exit statuses for a single poll (its manual).
QString statusName(int status)
{
    switch (status) {
    case 2:
        return QStringLiteral("socket or TLS error");
    case 3:
        return QStringLiteral("authentication failed");
    case 4:
        return QStringLiteral("protocol error");
    case 5:
        return QStringLiteral("syntax error in the run-control file");
    case 6:
        return QStringLiteral("bad permissions on the run-control file");
    case 7:
        return QStringLiteral("error reported by the server");
    case 8:
        return QStringLiteral("client-side exclusion error");
    case 9:
        return QStringLiteral("lock busy");
    case 10:
        return QStringLiteral("SMTP error");
    case 11:
        return QStringLiteral("DNS lookup failed");
    case 12:
        return QStringLiteral("BSMTP error");
    case 13:
        return QStringLiteral("fetch limit reached");
    case 23:
        return QStringLiteral("server busy");
    default:
        return QStringLiteral("status %1").arg(status);
    }
}

} // namespace

AccountTester::AccountTester(QObject *parent)
    : QObject(parent)
{
    limitTimer.setSingleShot(true);
    connect(&limitTimer, &QTimer::timeout, this, [this] {
        stop(Outcome::TimedOut,
            QStringLiteral("No answer within %1 seconds: the test was stopped.").arg((timeLimitMs + 999) / 1000));
    });
}

AccountTester::~AccountTester()
{
    release(false);
}

QString AccountTester::workFolder() const
{
    return folder ? folder->path() : QString();
}

QString AccountTester::runControlPath() const
{
    return folder ? folder->filePath(QLatin1String(kRunControlName)) : QString();
}

bool AccountTester::start(const QVariantMap &account, const QString &postmaster)
{
    if (isRunning()) {
        lastLine = QStringLiteral("A test is already running.");
        return false;
    }
    lastOutcome = Outcome::None;
    lastTranscript.clear();
    ++runNumber;

    // Such an account logs in at the proxy with a secret only root's file
    // holds: a test of its own would only be refused there.
    if (!account.value(accountkey::kOAuth).toString().isEmpty()) {
        lastOutcome = Outcome::Failed;
        lastLine = QStringLiteral("The test logs in with a password; an account that signs in with OAuth2 is checked "
                                  "by its sign-in and then by its next poll (Check Now).");
        return false;
    }
    const QVariantMap store {{settingskey::kPostmaster, postmaster}, {settingskey::kVerbose, 1},
        {settingskey::kTimer, 0}, {settingskey::kAccounts, QVariantList {account}}};
    const RunControlResult rc = generateFetchmailRC(store);
    if (!rc.ok) {
        lastOutcome = Outcome::Failed;
        lastLine = rc.error;
        return false;
    }
    plainPassword = account.value(accountkey::kPass).toString();
    if (!obsficateString(plainPassword))
        plainPassword.clear();

    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX"));
    QString error;
    if (!folder->isValid()) {
        error = QStringLiteral("cannot create a private temporary folder: ") + folder->errorString();
    } else if (::chmod(QFile::encodeName(folder->path()).constData(), 0700) != 0) {
        error =
            QStringLiteral("cannot make the temporary folder private: ") + QString::fromLocal8Bit(std::strerror(errno));
    } else if (!writePrivateFile(runControlPath(), rc.text.toUtf8(), &error)) {
        error = QStringLiteral("cannot write the test's run-control file: ") + error;
    }
    if (!error.isEmpty()) {
        folder.reset();
        lastOutcome = Outcome::Failed;
        lastLine = QStringLiteral("The test could not start: ") + error;
        return false;
    }

    // A clean environment: HOME is the private folder, so no ~/.fetchmailrc
    // or remembered message ids interfere and nothing is left behind; the C
    // locale keeps the daemon's messages in the English that is read here.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("HOME"), folder->path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("TMPDIR"), folder->path());

    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(folder->path());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A session of its own: without a controlling terminal the daemon can
    // never stop to ask for a password there.
    process->setChildProcessModifier([] { ::setsid(); });
    process->setProgram(program);
    process->setArguments({QStringLiteral("--check"), QStringLiteral("-d0"), QStringLiteral("-v"),
        QStringLiteral("--nosyslog"), QStringLiteral("--pidfile"), folder->filePath(QStringLiteral("fetchmail.pid")),
        QStringLiteral("-f"), runControlPath()});
    connect(process.get(), &QProcess::finished, this, &AccountTester::processEnded);
    connect(process.get(), &QProcess::errorOccurred, this, &AccountTester::processError);
    connect(
        process.get(), &QProcess::readyRead, this, [this] { lastTranscript += QString::fromUtf8(process->readAll()); });
    limitTimer.start(timeLimitMs);
    process->start();
    return true;
}

void AccountTester::cancel()
{
    if (isRunning())
        stop(Outcome::Cancelled, QStringLiteral("The test was cancelled."));
}

void AccountTester::processEnded(int exitCode, QProcess::ExitStatus status)
{
    lastTranscript += QString::fromUtf8(process->readAll());
    QString line;
    Outcome outcome;
    if (status == QProcess::CrashExit) {
        outcome = Outcome::Failed;
        line = QStringLiteral("fetchmail ended abnormally.");
    } else {
        outcome = summarize(exitCode, lastTranscript, &line);
    }
    finish(outcome, line);
}

void AccountTester::processError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart)
        return; // a crash also ends in finished()
    // Reported from the event loop: this can arrive inside start(), whose
    // caller has not heard yet that the test began.
    const QString line = QStringLiteral("%1 could not be started: %2").arg(program, process->errorString());
    const quint64 run = runNumber;
    QTimer::singleShot(0, this, [this, run, line] {
        if (process && runNumber == run)
            finish(Outcome::Failed, line);
    });
}

void AccountTester::stop(Outcome outcome, const QString &line)
{
    if (!process)
        return;
    process->disconnect(this);
    process->kill();
    process->waitForFinished(5000);
    lastTranscript += QString::fromUtf8(process->readAll());
    QString text = line;
    if (outcome == Outcome::TimedOut) {
        // Plain text to an implicit-TLS port (or the reverse) just waits; the
        // daemon's warning about it is the likely explanation.
        const QString hint = firstMatch(lastTranscript.split(QLatin1Char('\n')), rx("configuration invalid"));
        if (!hint.isEmpty())
            text += QLatin1Char(' ') + hint;
    }
    finish(outcome, text);
}

void AccountTester::finish(Outcome outcome, const QString &line)
{
    lastTranscript = maskPassword(lastTranscript, plainPassword);
    lastOutcome = outcome;
    lastLine = maskPassword(line, plainPassword);
    release();
    emit finished(lastOutcome, lastLine);
}

// Ends the daemon if it still runs and removes the private folder.
void AccountTester::release(bool deferDelete)
{
    limitTimer.stop();
    if (process) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        // Deleted later where this may run inside one of its own signals.
        if (deferDelete)
            process.release()->deleteLater();
        else
            process.reset();
    }
    folder.reset();
    plainPassword.clear();
}

QString AccountTester::maskPassword(QString text, const QString &password)
{
    if (!password.isEmpty())
        text.replace(password, QLatin1String(kMask));
    return text;
}

AccountTester::Outcome AccountTester::summarize(int exitStatus, const QString &transcript, QString *line)
{
    const QStringList lines = transcript.split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    // "2 messages for alice at mail.test (1259 octets)." / "1 message (1 seen) for ..."
    static const QRegularExpression count(QStringLiteral("^(\\d+) messages? (?:\\((\\d+) seen\\) )?for \\S+ at \\S+"));
    auto countLine = [&](qint64 *messages, qint64 *seen) {
        for (const QString &l : lines) {
            const QRegularExpressionMatch m = count.match(daemonText(l));
            if (m.hasMatch()) {
                *messages = m.captured(1).toLongLong();
                *seen = m.captured(2).toLongLong();
                return true;
            }
        }
        return false;
    };

    qint64 messages = 0;
    qint64 seen = 0;
    switch (exitStatus) {
    case 0:
        if (countLine(&messages, &seen)) {
            *line = QStringLiteral("%1 %2 waiting").arg(messages).arg(messages == 1 ? "message" : "messages");
            if (seen > 0)
                *line += QStringLiteral(" (%1 seen)").arg(seen);
        } else {
            *line = QStringLiteral("mail waiting");
        }
        return Outcome::Mail;
    case 1:
        if (countLine(&messages, &seen) && messages > 0)
            *line =
                QStringLiteral("no new mail (%1 %2 seen)").arg(messages).arg(messages == 1 ? "message" : "messages");
        else
            *line = QStringLiteral("no mail");
        return Outcome::NoMail;
    default:
        break;
    }

    // The daemon's complaint, most telling first.
    struct Complaint {
        QRegularExpression pattern;
        Outcome outcome;
        const char *prefix;
    };
    static const Complaint complaints[] = {
        {rx("^POP2 support is not configured"), Outcome::Unsupported, nullptr},
        {rx("support is not configured"), Outcome::Unsupported, nullptr},
        {rx("certificate verification error"), Outcome::CertificateError, "Certificate error"},
        {rx("fingerprints do not match"), Outcome::CertificateError, "Certificate error"},
        {rx("certificate.*(mismatch|does not match)"), Outcome::CertificateError, "Certificate error"},
        {rx("^Authorization failure on "), Outcome::AuthFailed, "Authentication failed"},
        {rx("^authentication failed"), Outcome::AuthFailed, "Authentication failed"},
        {rx("^connection to .* failed: "), Outcome::ConnectionFailed, "Connection failed"},
        {rx("connection to .* failed"), Outcome::ConnectionFailed, "Connection failed"},
        {rx("couldn't find canonical DNS name|getaddrinfo|name resolution"), Outcome::ConnectionFailed,
            "Connection failed"},
        {rx("SSL connection failed|upgrade to TLS failed|TLS error"), Outcome::ConnectionFailed, "TLS failed"},
        {rx("timeout after \\d+ seconds"), Outcome::ConnectionFailed, "Connection failed"},
    };
    for (const Complaint &c : complaints) {
        const QString text = firstMatch(lines, c.pattern);
        if (text.isNull())
            continue;
        if (c.outcome == Outcome::Unsupported) {
            static const QRegularExpression proto(QStringLiteral("^(\\S+) support is not configured"));
            const QString name = proto.match(text).captured(1);
            *line = QStringLiteral("%1 is not supported by the installed fetchmail (%2)").arg(name, text);
        } else {
            *line = QStringLiteral("%1: %2").arg(QLatin1String(c.prefix), text);
        }
        return c.outcome;
    }

    // Anything else: the status name and the daemon's last own line that is
    // not its closing or progress talk.
    static const QRegularExpression chatter(
        QStringLiteral("^(normal termination|\\d[\\d.]* querying |WARNING: Running as root|warning: |--check mode|"
                       "POP3[<>]|IMAP[<>]|SMTP[<>]|For help, see )"));
    QString last;
    for (const QString &l : lines) {
        if (!l.startsWith(QLatin1String("fetchmail: ")))
            continue;
        const QString text = daemonText(l);
        if (!text.isEmpty() && !chatter.match(text).hasMatch())
            last = text;
    }
    *line = QStringLiteral("fetchmail: %1").arg(statusName(exitStatus));
    if (!last.isEmpty())
        *line += QStringLiteral(" (%1)").arg(last);
    return Outcome::Failed;
}
