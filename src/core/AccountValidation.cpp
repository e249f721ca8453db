// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountValidation.h"
#include "SettingsKeys.h"
#include "Utf8Text.h"

#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <QRegularExpression>

#include <iterator>
#include <utility>

// Other_Control covers tabs, line breaks and the other C0 and C1 codes; the two separator
// categories add U+2028 and U+2029, which also end a line.
bool holdsControlCharacter(const QString &text)
{
    for (QChar c : text) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            return true;
    }
    return false;
}

QString accountInputProblem(const AccountInput &input)
{
    const auto field = [](const char *label) { return QStringLiteral("\u201C%1\u201D").arg(utf8Text(label)); };
    // The checks run in this order and the first failing one gives the only message; server and
    // user are tested untrimmed.
    if (input.server.isEmpty())
        return QStringLiteral("The field %1 must not be empty.").arg(field("Server"));
    if (input.user.isEmpty())
        return QStringLiteral("The field %1 must not be empty.").arg(field("User name"));
    // isDefaultsEntryName decides which server names clash with the daemon's defaults entry.
    if (isDefaultsEntryName(input.server))
        return QStringLiteral("The field %1 must not be \u201Cdefaults\u201D: the daemon takes that name for the "
                              "defaults of every account. Type the server's host name.")
            .arg(field("Server"));
    if (input.server.contains(QLatin1Char(' ')))
        return QStringLiteral("The field %1 holds a blank; a server's host name has none.").arg(field("Server"));
    const std::pair<const char *, const QString *> values[] = {
        {"Account name", &input.name},
        {"Server", &input.server},
        {"User name", &input.user},
        {"Password", &input.plainPassword},
        {"Qvirtual prefix", &input.qvirtual},
        {"Envelope header", &input.envelope},
        {"Local domains", &input.domains},
        {"SMTP host", &input.smtphost},
    };
    for (const auto &[label, value] : values) {
        if (holdsControlCharacter(*value))
            return QStringLiteral("The field %1 holds a line break or another control character.").arg(field(label));
    }
    // Every password character must fit in one Latin-1 byte; the first one above U+00FF is quoted
    // in the message.
    for (QChar c : input.plainPassword) {
        if (c.unicode() > 0xff)
            return QStringLiteral("The field %1 holds the character \u201C%2\u201D; a password may hold only "
                                  "ISO 8859-1 (Latin-1) characters.")
                .arg(field("Password"), QString(c));
    }
    // After the Latin-1 check each character is one byte, so the UTF-16 size equals the byte count
    // the 255 limit counts.
    if (input.plainPassword.size() > 255)
        return QStringLiteral("The field %1 is longer than 255 bytes.").arg(field("Password"));
    return {};
}

// Kept apart from accountInputProblem, which accepts an empty password.
QString passwordMissingProblem(const QString &plainPassword)
{
    if (!plainPassword.isEmpty())
        return {};
    return QStringLiteral("The field \u201C%1\u201D must not be empty.").arg(utf8Text("Password"));
}

QString accountSecurityProblem(
    const QString &portText, const QString &fingerprintText, qint64 *port, QString *fingerprint)
{
    const auto field = [](const char *label) { return QStringLiteral("\u201C%1\u201D").arg(utf8Text(label)); };
    // At most five digits, so "99999" still parses and is then refused by the range test, while
    // text such as "993a" becomes -1 and is refused.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,5}\\z"));
    const QString portTrimmed = portText.trimmed();
    qint64 value = 0;
    // An empty port leaves value 0, which accountRecord writes as no port key; *port and
    // *fingerprint are set only after both fields pass.
    if (!portTrimmed.isEmpty()) {
        value = digits.match(portTrimmed).hasMatch() ? portTrimmed.toLongLong() : -1;
        if (value < 0 || value > 65535)
            return QStringLiteral("The field %1 must be empty (the protocol's default port) or a number from 1 "
                                  "to 65535.")
                .arg(field("Port"));
    }
    // Sixteen colon-separated pairs of hex digits, the MD5 form the message describes; an empty
    // field passes, and an accepted one is stored in upper case, so "5a:35:…" becomes "5A:35:…".
    static const QRegularExpression md5(QStringLiteral("\\A[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){15}\\z"));
    const QString fp = fingerprintText.trimmed();
    if (!fp.isEmpty() && !md5.match(fp).hasMatch())
        return QStringLiteral("The field %1 must be the server certificate's MD5 fingerprint: 16 pairs of hex "
                              "digits separated by colons, as \u201Cfetchmail -v\u201D prints it "
                              "(5A:35:\u2026).")
            .arg(field("Certificate fingerprint"));
    *port = value;
    *fingerprint = fp.toUpper();
    return {};
}

