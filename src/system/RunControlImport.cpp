// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlImport.h"
#include "RunControlImport_p.h"
#include "SettingsKeys.h"

#include "AccountRecords.h"
#include "AccountValidation.h"
#include "ConfigDumpLiteral.h"
#include "GatewayOperations.h"
#include "SettingsStore.h"

#include "RunControlValues.h"

#include <QRegularExpression>

#include <cstdlib>
#include <utility>

namespace importdetail {

// Renders a value for a Difference message. A None value prints as none. Any option whose name
// contains "password" is masked. A list is joined with commas, each item rendered the same way, so
// a list of passwords stays masked. Strings are quoted and numbers print as plain text.
QString shown(const QString &option, const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("none");
    if (option.contains(QLatin1String("password")))
        return QStringLiteral("(hidden)");
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList items;
        for (const QVariant &item : v.toList())
            items.append(shown(option, item));
        return items.join(QStringLiteral(", "));
    }
    if (v.typeId() == QMetaType::QString)
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    return v.toString();
}

// Decides whether a value needs no report. An option in the table below counts as default only at
// its listed value. Any other option counts as default when absent, when it is an empty string or
// list, or when it is a number equal to zero. Example: timeout 300 and fetchlimit 0 are defaults,
// while timeout 0 and warnings 0 are reported.
bool atDefault(const QString &option, const QVariant &v)
{
    // Options whose default is not "unset": the value the daemon prints
    // when the file does not give them.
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
    // A table entry decides alone. An absent value for such an option compares unequal to its
    // default, so it is reported.
    const auto def = defaults.constFind(option);
    if (def != defaults.cend())
        return v == def.value();
    if (!v.isValid())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().isEmpty();
    case QMetaType::QVariantList:
        return v.toList().isEmpty();
    // Numbers fall here, and so do TRUE/FALSE, which the dump gives as qint64 1 or 0.
    default:
        return v.toLongLong() == 0;
    }
}

// Appends one Difference for each option of the entry that the caller has neither marked as
// handled nor found at its default. "active" gets its own message because its default is 1, so
// reaching this point means the file skips the server.
void listUnmapped(const QVariantMap &entry, const QStringList &handled, const QString &account, QList<Difference> *out)
{
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        if (handled.contains(it.key()) || atDefault(it.key(), it.value()))
            continue;
        if (it.key() == QLatin1String("active"))
            out->append({account, {it.key()},
                QStringLiteral("the file skips this server (\"skip\"); the gateway polls it at every interval")});
        else
            out->append({account, {it.key()},
                QStringLiteral("%1 = %2 is not kept (the gateway has no setting for it)")
                    .arg(it.key(), shown(it.key(), it.value()))});
    }
}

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

// Builds the account's readable name, such as "joe at mail.example.org", with control characters
// escaped. plan() and the Difference entries match accounts by this exact string.
QString accountName(const QString &remote, const QString &pollname)
{
    return printable(remote + QStringLiteral(" at ") + pollname);
}

} // namespace importdetail

using namespace importdetail;

QStringList RunControlImport::Result::lines() const
{
    QStringList out;
    for (const Difference &d : differences)
        out.append(d.line());
    return out;
}

std::optional<QVariantMap> RunControlImport::parseDumpLiteral(
    const QByteArray &dump, QString *error, bool highBytesLost)
{
    return configdump::parseDump(dump, error, highBytesLost);
}

