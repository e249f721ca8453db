// SPDX-License-Identifier: GPL-3.0-or-later
// The import of a file: read with the importing user's rights, parsed by the
// daemon itself, and what only the file's text shows (its log file, its
// list of seen messages, its postmaster) announced.
#include "RunControlImport.h"
#include "RunControlImport_p.h"
#include "SettingsKeys.h"

#include "ContractPaths.h"
#include "InvokingUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

using namespace importdetail;

namespace {

// Reads `path` with `asUser`'s rights (or the process's own). nullopt with
// *error when it cannot be read; an absent file too.
std::optional<QByteArray> readAs(
    const QString &path, const std::optional<corvane::InvokingUser> &asUser, QString *error)
{
    if (asUser) {
        std::string content;
        int code = 0;
        if (!corvane::readFileAsUser(QFile::encodeName(path).toStdString(), *asUser, &content, &code)) {
            *error = QString::fromLocal8Bit(std::strerror(code));
            return std::nullopt;
        }
        return QByteArray::fromStdString(content);
    }
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return std::nullopt;
    }
    return source.readAll();
}

// Writes `text` to `path`, mode 0600 and owned by `asUser` (the daemon
// reads only files of its own user that no one else may read).
bool writePrivate(
    const QString &path, const QByteArray &text, const std::optional<corvane::InvokingUser> &asUser, QString *error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || (asUser && ::fchown(out.handle(), asUser->uid, asUser->gid) != 0) || out.write(text) != text.size()
        || !out.flush()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

struct ParserRun {
    QByteArray dump;
    QStringList warnings;
    QString error;
};

ParserRun runParser(const QString &fetchmail, const QString &copy, const QString &path, const QString &home,
    const std::optional<corvane::InvokingUser> &asUser, const QString &runningUser)
{
    ParserRun run;
    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("FETCHMAILHOME"));
    env.remove(QStringLiteral("FETCHMAILUSER"));
    if (asUser) {
        env.insert(QStringLiteral("USER"), runningUser);
        env.insert(QStringLiteral("LOGNAME"), runningUser);
        daemon.setChildProcessModifier([user = *asUser] {
            if (!corvane::becomeUser(user))
                ::_exit(127);
        });
    }
    daemon.setProcessEnvironment(env);
    daemon.setStandardInputFile(QProcess::nullDevice());
    daemon.start(fetchmail, {QStringLiteral("--configdump"), QStringLiteral("-f"), copy});
    if (!daemon.waitForFinished(30000) || daemon.exitStatus() != QProcess::NormalExit) {
        daemon.kill();
        run.error = QStringLiteral("%1 could not be run: %2").arg(fetchmail, daemon.errorString());
        return run;
    }
    run.dump = daemon.readAllStandardOutput();
    QString said = QString::fromLocal8Bit(daemon.readAllStandardError()).trimmed();
    said.replace(copy, path);
    if (daemon.exitCode() != 0 || !run.dump.contains("fetchmailrc = ")) {
        run.error = QStringLiteral("the daemon could not read %1: %2").arg(path, printable(said));
        return run;
    }
    // What the daemon says about the file, not about who runs the import.
    for (const QString &line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("Running as root is discouraged")))
            run.warnings.append(printable(line));
    }
    return run;
}