QString tlsPortForProtocol(int protocol)
{
    // Protocols 0 and 1 get 993, 2 and 3 get 995, and any other value, 4 included, an empty
    // string.
    switch (protocol) {
    case 0: // AUTO: IMAP is tried first
    case 1:
        return QStringLiteral("993");
    case 2:
    case 3:
        return QStringLiteral("995");
    default:
        return {};
    }
}

QString certificateFingerprint(const QString &transcript)
{
    // The daemon prints the fingerprint of the certificate it was shown
    // while verbose, before it checks it.
    static const QRegularExpression printed(
        QStringLiteral("key fingerprint: ((?:[0-9A-Fa-f]{2}:){15}[0-9A-Fa-f]{2})(?![0-9A-Fa-f:])"));
    // The lookahead after the sixteenth pair refuses a match that runs on into a longer hex
    // fingerprint; the first match in the transcript is returned in upper case, or an empty string
    // when there is none.
    const QRegularExpressionMatch match = printed.match(transcript);
    return match.hasMatch() ? match.captured(1).toUpper() : QString();
}

QString certificatePinHint(const QString &transcript)
{
    // Without a printed fingerprint there is no hint, and the caller gets an empty string.
    const QString fingerprint = certificateFingerprint(transcript);
    if (fingerprint.isEmpty())
        return {};
    return QStringLiteral("The server's certificate fingerprint is %1. If you trust this server, enter it as "
                          "the account's \u201CCertificate fingerprint\u201D to accept this certificate.")
        .arg(fingerprint);
}

