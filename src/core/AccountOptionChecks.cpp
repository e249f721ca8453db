// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of an account's delivery and fetch options, with the messages
// both front ends show.
#include "AccountValidation.h"
#include "Utf8Text.h"

#include "RunControlValues.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringList>

#include <pwd.h>

#include <string>
#include <string_view>

namespace {

// The same quoting as the other account checks: the label, passed through utf8Text, between
// typographic quotes.
QString field(const char *label)
{
    return QStringLiteral("\u201C%1\u201D").arg(utf8Text(label));
}

QStringList items(const QString &value)
{
    // Any run of blanks, line breaks or commas separates items and empty pieces are dropped, so
    // "550, 551" and "550 ,,551" both give two items.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return value.split(separators, Qt::SkipEmptyParts);
}

// Empty, or a whole number from 1 to 999999999.
bool countOrEmpty(const QString &text)
{
    // Nine digits at most keeps the value within 999999999; the number must also be at least 1, so
    // "0" is refused while "007" passes as 7.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,9}\\z"));
    const QString t = text.trimmed();
    return t.isEmpty() || (digits.match(t).hasMatch() && t.toLongLong() >= 1);
}

QString programIds()
{
    // Collects the ids of corvane::kDeliveryPrograms, comma separated, for the message that
    // refuses an unknown program.
    QStringList ids;
    for (const corvane::DeliveryProgram &p : corvane::kDeliveryPrograms)
        ids.append(QString::fromLatin1(p.id.data(), qsizetype(p.id.size())));
    return ids.join(QLatin1String(", "));
}

QString lmtpTargetProblem(const QString &smtphost)
{
    const QString message = QStringLiteral("The field %1 must name the LMTP server: the absolute path of its socket "
                                           "(e.g. /var/run/dovecot/lmtp) or host/port, with a port other than 25.")
                                .arg(field("SMTP host"));
    // The field may name several targets and every one must pass; an empty field is refused.
    const QStringList targets = items(smtphost);
    if (targets.isEmpty())
        return message;
    static const QRegularExpression hostPort(QStringLiteral("\\A[A-Za-z0-9._-]+/([0-9]{1,5})\\z"));
    for (const QString &t : targets) {
        if (t.startsWith(QLatin1Char('/')))
            continue;
        const QRegularExpressionMatch m = hostPort.match(t);
        // Anything that isn't host/port gets port 0 and is refused: "localhost/24" passes, while
        // "localhost/25", "localhost/70000" and a plain "localhost" do not.
        const int port = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (port < 1 || port > 65535 || port == 25)
            return message;
    }
    return {};
}

} // namespace

std::optional<QString> canonicalTlsProtocol(const QString &text)
{
    const QString t = text.trimmed();
    // Compares the trimmed text with each entry of corvane::kTlsProtocols in any case and returns
    // the entry's own spelling, so the record keeps the table's form whatever case was typed.
    for (const std::string_view p : corvane::kTlsProtocols) {
        const QString word = QString::fromLatin1(p.data(), qsizetype(p.size()));
        if (t.compare(word, Qt::CaseInsensitive) == 0)
            return word;
    }
    return std::nullopt;
}