// The value of `set OPTION` in the file's text, or nullopt.
std::optional<QString> setValue(const QString &text, const char *option)
{
    const QRegularExpression set(
        QStringLiteral("^\\s*set\\s+%1\\b\\s*(?:=\\s*)?(\"[^\"]*\"|'[^']*'|\\S*)").arg(QLatin1String(option)),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = set.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QString value = m.captured(1);
    if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The announcements only the file's text allows: its log file, its list of
// seen messages, and whether it names a postmaster.
void announceFromText(const QString &text, const QVariantMap &config, RunControlImport::Result *mapped)
{
    if (!setValue(text, "postmaster"))
        mapped->postmaster.reset();

    QString logfile = config.value(QStringLiteral("logfile")).toString();
    if (const std::optional<QString> given = setValue(text, "logfile"); given && logfile.isEmpty())
        logfile = *given;
    if (!logfile.isEmpty())
        mapped->differences.append({{}, {QStringLiteral("logfile")},
            printable(QStringLiteral("the daemon logged to %1%2; the gateway logs to the system log (%3) instead")
                          .arg(logfile,
                              QDir::isRelativePath(logfile)
                                  ? QStringLiteral(" (a relative path: next to the run-control file)")
                                  : QString(),
                              QLatin1String(corvane::kMailLogPath)))});

    // POP3 accounts that keep their mail fetch what the list of seen
    // messages does not hold; the gateway's daemon keeps its own list.
    QStringList keeping;
    for (const QVariant &v : mapped->accounts) {
        const QVariantMap r = v.toMap();
        const qint64 protocol = r.value(accountkey::kProtocol).toLongLong();
        if (r.value(accountkey::kKeepFlag).toBool() && (protocol == 2 || protocol == 3))
            keeping.append(r.value(accountkey::kName).toString());
    }
    const QString gatewayList = QLatin1String(corvane::kRootHome) + QStringLiteral(".fetchids");
    const std::optional<QString> idfile = setValue(text, "idfile");
    const QString refetch = keeping.isEmpty()
        ? QString()
        : QStringLiteral(": the POP3 accounts that keep mail on the server (%1) will fetch every message on it once "
                         "more at their first poll")
              .arg(keeping.join(QStringLiteral(", ")));
    if (idfile)
        mapped->differences.append({{}, {QStringLiteral("idfile")},
            printable(QStringLiteral("the file keeps the list of messages already seen in %1; the gateway's daemon "
                                     "keeps its own, %2%3")
                          .arg(config.value(QStringLiteral("idfile")).toString(), gatewayList, refetch))});
    else if (!keeping.isEmpty())
        mapped->differences.append({{}, {QStringLiteral("idfile")},
            QStringLiteral("the list of messages already seen (~/.fetchids of whoever ran the daemon) is not "
                           "carried over; the gateway's daemon keeps its own, %1%2")
                .arg(gatewayList, refetch)});
}

} // namespace

RunControlImport::Result RunControlImport::importFile(const QString &path, const QString &fetchmail)
{
    Result result;
    // Run as root for an administrator (sudo), the file is read and parsed
    // with the administrator's rights: an import shows nothing that only
    // root may read.
    const std::optional<corvane::InvokingUser> asUser = corvane::sudoInvokingUser();
    QString error;
    const std::optional<QByteArray> text = readAs(path, asUser, &error);
    if (!text) {
        result.error = QStringLiteral("%1 cannot be read: %2").arg(path, error);
        return result;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        result.error = QStringLiteral("no private temporary folder: %1").arg(folder.errorString());
        return result;
    }
    // The daemon reads only a run-control file of its own user: the folder
    // and the copy belong to whoever runs it.
    if (asUser) {
        const int dir =
            ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool given = dir >= 0 && ::fchown(dir, asUser->uid, asUser->gid) == 0;
        if (dir >= 0)
            ::close(dir);
        if (!given) {
            result.error = QStringLiteral("no private temporary folder for %1: %2")
                               .arg(QString::fromStdString(asUser->name), QString::fromLocal8Bit(std::strerror(errno)));
            return result;
        }
    }
    const QString copy = folder.filePath(QStringLiteral("fetchmailrc"));
    if (!writePrivate(copy, *text, asUser, &error)) {
        result.error = QStringLiteral("%1 cannot be copied for reading: %2").arg(path, error);
        return result;
    }

    QString runningUser;
    QString userHome;
    if (asUser) {
        runningUser = QString::fromStdString(asUser->name);
        const passwd *pw = getpwuid(asUser->uid);
        userHome = pw ? QFile::decodeName(pw->pw_dir) : QString();
    } else {
        const passwd *pw = getpwuid(getuid());
        runningUser = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
        userHome = qEnvironmentVariable("HOME");
    }
    ParserRun run = runParser(fetchmail, copy, path, folder.path(), asUser, runningUser);
    if (!run.error.isEmpty()) {
        result.error = run.error;
        return result;
    }
    const auto holdsHighBytes = [](const QByteArray &bytes) {
        return std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0x80; });
    };
    bool highBytes = holdsHighBytes(*text);
    Result mapped = parseConfigDump(run.dump, runningUser, highBytes);
    if (!mapped.ok)
        return mapped;

    // The daemon takes a password the file lacks from its user's ~/.netrc:
    // the importing user's is read for the accounts that need one.
    if (!mapped.needPassword.isEmpty() && !userHome.isEmpty()) {
        const std::optional<QByteArray> netrc =
            readAs(QDir(userHome).filePath(QStringLiteral(".netrc")), asUser, &error);
        if (netrc && writePrivate(folder.filePath(QStringLiteral(".netrc")), *netrc, asUser, &error)) {
            ParserRun withNetrc = runParser(fetchmail, copy, path, folder.path(), asUser, runningUser);
            const bool netrcHighBytes = highBytes || holdsHighBytes(*netrc);
            Result remapped =
                withNetrc.error.isEmpty() ? parseConfigDump(withNetrc.dump, runningUser, netrcHighBytes) : Result();
            if (remapped.ok) {
                for (const QString &name : mapped.needPassword) {
                    if (!remapped.needPassword.contains(name))
                        remapped.differences.append(
                            {name, {}, QStringLiteral("the password is taken from ~/.netrc, as the daemon took it")});
                }
                mapped = remapped;
                run = withNetrc;
                highBytes = netrcHighBytes;
            }
        }
    }
    mapped.daemonWarnings = run.warnings;
    QString ignored;
    const std::optional<QVariantMap> config = parseDumpLiteral(run.dump, &ignored, highBytes);
    announceFromText(QString::fromLocal8Bit(*text), config.value_or(QVariantMap()), &mapped);
    // The daemon puts a relative path next to the run-control file, here
    // the private copy: the plan names the original's folder.
    const QString original = QFileInfo(path).absolutePath();
    for (Difference &d : mapped.differences)
        d.text.replace(folder.path(), original);
    for (QString &line : mapped.daemonWarnings)
        line.replace(folder.path(), original);
    return mapped;
}