// A dump that does not parse returns at once with ok still false and the parser's message in
// error. After that, the general settings are read, then one record is built per user of each
// server. Each account's notes are merged into the result only after the account passes the
// checks.
RunControlImport::Result RunControlImport::parseConfigDump(
    const QByteArray &dump, const QString &runningUser, bool highBytesLost)
{
    Result result;
    const std::optional<QVariantMap> config = parseDumpLiteral(dump, &result.error, highBytesLost);
    if (!config)
        return result;

    // The general settings.
    const QVariant postmaster = config->value(QStringLiteral("postmaster"));
    // postmaster stays nullopt unless the dump gives a value, which plan() reads as "the file sets
    // no postmaster". daemonPostmaster takes the text either way, and it is empty for None.
    if (postmaster.isValid())
        result.postmaster = postmaster.toString();
    result.daemonPostmaster = postmaster.toString();
    // The default 1 makes an absent bouncemail mean that bounces stay on. Only an explicit 0 sets
    // noBounceMail.
    result.noBounceMail = !config->value(QStringLiteral("bouncemail"), qint64(1)).toBool();
    // A None or absent poll_interval converts to 0. Like any value that is not positive, it takes
    // the else branch.
    const qint64 interval = config->value(QStringLiteral("poll_interval")).toLongLong();
    if (interval > 0) {
        // The gateway knows nine intervals: the nearest one is taken.
        size_t best = 0;
        // Picks the entry at the smallest absolute distance. Because the comparison is strict, a
        // tie keeps the earlier index. For example, with neighbouring entries of 300 and 600, an
        // interval of 450 picks 300.
        for (size_t i = 1; i < kTimerSecs.size(); ++i) {
            if (std::llabs(kTimerSecs[i] - interval) < std::llabs(kTimerSecs[best] - interval))
                best = i;
        }
        result.timerIndex = int(best);
        // An exact match adds no note. Otherwise the note gives both the file's interval and the
        // one used.
        if (kTimerSecs[best] != interval)
            result.differences.append({{}, {QStringLiteral("poll_interval")},
                QStringLiteral("set daemon %1: the nearest interval the gateway offers, %2 seconds, is used")
                    .arg(QString::number(interval), QString::number(kTimerSecs[best]))});
    } else {
        // timerIndex stays nullopt here, so plan() leaves the current interval alone.
        result.differences.append({{}, {QStringLiteral("poll_interval")},
            QStringLiteral("no \"set daemon\": the gateway always runs the daemon at an interval; the current one is "
                           "kept")});
    }
    // The gateway always logs through the system log; the idfile and the
    // logfile are announced by importFile, which sees the file's text.
    listUnmapped(*config,
        {QStringLiteral("postmaster"), QStringLiteral("poll_interval"), QStringLiteral("servers"),
            QStringLiteral("syslog"), QStringLiteral("bouncemail"), QStringLiteral("idfile"),
            QStringLiteral("logfile")},
        {}, &result.differences);

    // One account per user entry of every server entry.
    for (const QVariant &serverValue : config->value(QStringLiteral("servers")).toList()) {
        const QVariantMap server = serverValue.toMap();
        const QString pollname = server.value(QStringLiteral("pollname")).toString();
        const QString protocolName = server.value(QStringLiteral("protocol")).toString();
        int protocol = -1;
        // The match ignores case. A later match would overwrite an earlier one. The index found is
        // stored in each record as the protocol.
        for (size_t i = 0; i < kTagProtocolVals.size(); ++i) {
            if (protocolName.compare(QLatin1String(kTagProtocolVals[i]), Qt::CaseInsensitive) == 0)
                protocol = int(i);
        }
        // An unknown protocol drops the server and all its users with a single note. The import
        // still goes on and can end ok.
        if (protocol < 0) {
            result.differences.append({printable(pollname), {QStringLiteral("protocol")},
                QStringLiteral("protocol %1 is not one the gateway offers; the server is not imported")
                    .arg(protocolName)});
            continue;
        }
        // Lists the server options this function or mapUserOptions consumes; timeout and uidl are
        // read there.
        QStringList serverHandled {QStringLiteral("pollname"), QStringLiteral("protocol"), QStringLiteral("service"),
            QStringLiteral("envelope"), QStringLiteral("qvirtual"), QStringLiteral("localdomains"),
            QStringLiteral("users"), QStringLiteral("timeout"), QStringLiteral("uidl")};
        // The daemon names itself to an SMTP server as whoever runs it.
        if (server.value(QStringLiteral("esmtpname")).toString() == runningUser)
            serverHandled.append(QStringLiteral("esmtpname"));
        // envelope, qvirtual and service are per server, so every user entry of the server shares
        // them.
        const QString envelope = server.value(QStringLiteral("envelope")).toString();
        const QString qvirtual = server.value(QStringLiteral("qvirtual")).toString();
        const QVariant service = server.value(QStringLiteral("service"));
        qint64 port = 0;
        QList<Difference> serverNotes;
        if (service.isValid()) {
            bool numeric = false;
            // Only a decimal number from 1 to 65535 is kept. A service name or an out-of-range
            // number leaves port at 0, so no port is stored and the protocol's default applies.
            port = service.toString().toLongLong(&numeric);
            if (!numeric || port <= 0 || port > 65535) {
                serverNotes.append({printable(pollname), {QStringLiteral("service")},
                    QStringLiteral("service = %1 is not kept (the gateway takes a port number; the protocol's "
                                   "default port is used)")
                        .arg(shown(QStringLiteral("service"), service))});
                port = 0;
            }
        }
        // Server notes are made once per server, not once per user. They are escaped as a whole
        // because shown() inserts values from the file unescaped.
        listUnmapped(server, serverHandled, printable(pollname), &serverNotes);
        for (Difference &d : serverNotes)
            d.text = printable(d.text);
        result.differences += serverNotes;

        // Each user entry becomes one account. Accounts are checked and appended in the file's
        // order.
        for (const QVariant &userValue : server.value(QStringLiteral("users")).toList()) {
            const QVariantMap user = userValue.toMap();
            const QString remote = user.value(QStringLiteral("remote")).toString();
            const QString name = accountName(remote, pollname);
            QList<Difference> notes;
            QVariantMap record;
            // The name holds no control character of its own: a refused
            // server or user is named as that field.
            record.insert(accountkey::kName, name);
            record.insert(accountkey::kServer, pollname);
            record.insert(accountkey::kUser, remote);
            const QVariant password = user.value(QStringLiteral("password"));
            QString pass = password.toString();
            // A missing password does not stop the import. The account is kept and its name is
            // listed in needPassword.
            if (!password.isValid()) {
                result.needPassword.append(name);
                notes.append({name, {QStringLiteral("password")},
                    QStringLiteral("no password, neither in the file nor in ~/.netrc: give it (corvane-gateway-cli "
                                   "edit '%1' --ask-password, or in the account sheet) before Apply, which refuses an "
                                   "account without one")
                        .arg(name)});
            } else if (pass.contains(QChar::ReplacementCharacter)) {
                result.needPassword.append(name);
                notes.append({name, {QStringLiteral("password")},
                    QStringLiteral("the password holds characters the daemon's parser does not show; the account "
                                   "is imported without it (set it with corvane-gateway-cli edit '%1' "
                                   "--ask-password, or in the account sheet)")
                        .arg(name)});
                pass.clear();
            }
            // A password that obsficateString refuses drops only this account, with a note. Notes
            // already gathered for it in notes are not merged. A cleared or missing password
            // reaches this check as an empty string.
            if (!obsficateString(pass)) {
                result.differences.append({name, {QStringLiteral("password")},
                    QStringLiteral("the password cannot be stored (more than 255 bytes, or characters outside "
                                   "Latin-1); the account is not imported")});
                continue;
            }
            record.insert(accountkey::kPass, pass);
            // A non-empty qvirtual turns on the qmail flag.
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
            // Local domains and the SMTP hosts from smtphunt are stored as space-separated lists.
            record.insert(accountkey::kDomains,
                QStringList(server.value(QStringLiteral("localdomains")).toStringList()).join(QLatin1Char(' ')));
            record.insert(
                accountkey::kSmtpHost, user.value(QStringLiteral("smtphunt")).toStringList().join(QLatin1Char(' ')));
            record.insert(accountkey::kKeepFlag, qint64(user.value(QStringLiteral("keep")).toBool() ? 1 : 0));
            record.insert(accountkey::kFetchAllFlag, qint64(user.value(QStringLiteral("fetchall")).toBool() ? 1 : 0));
            // The combined flag is set only when both keep and fetchall are on.
            if (user.value(QStringLiteral("keep")).toBool() && user.value(QStringLiteral("fetchall")).toBool())
                record.insert(accountkey::kKeepFetchAll, qint64(1));
            record.insert(accountkey::kProtocol, qint64(protocol));
            if (user.value(QStringLiteral("ssl")).toBool())
                record.insert(accountkey::kSsl, qint64(1));
            if (port > 0)
                record.insert(accountkey::kPort, port);

            QStringList userHandled {QStringLiteral("remote"), QStringLiteral("password"), QStringLiteral("keep"),
                QStringLiteral("fetchall"), QStringLiteral("ssl"), QStringLiteral("smtphunt")};
            // A file rendered by a configuration tool may have kept its
            // variables: the daemon expands none of them, nor does the gateway.
            static const QRegularExpression variable(QStringLiteral("\\$\\{?[A-Za-z_][A-Za-z0-9_]*\\}?"));
            for (const auto &[what, value] : {std::pair {"server name", pollname}, std::pair {"user name", remote},
                     std::pair {"password", password.toString()}}) {
                if (value.contains(variable))
                    notes.append({name, {},
                        QStringLiteral("the %1 holds what looks like a template variable (\"$NAME\" or \"${NAME}\"): "
                                       "the daemon took it literally, and so does the gateway")
                            .arg(QLatin1String(what))});
            }
            // mapUserOptions may overwrite the envelope, qvirtual and domains set above, and it
            // extends userHandled. For that reason listUnmapped must run after it.
            mapUserOptions(server, user, runningUser, &record, &userHandled, &notes);
            listUnmapped(user, userHandled, name, &notes);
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
            // Only the first field holding a replacement character is named. This check runs
            // before accountRecord so that the message points at the field the dump could not
            // show.
            for (const auto &[key, label] : shownFields) {
                if (problem.isEmpty()
                    && record.value(QLatin1String(key)).toString().contains(QChar::ReplacementCharacter))
                    problem = QStringLiteral("The field \u201C%1\u201D holds characters outside ASCII, which the "
                                             "daemon's parser does not show.")
                                  .arg(QLatin1String(label));
            }
            std::optional<QVariantMap> checked;
            if (problem.isEmpty())
                checked = accountRecord(gateway::fieldsFromRecord(record), &problem);
            if (!checked) {
                // Resetting Result drops the accounts and differences gathered so far, so the
                // caller sees only invalid and error, and ok stays false.
                result = Result();
                result.invalid = true;
                result.error = QStringLiteral("The account \u201C%1\u201D cannot be imported: %2 Nothing was "
                                              "imported; correct the run-control file and import it again.")
                                   .arg(name, problem);
                return result;
            }
            for (Difference &d : notes)
                d.text = printable(d.text);
            result.differences += notes;
            result.accounts.append(*checked);
        }
    }
    // ok is true even when the file yields no account.
    result.ok = true;
    return result;
}