QString accountOptionsProblem(const AccountFields &f)
{
    const std::pair<const char *, const QString *> texts[] = {
        {"Local user", &f.localUser},
        {"SMTP name", &f.smtpName},
        {"SMTP address", &f.smtpAddress},
        {"Folders", &f.folders},
        {"Certificate directory", &f.sslCertPath},
        {"Client certificate", &f.sslCert},
        {"Client key", &f.sslKey},
        {"Antispam codes", &f.antispam},
    };
    // Control characters are refused before any other rule looks at these fields.
    for (const auto &[label, value] : texts) {
        if (holdsControlCharacter(*value))
            return QStringLiteral("The field %1 holds a line break or another control character.").arg(field(label));
    }
    // Only sorting by recipient does without a local user; every other delivery hands the mail to
    // the one user named here.
    if (f.delivery != Delivery::SortByRecipient) {
        // Up to 32 characters, the first a letter, digit or underscore: "joe" and "mail_1" pass,
        // while "-joe", ".joe" and "joe smith" are refused.
        static const QRegularExpression userName(QStringLiteral("\\A[A-Za-z0-9_][A-Za-z0-9._-]{0,31}\\z"));
        if (f.localUser.trimmed().isEmpty())
            return QStringLiteral("The field %1 must not be empty: it names the user of this machine who receives "
                                  "all of the account's mail.")
                .arg(field("Local user"));
        if (!userName.match(f.localUser.trimmed()).hasMatch())
            return QStringLiteral("The field %1 must be a user name: up to 32 letters, digits and the characters "
                                  "\u201C.\u201D, \u201C_\u201D and \u201C-\u201D, not beginning with "
                                  "\u201C-\u201D or \u201C.\u201D.")
                .arg(field("Local user"));
    }
    // The program must be one that corvane::deliveryProgram knows by its id; the message lists the
    // ids programIds() collects.
    if (f.delivery == Delivery::Program && !corvane::deliveryProgram(f.mda.toStdString()))
        return QStringLiteral("The field %1 must be one of %2.").arg(field("Delivery program"), programIds());
    if (f.delivery == Delivery::Lmtp) {
        if (const QString problem = lmtpTargetProblem(f.smtphost); !problem.isEmpty())
            return problem;
    }
    static const QRegularExpression address(QStringLiteral("\\A[^\\s@\"\\\\]+@[A-Za-z0-9.-]+\\z"));
    if (!f.smtpName.trimmed().isEmpty() && !address.match(f.smtpName.trimmed()).hasMatch())
        return QStringLiteral("The field %1 must be empty or a full address, such as joe@example.org.")
            .arg(field("SMTP name"));
    // Labels of letters, digits and hyphens joined by single dots, so "example..org" and
    // "example.org." are refused.
    static const QRegularExpression domain(QStringLiteral("\\A[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\z"));
    if (!f.smtpAddress.trimmed().isEmpty() && !domain.match(f.smtpAddress.trimmed()).hasMatch())
        return QStringLiteral("The field %1 must be empty or a domain name, such as example.org.")
            .arg(field("SMTP address"));
    const std::pair<const char *, const QString *> counts[] = {
        {"Timeout", &f.timeout},
        {"Fetch limit", &f.fetchLimit},
        {"Size limit", &f.sizeLimit},
    };
    for (const auto &[label, value] : counts) {
        if (!countOrEmpty(*value))
            return QStringLiteral("The field %1 must be empty (the daemon's default) or a whole number from 1 to "
                                  "999999999.")
                .arg(field(label));
    }
    // These labels and the pointers in paths are read by the same index, so both arrays must keep
    // one order.
    const std::pair<const char *, corvane::TlsFile> files[] = {
        {"Certificate directory", corvane::TlsFile::CertificateDirectory},
        {"Client certificate", corvane::TlsFile::Certificate},
        {"Client key", corvane::TlsFile::Key},
    };
    const QString *paths[] = {&f.sslCertPath, &f.sslCert, &f.sslKey};
    for (size_t i = 0; i < std::size(files); ++i) {
        if (paths[i]->isEmpty())
            continue;
        // An empty answer from corvane::tlsFileRefusal accepts the path; otherwise its text
        // completes the sentence that begins with the field's name.
        const std::string why = corvane::tlsFileRefusal(files[i].second, paths[i]->toStdString());
        if (!why.empty())
            return QStringLiteral("The field %1 %2.").arg(field(files[i].first), QString::fromStdString(why));
    }
    // A set sslProto must match an entry of the table; an unset one is not checked.
    if (f.sslProto && !canonicalTlsProtocol(*f.sslProto))
        return QStringLiteral("The field %1 must be empty (no STARTTLS) or one of auto, SSL23, SSL3, SSL3+, TLS1, "
                              "TLS1+, TLS1.1, TLS1.1+, TLS1.2, TLS1.2+, TLS1.3 and TLS1.3+.")
            .arg(field("TLS protocol"));
    const QStringList codes = items(f.antispam);
    for (const QString &code : codes) {
        // "-1" fits only as the single code; any other code must be three characters from 100 to
        // 599, so "550 554" passes while "-1 550", "99" and "0550" are refused.
        const bool fits = code == QLatin1String("-1") ? codes.size() == 1
                                                      : code.size() == 3 && code.toInt() >= 100 && code.toInt() <= 599;
        if (!fits)
            return QStringLiteral("The field %1 must hold SMTP answer codes from 100 to 599, separated by commas or "
                                  "spaces, or -1 alone (no spam detection).")
                .arg(field("Antispam codes"));
    }
    // Idle is refused with more than one folder item, counted the way items() splits them.
    if (f.idle && items(f.folders).size() > 1)
        return QStringLiteral("%1 works with one folder only: the daemon waits on a single folder.")
            .arg(field("Wait for new mail (idle)"));
    return {};
}

// Only warns: a name that getpwnam doesn't know can still be saved, and an empty name gives no
// warning.
QString localUserWarning(const QString &name)
{
    const QString user = name.trimmed();
    if (user.isEmpty() || getpwnam(user.toLocal8Bit().constData()))
        return {};
    return QStringLiteral("There is no user \u201C%1\u201D on this machine. Its mail is delivered only if the "
                          "server that receives it knows that user.")
        .arg(user);
}
