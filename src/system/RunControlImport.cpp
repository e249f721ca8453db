// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlImport.h"
#include "SettingsKeys.h"

#include "AccountRecords.h"
#include "AccountValidation.h"
#include "ConfigDumpLiteral.h"
#include "GatewayOperations.h"
#include "InvokingUser.h"
#include "SettingsStore.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace {

QString shown(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("none");
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant &item : v.toList())
            items.append(shown(item));
        return items.join(QStringLiteral(", "));
    }
    if (v.typeId() == QMetaType::QString)
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    return v.toString();
}

// A value the daemon prints for an option that was not given.
bool isUnset(const QVariant &v)
{
    if (!v.isValid())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().isEmpty();
    case QMetaType::QVariantList:
        return v.toList().isEmpty();
    default:
        return v.toLongLong() == 0;
    }
}

// Options whose default is not "unset": the value the daemon prints when the
// file does not give them.
const QVariantMap &nonEmptyDefaults()
{
    static const QVariantMap defaults {
        // general
        {QStringLiteral("bouncemail"), qint64(1)},
        {QStringLiteral("softbounce"), qint64(1)},
        // server
        {QStringLiteral("active"), qint64(1)},
        {QStringLiteral("timeout"), qint64(300)},
        {QStringLiteral("auth"), QStringLiteral("any")},
        {QStringLiteral("dns"), qint64(1)},
        // user
        {QStringLiteral("rewrite"), qint64(1)},
        {QStringLiteral("warnings"), qint64(3600)},
        {QStringLiteral("fetchsizelimit"), qint64(100)},
        {QStringLiteral("fastuidl"), qint64(4)},
        {QStringLiteral("sslcertck"), qint64(1)},
    };
    return defaults;
}

// Lists every option of `entry` that is neither mapped (`handled`) nor at
// its default, as "<where>: option = value".
void listUnmapped(const QVariantMap &entry, const QStringList &handled, const QString &where, QStringList *out)
{
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        if (handled.contains(it.key()))
            continue;
        const auto def = nonEmptyDefaults().constFind(it.key());
        const bool atDefault = def != nonEmptyDefaults().cend() ? it.value() == def.value() : isUnset(it.value());
        if (!atDefault)
            out->append(QStringLiteral("%1: %2 = %3").arg(where, it.key(), shown(it.value())));
    }
}

QString joinedList(const QVariant &v)
{
    QStringList items;
    for (const QVariant &item : v.toList())
        items.append(item.toString());
    return items.join(QLatin1Char(' '));
}