// A record with no SMTP host names localhost. An unknown program id shows as "?". Any delivery
// value not matched below, including none at all, is described as sorting by recipient.
QString RunControlImport::deliverySummary(const QVariantMap &record)
{
    const QString delivery = record.value(accountkey::kDelivery).toString();
    const QString user = record.value(accountkey::kLocalUser).toString();
    QString host = record.value(accountkey::kSmtpHost).toString();
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    if (delivery == accountkey::kDeliveryLocalUser)
        return QStringLiteral("everything to the local user %1 (over SMTP to %2)").arg(user, host);
    if (delivery == accountkey::kDeliveryLmtp)
        return QStringLiteral("everything to the local user %1 over LMTP to %2").arg(user, host);
    if (delivery == accountkey::kDeliveryProgram) {
        const corvane::DeliveryProgram *p =
            corvane::deliveryProgram(record.value(accountkey::kMda).toString().toStdString());
        const QString command =
            p ? QString::fromUtf8(p->command.data(), qsizetype(p->command.size())) : QStringLiteral("?");
        return QStringLiteral("everything to the local user %1 through \"%2\"").arg(user, command);
    }
    return QStringLiteral("sorted by recipient, over SMTP to %1").arg(host);
}

// Starts from the import's differences. Each imported account is compared against the existing
// accounts plus those already added, so a second entry for the same mailbox in the file is skipped
// as well.
RunControlImport::Plan RunControlImport::plan(const Result &imported, const QVariantList &existingAccounts,
    const QString &postmaster, int timerIndex, bool noBounceMail)
{
    Plan p;
    p.differences = imported.differences;
    QStringList taken;
    for (const QVariant &v : existingAccounts)
        taken.append(v.toMap().value(accountkey::kName).toString());
    bool sorting = false;
    for (const QVariant &v : imported.accounts) {
        QVariantMap r = v.toMap();
        const QString twice = gateway::sameMailboxProblem(existingAccounts + p.added, r);
        if (!twice.isEmpty()) {
            p.skipped.append(twice);
            continue;
        }
        const QString base = r.value(accountkey::kName).toString();
        QString name = base;
        // Appends a counter until the name is free. If "joe at x" and "joe at x (2)" are taken,
        // the account becomes "joe at x (3)".
        for (int n = 2; taken.contains(name); ++n)
            name = QStringLiteral("%1 (%2)").arg(base).arg(n);
        r.insert(accountkey::kName, name);
        taken.append(name);
        // The plan names the account as it will be stored.
        if (name != base) {
            // Differences that were filed under the base name are moved to the new name. Their
            // "edit '<name>' " command text is rewritten to match, so the command shown targets
            // the stored account.
            const QString editBase = QStringLiteral("edit '%1' ").arg(base);
            const QString editName = QStringLiteral("edit '%1' ").arg(name);
            for (Difference &d : p.differences) {
                if (d.account == base) {
                    d.account = name;
                    d.text.replace(editBase, editName);
                }
            }
        }
        // needPassword was filled with base names, but the plan lists the name the account will be
        // stored under.
        if (imported.needPassword.contains(base))
            p.needPassword.append(name);
        // The daemon idles on one account only, and while it does no other
        // account is polled: idle is kept only for an account on its own.
        if (r.value(accountkey::kIdle).toBool() && existingAccounts.size() + imported.accounts.size() > 1) {
            r.remove(accountkey::kIdle);
            p.differences.append({name, {QStringLiteral("idle")},
                QStringLiteral("idle is not kept: the daemon idles on one account only, and while it does, the "
                               "gateway's other accounts would not be polled; the mail is fetched at every "
                               "interval instead")});
        }
        p.added.append(r);
        // Any added record without a delivery key sorts by recipient, and sorting sends unclaimed
        // mail to the postmaster.
        sorting = sorting || !r.contains(accountkey::kDelivery);
    }
    // A general setting enters the plan only when it differs from the current one, so
    // Plan::isEmpty() stays true for an import that changes nothing.
    if (imported.postmaster && *imported.postmaster != postmaster)
        p.postmaster = imported.postmaster;
    if (imported.timerIndex && *imported.timerIndex != timerIndex)
        p.timerIndex = imported.timerIndex;
    // Only a file that turns bouncing off changes the setting.
    if (imported.noBounceMail && !noBounceMail)
        p.noBounceMail = true;
    // Without "set postmaster" the daemon used its default; the gateway's
    // postmaster (or, when empty, the daemon's default for root, which runs
    // it) receives what no recipient claims, and the bounces that
    // no-bouncemail keeps from the senders.
    const QString gatewayPostmaster = postmaster.isEmpty() ? QStringLiteral("postmaster") : postmaster;
    // The postmaster note matters only when something reaches the postmaster, either unclaimed
    // mail from sorting or bounces held back by no-bouncemail.
    const bool postmasterMatters = sorting || imported.noBounceMail;
    if (!imported.postmaster && postmasterMatters && !imported.daemonPostmaster.isEmpty()
        && imported.daemonPostmaster != gatewayPostmaster) {
        p.differences.append({{}, {QStringLiteral("postmaster")},
            QStringLiteral("the file sets no postmaster: mail that the daemon gave to '%1' (whoever ran it) will go "
                           "to the postmaster '%2'")
                .arg(imported.daemonPostmaster, gatewayPostmaster)});
    }
    return p;
}
