// SPDX-License-Identifier: GPL-3.0-or-later
// The import of one user entry's delivery and fetch options.
#include "RunControlImport_p.h"
#include "SettingsKeys.h"

#include "RunControlValues.h"

#include <QRegularExpression>

#include <string>

namespace importdetail {

namespace {

// Builds a QString from UTF-8 text, as the delivery program and TLS tables hold it.
QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The id of the allowed delivery program that `command` runs, or empty.
// The program may be named by its path or by its name alone (the shell
// finds it on the PATH), and %T may be quoted; the arguments must be the
// allowed ones.
QString deliveryProgramId(const QString &command)
{
    // Compares commands word by word after splitting on whitespace, with a quoted %T treated as
    // %T. The first word must equal the allowed path or its last component, and the rest must
    // match exactly. For example, "prog -d '%T'" matches an allowed "/usr/bin/prog -d %T". The
    // first table entry that matches wins.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    auto words = [](const QString &text) {
        QStringList w = text.split(blanks, Qt::SkipEmptyParts);
        for (QString &word : w) {
            if (word == QLatin1String("'%T'") || word == QLatin1String("\"%T\""))
                word = QStringLiteral("%T");
        }
        return w;
    };
    const QStringList given = words(command);
    if (given.isEmpty())
        return {};
    for (const corvane::DeliveryProgram &p : corvane::kDeliveryPrograms) {
        const QStringList allowed = words(fromView(p.command));
        const QString path = allowed.first();
        const bool sameProgram = given.first() == path || given.first() == path.section(QLatin1Char('/'), -1);
        if (sameProgram && given.mid(1) == allowed.mid(1))
            return fromView(p.id);
    }
    return {};
}

// Lists every allowed command in quotes, separated by commas, for the message about a refused
// program.
QString allowedProgramNames()
{
    QStringList commands;
    for (const corvane::DeliveryProgram &p : corvane::kDeliveryPrograms)
        commands.append(QLatin1Char('"') + fromView(p.command) + QLatin1Char('"'));
    return commands.join(QStringLiteral(", "));
}

// Returns the option's text, which is empty when the option is absent or None.
QString text(const QVariantMap &entry, const char *option)
{
    return entry.value(QLatin1String(option)).toString();
}

} // namespace