// A text from the file as one line of plain text: control characters and
// line separators written as escapes, so they reach no terminal or label.
QString printable(const QString &text)
{
    if (!holdsControlCharacter(text))
        return text;
    QString out;
    for (const QChar c : text) {
        if (holdsControlCharacter(QString(c)))
            out += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

std::optional<QVariantMap> RunControlImport::parseDumpLiteral(const QByteArray &dump, QString *error)
{
    return configdump::parseDump(dump, error);
}

RunControlImport::Result RunControlImport::parseConfigDump(const QByteArray &dump, const QString &runningUser)
{
    Result result;
    const std::optional<QVariantMap> config = parseDumpLiteral(dump, &result.error);
    if (!config)
        return result;

    // The general settings.
    const QVariant postmaster = config->value(QStringLiteral("postmaster"));
    if (postmaster.isValid())
        result.postmaster = postmaster.toString();
    const qint64 interval = config->value(QStringLiteral("poll_interval")).toLongLong();
    if (interval > 0) {
        // The gateway knows nine intervals: the nearest one is taken.
        size_t best = 0;
        for (size_t i = 1; i < kTimerSecs.size(); ++i) {
            if (std::llabs(kTimerSecs[i] - interval) < std::llabs(kTimerSecs[best] - interval))
                best = i;
        }
        result.timerIndex = int(best);
        if (kTimerSecs[best] != interval)
            result.unmapped.append(QStringLiteral("set daemon %1: the nearest interval the gateway offers, %2 "
                                                  "seconds, is used")
                                       .arg(QString::number(interval), QString::number(kTimerSecs[best])));
    } else {
        result.unmapped.append(QStringLiteral("no \"set daemon\": the gateway always runs the daemon at an "
                                              "interval; the current one is kept"));
    }
    QVariantMap general = *config;
    // The idfile is always printed, in the home folder of whoever ran the
    // parser; only another name is worth mentioning.
    if (general.value(QStringLiteral("idfile")).toString().endsWith(QLatin1String("/.fetchids")))
        general.remove(QStringLiteral("idfile"));
    // The gateway always logs through the system log.
    listUnmapped(general,
        {QStringLiteral("postmaster"), QStringLiteral("poll_interval"), QStringLiteral("servers"),
            QStringLiteral("syslog")},
        QStringLiteral("general"), &result.unmapped);

    // One account per user entry of every server entry.
    for (const QVariant &serverValue : config->value(QStringLiteral("servers")).toList()) {
        const QVariantMap server = serverValue.toMap();
        const QString pollname = server.value(QStringLiteral("pollname")).toString();
        const QString protocolName = server.value(QStringLiteral("protocol")).toString();
        int protocol = -1;
        for (size_t i = 0; i < kTagProtocolVals.size(); ++i) {
            if (protocolName.compare(QLatin1String(kTagProtocolVals[i]), Qt::CaseInsensitive) == 0)
                protocol = int(i);
        }
        if (protocol < 0) {
            result.unmapped.append(QStringLiteral("%1: protocol %2 is not one the gateway offers; the server is "
                                                  "not imported")
                                       .arg(pollname, protocolName));
            continue;
        }
        QStringList serverHandled {QStringLiteral("pollname"), QStringLiteral("protocol"), QStringLiteral("service"),
            QStringLiteral("envelope"), QStringLiteral("qvirtual"), QStringLiteral("localdomains"),
            QStringLiteral("users"), QStringLiteral("esmtpname")};
        const QString envelope = server.value(QStringLiteral("envelope")).toString();
        const QString qvirtual = server.value(QStringLiteral("qvirtual")).toString();
        const QVariant service = server.value(QStringLiteral("service"));
        qint64 port = 0;
        QStringList serverNotes;
        if (service.isValid()) {
            bool numeric = false;
            port = service.toString().toLongLong(&numeric);
            if (!numeric || port <= 0 || port > 65535) {
                serverNotes.append(QStringLiteral("%1: service = %2 (the gateway takes a port number; the "
                                                  "protocol's default port is used)")
                                       .arg(pollname, shown(service)));
                port = 0;
            }
        }
        listUnmapped(server, serverHandled, pollname, &serverNotes);
        result.unmapped += serverNotes;

        for (const QVariant &userValue : server.value(QStringLiteral("users")).toList()) {
            const QVariantMap user = userValue.toMap();
            const QString remote = user.value(QStringLiteral("remote")).toString();
            const QString where = pollname + QLatin1Char('/') + remote;
            QVariantMap record;
            // The name holds no control character of its own: a refused
            // server or user is named as that field.
            record.insert(accountkey::kName, printable(remote + QLatin1Char('@') + pollname));
            record.insert(accountkey::kServer, pollname);
            record.insert(accountkey::kUser, remote);
            QString pass = user.value(QStringLiteral("password")).toString();
            if (pass.contains(QChar::ReplacementCharacter)) {
                result.unmapped.append(QStringLiteral("%1: the password holds characters the daemon's parser does "
                                                      "not show; the account is imported without it (set it with "
                                                      "\"edit %2 --ask-password\")")
                                           .arg(where, record.value(accountkey::kName).toString()));
                pass.clear();
            }
            if (!obsficateString(pass)) {
                result.unmapped.append(QStringLiteral("%1: the password cannot be stored (more than 255 bytes, or "
                                                      "characters outside Latin-1); the account is not imported")
                                           .arg(where));
                continue;
            }
            record.insert(accountkey::kPass, pass);
            const bool qmail = !qvirtual.isEmpty();
            record.insert(accountkey::kQmailFlag, qint64(qmail ? 1 : 0));
            record.insert(accountkey::kQvirtual, qvirtual);
            // "Received" is what the daemon prints when no envelope is set.
            const bool defaultEnvelope = !qmail && (envelope.isEmpty() || envelope == QLatin1String("Received"));
            record.insert(accountkey::kEnvelopeFlag, qint64(defaultEnvelope ? 1 : 0));
            record.insert(accountkey::kEnvelope, defaultEnvelope ? QStringLiteral("Received:") : envelope);
            // Named in the file the gateway writes, as for every new account.
            if (defaultEnvelope)
                record.insert(accountkey::kEnvelopeNamed, qint64(1));
            record.insert(accountkey::kDomains, joinedList(server.value(QStringLiteral("localdomains"))));
            record.insert(accountkey::kSmtpHost, joinedList(user.value(QStringLiteral("smtphunt"))));
            record.insert(accountkey::kKeepFlag, qint64(user.value(QStringLiteral("keep")).toBool() ? 1 : 0));
            record.insert(accountkey::kFetchAllFlag, qint64(user.value(QStringLiteral("fetchall")).toBool() ? 1 : 0));
            record.insert(accountkey::kProtocol, qint64(protocol));
            if (user.value(QStringLiteral("ssl")).toBool())
                record.insert(accountkey::kSsl, qint64(1));
            if (port > 0)
                record.insert(accountkey::kPort, port);

            QStringList userHandled {QStringLiteral("remote"), QStringLiteral("password"), QStringLiteral("localnames"),
                QStringLiteral("keep"), QStringLiteral("fetchall"), QStringLiteral("ssl"), QStringLiteral("smtphunt")};
            // A pinned fingerprint goes with "no sslcertck", as the gateway
            // writes it; without one, "no sslcertck" has no field.
            const QString fingerprint = user.value(QStringLiteral("sslfingerprint")).toString();
            static const QRegularExpression md5(QStringLiteral("\\A[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){15}\\z"));
            if (!fingerprint.isEmpty() && md5.match(fingerprint).hasMatch()) {
                record.insert(accountkey::kSslFingerprint, fingerprint.toUpper());
                userHandled << QStringLiteral("sslfingerprint") << QStringLiteral("sslcertck");
            }
            // The gateway delivers every message to the name in its envelope
            // ("to * here"); the daemon lists whoever ran it first.
            QStringList names;
            bool wildcard = false;
            for (const QVariant &n : user.value(QStringLiteral("localnames")).toList()) {
                if (n.toString() == QLatin1String("*"))
                    wildcard = true;
                else
                    names.append(n.toString());
            }
            if (wildcard && !names.isEmpty() && names.first() == runningUser)
                names.removeFirst();
            if (!wildcard || !names.isEmpty())
                result.unmapped.append(QStringLiteral("%1: local names %2 (the gateway delivers to every local "
                                                      "name, \"to * here\")")
                                           .arg(where, names.join(QLatin1Char(' '))));
            listUnmapped(user, userHandled, where, &result.unmapped);
            // The account sheet's own checks, as for an account typed in:
            // one record they refuse refuses the whole import. So does a
            // value the dump could not show (see LiteralReader::string).
            QString problem;
            const std::pair<const char *, const char *> shownFields[] = {
                {"server", "Server"},
                {"user", "User name"},
                {"qvirtual", "Qvirtual prefix"},
                {"envelope", "Envelope header"},
                {"domains", "Local domains"},
                {"smtphost", "SMTP host"},
            };
            for (const auto &[key, label] : shownFields) {
                if (problem.isEmpty()
                    && record.value(QLatin1String(key)).toString().contains(QChar::ReplacementCharacter))
                    problem = QStringLiteral("The field \u201C%1\u201D holds characters outside ASCII, which the "
                                             "daemon's parser does not show.")
                                  .arg(QLatin1String(label));
            }
            if (!problem.isEmpty() || !accountRecord(gateway::fieldsFromRecord(record), &problem)) {
                result.accounts.clear();
                result.unmapped.clear();
                result.invalid = true;
                result.error = QStringLiteral("The account \u201C%1\u201D cannot be imported: %2 Nothing was "
                                              "imported; correct the run-control file and import it again.")
                                   .arg(printable(record.value(accountkey::kName).toString()), problem);
                return result;
            }
            result.accounts.append(record);
        }
    }
    for (QString &line : result.unmapped)
        line = printable(line);
    result.ok = true;
    return result;
}

RunControlImport::Result RunControlImport::importFile(const QString &path, const QString &fetchmail)
{
    Result result;
    // Run as root for an administrator (sudo), the file is read and parsed
    // with the administrator's rights: an import shows nothing that only
    // root may read.
    const std::optional<corvane::InvokingUser> asUser = corvane::sudoInvokingUser();
    QByteArray text;
    if (asUser) {
        std::string content;
        int error = 0;
        if (!corvane::readFileAsUser(QFile::encodeName(path).toStdString(), *asUser, &content, &error)) {
            result.error =
                QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
            return result;
        }
        text = QByteArray::fromStdString(content);
    } else {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("%1 cannot be read: %2").arg(path, source.errorString());
            return result;
        }
        text = source.readAll();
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
    QFile out(copy);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || (asUser && ::fchown(out.handle(), asUser->uid, asUser->gid) != 0) || out.write(text) != text.size()
        || !out.flush()) {
        result.error = QStringLiteral("%1 cannot be copied for reading: %2").arg(path, out.errorString());
        return result;
    }
    out.close();

    QProcess daemon;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("FETCHMAILHOME"));
    env.remove(QStringLiteral("FETCHMAILUSER"));
    QString runningUser;
    if (asUser) {
        runningUser = QString::fromStdString(asUser->name);
        env.insert(QStringLiteral("USER"), runningUser);
        env.insert(QStringLiteral("LOGNAME"), runningUser);
        daemon.setChildProcessModifier([user = *asUser] {
            if (!corvane::becomeUser(user))
                ::_exit(127);
        });
    } else {
        const passwd *pw = getpwuid(getuid());
        runningUser = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    }
    daemon.setProcessEnvironment(env);
    daemon.setStandardInputFile(QProcess::nullDevice());
    daemon.start(fetchmail, {QStringLiteral("--configdump"), QStringLiteral("-f"), copy});
    if (!daemon.waitForFinished(30000) || daemon.exitStatus() != QProcess::NormalExit) {
        daemon.kill();
        result.error = QStringLiteral("%1 could not be run: %2").arg(fetchmail, daemon.errorString());
        return result;
    }
    const QByteArray dump = daemon.readAllStandardOutput();
    if (daemon.exitCode() != 0 || !dump.contains("fetchmailrc = ")) {
        QString said = QString::fromLocal8Bit(daemon.readAllStandardError()).trimmed();
        said.replace(copy, path);
        result.error = QStringLiteral("the daemon could not read %1: %2").arg(path, printable(said));
        return result;
    }
    Result mapped = parseConfigDump(dump, runningUser);
    // The dump always names a postmaster, the daemon's default when the file
    // sets none; only one the file sets replaces the gateway's.
    static const QRegularExpression setPostmaster(QStringLiteral("^\\s*set\\s+postmaster\\b"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    if (!setPostmaster.match(QString::fromLocal8Bit(text)).hasMatch())
        mapped.postmaster.reset();
    return mapped;
}

RunControlImport::Plan RunControlImport::plan(
    const Result &imported, const QVariantList &existingAccounts, const QString &postmaster, int timerIndex)
{
    Plan p;
    QStringList taken;
    for (const QVariant &v : existingAccounts)
        taken.append(v.toMap().value(QStringLiteral("name")).toString());
    for (const QVariant &v : imported.accounts) {
        QVariantMap r = v.toMap();
        const QString twice = gateway::sameMailboxProblem(existingAccounts + p.added, r);
        if (!twice.isEmpty()) {
            p.skipped.append(twice);
            continue;
        }
        const QString base = r.value(accountkey::kName).toString();
        QString name = base;
        for (int n = 2; taken.contains(name); ++n)
            name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        r.insert(accountkey::kName, name);
        taken.append(name);
        p.added.append(r);
    }
    if (imported.postmaster && *imported.postmaster != postmaster)
        p.postmaster = imported.postmaster;
    if (imported.timerIndex && *imported.timerIndex != timerIndex)
        p.timerIndex = imported.timerIndex;
    return p;
}