std::optional<QVariantMap> accountRecord(const AccountFields &f, QString *problem)
{
    *problem =
        accountInputProblem({f.name, f.server, f.user, f.plainPassword, f.qvirtual, f.envelope, f.domains, f.smtphost});
    qint64 port = 0;
    QString fingerprint;
    // Each stage runs only while *problem is still empty, so the first failing stage's message is
    // what the caller sees; on success *problem ends empty.
    if (problem->isEmpty())
        *problem = accountSecurityProblem(f.port, f.fingerprint, &port, &fingerprint);
    // The protocol range is checked before the option and OAuth2 checks, which compare f.protocol
    // with fixed indexes.
    if (problem->isEmpty() && (f.protocol < 0 || f.protocol >= int(kTagProtocolVals.size())))
        *problem = QStringLiteral("The protocol must be one of AUTO, IMAP, APOP, POP3 and POP2.");
    if (problem->isEmpty())
        *problem = accountOptionsProblem(f);
    if (problem->isEmpty())
        *problem = accountOAuthProblem(f);
    if (!problem->isEmpty())
        return std::nullopt;

    // Flags are always written, as 0 or 1 in a qint64, so these keys exist in every record this
    // function builds.
    const auto flag = [](bool on) { return QVariant(qint64(on ? 1 : 0)); };
    QVariantMap r;
    r.insert(accountkey::kName, f.name);
    r.insert(accountkey::kServer, f.server);
    r.insert(accountkey::kUser, f.user);
    QString pass = f.plainPassword;
    // The password goes into the record only after obsficateString.
    obsficateString(pass);
    r.insert(accountkey::kPass, pass);
    r.insert(accountkey::kQmailFlag, flag(f.qmail));
    r.insert(accountkey::kQvirtual, f.qvirtual);
    r.insert(accountkey::kEnvelopeFlag, flag(f.defaultEnvelope));
    r.insert(accountkey::kEnvelope, f.envelope);
    r.insert(accountkey::kDomains, f.domains);
    r.insert(accountkey::kSmtpHost, f.smtphost);
    r.insert(accountkey::kKeepFlag, flag(f.keep));
    r.insert(accountkey::kFetchAllFlag, flag(f.fetchAll));
    r.insert(accountkey::kProtocol, qint64(f.protocol));
    if (f.namesStandardEnvelope)
        r.insert(accountkey::kEnvelopeNamed, qint64(1));
    if (f.ssl)
        r.insert(accountkey::kSsl, qint64(1));
    // Port and fingerprint keys appear only when set, so a record without them keeps its
    // protocol's default port and no pinned certificate.
    if (port > 0)
        r.insert(accountkey::kPort, port);
    if (!fingerprint.isEmpty())
        r.insert(accountkey::kSslFingerprint, fingerprint);

    // Delivery and fetch options: only what is set, so that an account
    // without them keeps the record it always had.
    const auto text = [&r](const QString &key, const QString &value) {
        // Text values are stored trimmed, and a value that is blank after trimming leaves its key
        // out.
        if (!value.trimmed().isEmpty())
            r.insert(key, value.trimmed());
    };
    const auto on = [&r](const QString &key, bool value) {
        if (value)
            r.insert(key, qint64(1));
    };
    const auto number = [&r](const QString &key, const QString &value) {
        // Numbers are stored as qint64 after trimming; the checks have already held them to 1
        // through 999999999.
        if (!value.trimmed().isEmpty())
            r.insert(key, value.trimmed().toLongLong());
    };
    switch (f.delivery) {
    case Delivery::SortByRecipient:
        break;
    case Delivery::LocalUser:
        r.insert(accountkey::kDelivery, accountkey::kDeliveryLocalUser);
        break;
    case Delivery::Lmtp:
        r.insert(accountkey::kDelivery, accountkey::kDeliveryLmtp);
        break;
    case Delivery::Program:
        r.insert(accountkey::kDelivery, accountkey::kDeliveryProgram);
        break;
    }
    // The local user and program are written only for the deliveries that check them, so a value
    // left in the form for another delivery doesn't reach the record.
    if (f.delivery != Delivery::SortByRecipient)
        text(accountkey::kLocalUser, f.localUser);
    if (f.delivery == Delivery::Program)
        text(accountkey::kMda, f.mda);
    text(accountkey::kSmtpName, f.smtpName);
    text(accountkey::kSmtpAddress, f.smtpAddress);
    text(accountkey::kFolders, f.folders);
    on(accountkey::kNoRewrite, f.noRewrite);
    number(accountkey::kTimeout, f.timeout);
    text(accountkey::kSslCertPath, f.sslCertPath);
    text(accountkey::kSslCert, f.sslCert);
    text(accountkey::kSslKey, f.sslKey);
    if (f.sslProto)
        r.insert(accountkey::kSslProto, canonicalTlsProtocol(*f.sslProto).value_or(QString()));
    on(accountkey::kSslCertCheck, f.sslCertCheck);
    number(accountkey::kFetchLimit, f.fetchLimit);
    number(accountkey::kSizeLimit, f.sizeLimit);
    on(accountkey::kIdle, f.idle);
    text(accountkey::kAntispam, f.antispam);
    on(accountkey::kUidl, f.uidl);
    // Marks a record that both keeps and fetches all, so fieldsFromRecord keeps fetch-all for it
    // instead of clearing it as it does for older records with both flags.
    on(accountkey::kKeepFetchAll, f.keep && f.fetchAll);
    if (!f.oauthProvider.isEmpty()) {
        r.insert(accountkey::kOAuth, f.oauthProvider);
        text(accountkey::kOAuthClientId, f.oauthClientId);
        // The secret is stored untrimmed and only through obsficateString; an empty secret leaves
        // the key out.
        if (!f.oauthClientSecret.isEmpty()) {
            QString secret = f.oauthClientSecret;
            obsficateString(secret);
            r.insert(accountkey::kOAuthClientSecret, secret);
        }
        // Only the generic provider stores its addresses and scope, the scope in its simplified()
        // form.
        if (f.oauthProvider == accountkey::kOAuthGeneric) {
            text(accountkey::kOAuthAuthorizationUrl, f.oauthAuthorizationUrl);
            text(accountkey::kOAuthTokenUrl, f.oauthTokenUrl);
            text(accountkey::kOAuthDeviceUrl, f.oauthDeviceUrl);
            if (!f.oauthScope.simplified().isEmpty())
                r.insert(accountkey::kOAuthScope, f.oauthScope.simplified());
        }
    }
    return r;
}