// Everything added to handled is kept out of listUnmapped. Options this function maps, or reports
// in its own notes, are therefore never reported twice.
void mapUserOptions(const QVariantMap &server, const QVariantMap &user, const QString &runningUser, QVariantMap *record,
    QStringList *handled, QList<Difference> *differences)
{
    const QString account = accountName(
        user.value(QStringLiteral("remote")).toString(), server.value(QStringLiteral("pollname")).toString());
    // Every note passes through printable(), because the messages embed folder names, commands and
    // paths from the file.
    const auto differ = [&](QStringList options, const QString &what) {
        differences->append({account, std::move(options), printable(what)});
    };
    *handled << QStringLiteral("localnames") << QStringLiteral("mda") << QStringLiteral("lmtp")
             << QStringLiteral("smtpname") << QStringLiteral("smtpaddress") << QStringLiteral("mailboxes")
             << QStringLiteral("rewrite") << QStringLiteral("sslproto") << QStringLiteral("sslcertpath")
             << QStringLiteral("sslcert") << QStringLiteral("sslkey") << QStringLiteral("fetchlimit")
             << QStringLiteral("limit") << QStringLiteral("idle") << QStringLiteral("antispam");

    // Delivery. One local name: single-drop, everything to that user. A
    // wildcard, several names or mapped names: the daemon sorts by the
    // recipients in the headers, which the gateway does with "to * here".
    QStringList names, mappedNames;
    bool wildcard = false;
    // A two-item list in localnames is a mapping, shown as "remote = local". A "*" sets the
    // wildcard. Any other entry is a plain local name.
    for (const QVariant &n : user.value(QStringLiteral("localnames")).toList()) {
        if (n.typeId() == QMetaType::QVariantList) {
            const QVariantList pair = n.toList();
            mappedNames.append(QStringLiteral("%1 = %2").arg(pair.value(0).toString(), pair.value(1).toString()));
        } else if (n.toString() == QLatin1String("*")) {
            wildcard = true;
        } else {
            names.append(n.toString());
        }
    }
    const QString mda = text(user, "mda");
    const bool lmtp = user.value(QStringLiteral("lmtp")).toBool();
    const QString smtpHosts = record->value(accountkey::kSmtpHost).toString();
    const QString smtpShown = smtpHosts.isEmpty() ? QStringLiteral("localhost") : smtpHosts;
    // The daemon strips carriage returns for a delivery program unless told
    // otherwise: a dump that shows that default says nothing about the file.
    if (!mda.isEmpty())
        *handled << QStringLiteral("stripcr");
    // Carriage returns count as kept only when there is a delivery program and stripcr is off.
    const bool keepsCarriageReturns = !mda.isEmpty() && !user.value(QStringLiteral("stripcr")).toBool();

    // Single-drop needs exactly one plain name, no wildcard and no mapping. In that case the
    // sorting fields the caller set are reset to their defaults.
    if (!wildcard && names.size() == 1 && mappedNames.isEmpty()) {
        const QString localUser = names.first();
        record->insert(accountkey::kLocalUser, localUser);
        // Envelope, qvirtual and local domains matter only when sorting.
        record->insert(accountkey::kQmailFlag, qint64(0));
        record->insert(accountkey::kQvirtual, QString());
        record->insert(accountkey::kEnvelopeFlag, qint64(1));
        record->insert(accountkey::kEnvelope, QStringLiteral("Received:"));
        record->insert(accountkey::kDomains, QString());
        // Delivery defaults to LMTP or SMTP to the local user. Only a recognised delivery program
        // replaces it.
        QString delivery = lmtp ? accountkey::kDeliveryLmtp : accountkey::kDeliveryLocalUser;
        if (!mda.isEmpty()) {
            const QString id = deliveryProgramId(mda);
            if (!id.isEmpty()) {
                delivery = accountkey::kDeliveryProgram;
                record->insert(accountkey::kMda, id);
                if (keepsCarriageReturns)
                    differ({QStringLiteral("stripcr")},
                        QStringLiteral("carriage returns will be stripped before the delivery program, the daemon's "
                                       "default (the file said \"no stripcr\")"));
                const corvane::DeliveryProgram *p = corvane::deliveryProgram(id.toStdString());
                const QString written = fromView(p->command);
                // The stored id is written back as the table's command. A note appears whenever
                // the file's spelling differs, such as a bare name or a quoted %T.
                if (written != mda)
                    differ({QStringLiteral("mda")},
                        QStringLiteral("the delivery program \"%1\" is written as \"%2\", the same program")
                            .arg(mda, written));
            } else {
                differ({QStringLiteral("mda"), QStringLiteral("stripcr")},
                    QStringLiteral("mail for the local user %1 will go %2 to %3 instead of through the program "
                                   "\"%4\", which is not one the gateway runs (it runs only %5)")
                        .arg(localUser, lmtp ? QStringLiteral("over LMTP") : QStringLiteral("over SMTP"), smtpShown,
                            mda, allowedProgramNames()));
            }
        }
        record->insert(accountkey::kDelivery, delivery);
        // The note warns that the single name may be the daemon's fallback to whoever ran it, not
        // a name the file gave.
        if (localUser == runningUser)
            differ({},
                QStringLiteral("everything goes to the local user %1 (where the file names no local user, the "
                               "daemon delivers to whoever runs it: %1, who imports the file)")
                    .arg(localUser));
    } else {
        // The daemon lists the running user first beside "*". Dropping it keeps the note from
        // naming it. For example, with runningUser root and localnames root and *, nothing is
        // listed and no note is made.
        if (wildcard && !names.isEmpty() && names.first() == runningUser)
            names.removeFirst();
        const QString listed = (names + mappedNames).join(QStringLiteral(", "));
        if (!wildcard)
            differ({QStringLiteral("localnames")},
                QStringLiteral("the file delivers only to the local names %1 and the rest to the postmaster; the "
                               "gateway sorts by recipient (\"to * here\"): every local name found in the headers "
                               "gets its mail")
                    .arg(listed));
        else if (!listed.isEmpty())
            differ({QStringLiteral("localnames")},
                QStringLiteral("the local names %1 beside \"*\" are not kept: every local name found in the headers "
                               "gets its mail")
                    .arg(listed));
        if (!mda.isEmpty())
            differ({QStringLiteral("mda"), QStringLiteral("stripcr")},
                QStringLiteral("mail will go over SMTP to %1 instead of through the program \"%2\": the gateway "
                               "runs a delivery program only for a single local user")
                    .arg(smtpShown, mda));
        if (lmtp)
            differ({QStringLiteral("lmtp")},
                QStringLiteral("mail will go over SMTP to %1 instead of over LMTP: the gateway delivers over LMTP "
                               "only for a single local user")
                    .arg(smtpShown));
    }

    // SMTP addressing.
    for (const auto &[option, key] :
        {std::pair {"smtpname", accountkey::kSmtpName}, std::pair {"smtpaddress", accountkey::kSmtpAddress}}) {
        // Only non-empty SMTP name and address are stored.
        if (!text(user, option).isEmpty())
            record->insert(key, text(user, option));
    }

    // IMAP folders: the gateway's list is separated by commas or blanks.
    QStringList folders;
    // Blanks, commas and double quotes cannot appear in the gateway's comma-separated folder list.
    // A folder containing any of them is left out with a note, and the others are still fetched.
    static const QRegularExpression separator(QStringLiteral("[\\s,\"]"));
    for (const QVariant &f : user.value(QStringLiteral("mailboxes")).toList()) {
        if (f.toString().contains(separator))
            differ({QStringLiteral("mailboxes")},
                QStringLiteral("the folder \"%1\" is not fetched: the gateway's folder list cannot hold a name "
                               "with blanks, commas or quotes")
                    .arg(f.toString()));
        else
            folders.append(f.toString());
    }
    if (!folders.isEmpty())
        record->insert(accountkey::kFolders, folders.join(QLatin1Char(',')));

    // A rewrite that is 0 or absent sets the no-rewrite flag.
    if (!user.value(QStringLiteral("rewrite")).toBool())
        record->insert(accountkey::kNoRewrite, qint64(1));
    const qint64 timeout = server.value(QStringLiteral("timeout")).toLongLong();
    // Any timeout other than 300 is stored, including 0 from an absent value.
    if (timeout != 300)
        record->insert(accountkey::kTimeout, timeout);
    if (server.value(QStringLiteral("uidl")).toBool())
        record->insert(accountkey::kUidl, qint64(1));
    for (const auto &[option, key] :
        {std::pair {"fetchlimit", accountkey::kFetchLimit}, std::pair {"limit", accountkey::kSizeLimit}}) {
        const qint64 value = user.value(QLatin1String(option)).toLongLong();
        // Limits of zero or below are not stored.
        if (value > 0)
            record->insert(key, value);
    }
    if (user.value(QStringLiteral("idle")).toBool())
        record->insert(accountkey::kIdle, qint64(1));
    if (!text(user, "antispam").trimmed().isEmpty())
        record->insert(accountkey::kAntispam, text(user, "antispam").trimmed());

    // TLS.
    const QVariant proto = user.value(QStringLiteral("sslproto"));
    if (proto.isValid()) {
        QString known;
        bool found = false;
        // The match ignores case, but the table's spelling is what gets stored.
        for (const std::string_view p : corvane::kTlsProtocols) {
            if (fromView(p).compare(proto.toString(), Qt::CaseInsensitive) == 0) {
                known = fromView(p);
                found = true;
            }
        }
        if (found)
            record->insert(accountkey::kSslProto, known);
        else
            differ({QStringLiteral("sslproto")},
                QStringLiteral("the TLS protocol \"%1\" is not one the gateway offers; the daemon's default applies")
                    .arg(proto.toString()));
    }
    // Each row pairs a file option with its record key, the kind of TLS file, and what happens
    // without it, which is used in the refusal note.
    const struct {
        const char *option;
        const QString &key;
        corvane::TlsFile kind;
        const char *without;
    } files[] = {
        {"sslcertpath", accountkey::kSslCertPath, corvane::TlsFile::CertificateDirectory,
            "the server's certificate is checked against the system's certificate authorities"},
        {"sslcert", accountkey::kSslCert, corvane::TlsFile::Certificate, "no client certificate is sent"},
        {"sslkey", accountkey::kSslKey, corvane::TlsFile::Key, "no client certificate is sent"},
    };
    for (const auto &f : files) {
        const QString path = text(user, f.option);
        if (path.isEmpty())
            continue;
        // An empty refusal means the path is accepted. Otherwise the refusal text is quoted in the
        // note.
        const std::string refusal = corvane::tlsFileRefusal(f.kind, path.toStdString());
        if (refusal.empty())
            record->insert(f.key, path);
        else
            differ({QLatin1String(f.option)},
                QStringLiteral("%1 \"%2\" is not imported (%3): %4")
                    .arg(QLatin1String(f.option), path, QString::fromStdString(refusal), QLatin1String(f.without)));
    }

    // A pinned fingerprint keeps the certificate authority check where the
    // file kept it (the daemon's default).
    const QString fingerprint = text(user, "sslfingerprint");
    // Accepts only a full MD5 fingerprint: sixteen hex pairs separated by colons, over the whole
    // string.
    static const QRegularExpression md5(QStringLiteral("\\A[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){15}\\z"));
    const bool caCheck = user.value(QStringLiteral("sslcertck")).toBool();
    // With a pinned fingerprint, the certificate authority check stays on only if the file had it
    // on. A fingerprint that does not match the pattern is not handled here, so listUnmapped
    // reports it.
    if (!fingerprint.isEmpty() && md5.match(fingerprint).hasMatch()) {
        record->insert(accountkey::kSslFingerprint, fingerprint.toUpper());
        if (fingerprint != fingerprint.toUpper())
            differ({QStringLiteral("sslfingerprint")},
                QStringLiteral("the pinned fingerprint is written in upper case, as the daemon requires it: the "
                               "file's lower-case form may never have matched"));
        if (caCheck)
            record->insert(accountkey::kSslCertCheck, qint64(1));
        *handled << QStringLiteral("sslfingerprint") << QStringLiteral("sslcertck");
    } else if (!caCheck) {
        // With no usable fingerprint, the gateway's certificate authority check replaces the
        // file's "no sslcertck", and this note stands in for the generic one.
        differ({QStringLiteral("sslcertck")},
            QStringLiteral("the server's certificate will be checked against the certificate authorities, which the "
                           "file turned off (\"no sslcertck\"): pin the certificate's fingerprint in the account if "
                           "the server's certificate is self-signed"));
        *handled << QStringLiteral("sslcertck");
    }
}

} // namespace importdetail
