// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery and fetch options of an account in the run-control file.
#include "RunControlGeneratorParts.h"
#include "SettingsKeys.h"

#include "RunControlAllowlist.h"
#include "RunControlValues.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace rcgen {

namespace {

// The keys of Option, in its order (the order of a QVariantMap's keys).
const QString *const kOptionKeys[kOptionCount] = {
    &accountkey::kAntispam,
    &accountkey::kDelivery,
    &accountkey::kDomains,
    &accountkey::kEnvelope,
    &accountkey::kEnvelopeFlag,
    &accountkey::kEnvelopeNamed,
    &accountkey::kFetchAllFlag,
    &accountkey::kFetchLimit,
    &accountkey::kFolders,
    &accountkey::kIdle,
    &accountkey::kKeepFetchAll,
    &accountkey::kKeepFlag,
    &accountkey::kSizeLimit,
    &accountkey::kLocalUser,
    &accountkey::kMda,
    &accountkey::kName,
    &accountkey::kNoRewrite,
    &accountkey::kPass,
    &accountkey::kPort,
    &accountkey::kProtocol,
    &accountkey::kQmailFlag,
    &accountkey::kQvirtual,
    &accountkey::kServer,
    &accountkey::kSmtpAddress,
    &accountkey::kSmtpHost,
    &accountkey::kSmtpName,
    &accountkey::kSsl,
    &accountkey::kSslCert,
    &accountkey::kSslCertCheck,
    &accountkey::kSslCertPath,
    &accountkey::kSslFingerprint,
    &accountkey::kSslKey,
    &accountkey::kSslProto,
    &accountkey::kTimeout,
    &accountkey::kUidl,
    &accountkey::kUser,
};

// The thirteen keys every record has, and those the sheet writes where they
// differ from the defaults: not options.
bool isOption(size_t k)
{
    // The four keys written only where they differ from the defaults (envelopenamed, ssl, port,
    // sslfingerprint) are listed too. Every other key of Option counts as an option, so a record
    // holding only these seventeen leaves found false.
    static const Option older[] = {kOptDomains, kOptEnvelope, kOptEnvelopeFlag, kOptEnvelopeNamed, kOptFetchAllFlag,
        kOptKeepFlag, kOptName, kOptPass, kOptPort, kOptProtocol, kOptQmailFlag, kOptQvirtual, kOptServer, kOptSmtpHost,
        kOptSsl, kOptSslFingerprint, kOptUser};
    return std::find(std::begin(older), std::end(older), Option(k)) == std::end(older);
}

} // namespace

// Keeps pointers into the record's values, so the record must outlive this object and stay
// unchanged while it is read. Keys the table lacks, such as oauth, are passed over without a
// match.
OptionValues::OptionValues(const QVariantMap &record)
{
    // Both lists are in order: walk them side by side.
    size_t k = 0;
    for (auto it = record.cbegin(); it != record.cend() && k < kOptionCount; ++it) {
        const QString &key = it.key();
        // Both sequences ascend in QString's order, so k never moves back. For a record holding
        // name, oauth and timeout, k matches kOptName, then stops at kOptPass for oauth with no
        // match, then reaches kOptTimeout.
        while (k < kOptionCount && *kOptionKeys[k] < key)
            ++k;
        if (k < kOptionCount && *kOptionKeys[k] == key) {
            values[k] = &it.value();
            // found becomes true at the first key that isOption accepts, and it never goes back to
            // false.
            found = found || isOption(k);
            ++k;
        }
    }
}

AccountOptions accountOptions(const OptionValues &options)
{
    AccountOptions o;
    // For a set key in 1 to 999999999, appends " keyword value". A set key whose text is not a
    // number reads as 0 and is refused. A refusal only records the error and accountOptions goes
    // on, so a later refusal replaces it.
    const auto number = [&options, &o](Option option, const QString &key, const char *keyword, QString &out) {
        const QVariant *v = options.value(option);
        if (!v)
            return;
        const qint64 value = v->toLongLong();
        if (value < 1 || value > 999999999) {
            o.error =
                QStringLiteral("The field \"%1\" is %2, outside 1 to 999999999.").arg(key, QString::number(value));
            return;
        }
        out += QLatin1Char(' ');
        out += QLatin1String(keyword);
        out += QLatin1Char(' ');
        out += QString::number(value);
    };
    // Timeout and uidl go on the poll line: timeout 30 with uidl set gives " timeout 30 uidl".
    number(kOptTimeout, accountkey::kTimeout, "timeout", o.pollOptions);
    if (options.on(kOptUidl))
        o.pollOptions += QLatin1String(" uidl");

    // This order fixes the order on the transport line: certificate directory, certificate, key.
    // Each key's own name is written as its keyword.
    const std::tuple<Option, QString, corvane::TlsFile> files[] = {
        {kOptSslCertPath, accountkey::kSslCertPath, corvane::TlsFile::CertificateDirectory},
        {kOptSslCert, accountkey::kSslCert, corvane::TlsFile::Certificate},
        {kOptSslKey, accountkey::kSslKey, corvane::TlsFile::Key},
    };
    // A present sslproto is checked even when empty, so an empty value passes only if the daemon's
    // protocol list holds an empty entry; the value is written in quotes.
    if (options.has(kOptSslProto)) {
        const QByteArray proto = options.text(kOptSslProto).toUtf8();
        if (std::find(corvane::kTlsProtocols.begin(), corvane::kTlsProtocols.end(), utf8View(proto))
            == corvane::kTlsProtocols.end()) {
            o.error =
                QStringLiteral("The TLS protocol \"%1\" is not one the daemon knows.").arg(QString::fromUtf8(proto));
            return o;
        }
        o.transport += QLatin1String(" sslproto \"") + QString::fromUtf8(proto) + QLatin1Char('"');
    }
    for (const auto &[option, key, kind] : files) {
        const QString path = options.text(option);
        // An empty path writes nothing, just like an absent key.
        if (path.isEmpty())
            continue;
        const QByteArray bytes = path.toUtf8();
        // A non-empty reason refuses the path, and that reason ends the error sentence after the
        // field and the path.
        const std::string why = corvane::tlsFileRefusal(kind, utf8View(bytes));
        if (!why.empty()) {
            o.error = QStringLiteral("The field \"%1\" (%2) %3.").arg(key, path, QString::fromStdString(why));
            return o;
        }
        o.transport += QLatin1Char(' ');
        o.transport += key;
        o.transport += QLatin1String(" \"");
        o.transport += path;
        o.transport += QLatin1Char('"');
    }

    const QString smtpName = options.text(kOptSmtpName);
    const QString smtpAddress = options.text(kOptSmtpAddress);
    const QString folderText = options.text(kOptFolders);
    const std::pair<QString, const QString *> texts[] = {
        {accountkey::kSmtpName, &smtpName},
        {accountkey::kSmtpAddress, &smtpAddress},
        {accountkey::kFolders, &folderText},
    };
    // All three fields are checked before any is written, so a NUL anywhere stops the account
    // before a partial line is built.
    for (const auto &[key, value] : texts) {
        if (holdsNul(*value)) {
            o.error = QStringLiteral("The field \"%1\" holds a NUL character, which the run-control file cannot "
                                     "carry.")
                          .arg(key);
            return o;
        }
    }
    QString extra;
    if (!smtpName.isEmpty())
        extra += QLatin1String(" smtpname ") + word(smtpName);
    if (!smtpAddress.isEmpty())
        extra += QLatin1String(" smtpaddress ") + word(smtpAddress);
    // wordList splits on white space and commas, so an empty text, or one holding only separators,
    // adds no folder keyword.
    const QString folders = wordList(folderText);
    if (!folders.isEmpty())
        extra += QLatin1String(" folder ") + folders;
    if (options.on(kOptNoRewrite))
        extra += QLatin1String(" no rewrite");
    number(kOptFetchLimit, accountkey::kFetchLimit, "fetchlimit", extra);
    number(kOptLimit, accountkey::kSizeLimit, "limit", extra);
    if (options.on(kOptIdle))
        extra += QLatin1String(" idle");
    const QString antispam = options.text(kOptAntispam);
    // Codes separated by white space or commas: each of three digits from
    // 100 to 599, or -1 alone.
    QString codes;
    int count = 0;
    bool none = false;
    // Splits on white space and commas: "550, 554" yields " 550 554" with count 2, and "-1" yields
    // " -1".
    for (qsizetype at = 0; at < antispam.size();) {
        if (antispam[at].isSpace() || antispam[at] == u',') {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < antispam.size() && !antispam[end].isSpace() && antispam[end] != u',')
            ++end;
        const QStringView code = QStringView(antispam).sliced(at, end - at);
        const int value = code.toInt();
        // none stays true once -1 is seen, so "-1 550" is refused at 550 and "550 -1" is refused
        // at -1: -1 must be the only code.
        none = none || code == u"-1";
        // A code passes only with exactly three characters and a value from 100 to 599, so "050",
        // "5500" and "+55" are refused. Text that toInt cannot read becomes 0 and fails too.
        if (!(code == u"-1" || (code.size() == 3 && value >= 100 && value <= 599)) || (none && count > 0)) {
            o.error = QStringLiteral("The field \"antispam\" holds \"%1\"; it takes SMTP answer codes "
                                     "(100 to 599) or -1 alone.")
                          .arg(code);
            return o;
        }
        codes += QLatin1Char(' ');
        codes += code;
        ++count;
        at = end;
    }
    if (count > 0)
        extra += QLatin1String(" antispam") + codes;
    // Each piece begins with a space, and mid(1) drops the first one: " idle antispam 550" becomes
    // a tab, "idle antispam 550" and a newline. With no options, extra stays empty.
    if (!extra.isEmpty())
        o.extra = QLatin1Char('\t') + extra.mid(1) + QLatin1Char('\n');
    return o;
}

// The user line and the delivery line of an account delivering everything
// to one local user (is NAME here): over SMTP, over LMTP or through a
// delivery program.
QString singleDropLines(const OptionValues &options, const QString &user, const QString &password,
    const QString &keepText, const QString &smtpWords, QString *error)
{
    const QString delivery = options.text(kOptDelivery);
    const QString local = options.text(kOptLocalUser);
    // Accepts only ASCII characters that isRunControlNameCharacter allows; a character at 0x80 or
    // above fails before the cast to char.
    const bool nameCharacters = std::all_of(local.begin(), local.end(),
        [](QChar c) { return c.unicode() < 0x80 && corvane::isRunControlNameCharacter(char(c.unicode())); });
    if (local.isEmpty() || !nameCharacters) {
        *error = local.isEmpty() ? QStringLiteral("The local user is empty.")
                                 : QStringLiteral("The local user \"%1\" is not a user name.").arg(local);
        return {};
    }
    // The user name and the local user go through word, but the password is always written in
    // quotes, through escapeQuoted. keepText, when given, follows "here" on the same line.
    QString lines = QLatin1String("\tuser ") + word(user) + QLatin1String(" with pass \"") + escapeQuoted(password)
        + QLatin1String("\" is ") + word(local) + QLatin1String(" here");
    if (!keepText.isEmpty())
        lines += QLatin1Char(' ') + keepText;
    lines += QLatin1Char('\n');
    // The delivery picks the second line: user delivery adds smtphost only when smtpWords is not
    // empty, LMTP requires smtpWords, and a program writes its command.
    if (delivery == accountkey::kDeliveryLocalUser) {
        if (!smtpWords.isEmpty())
            lines += QLatin1String("\tsmtphost ") + smtpWords + QLatin1Char('\n');
    } else if (delivery == accountkey::kDeliveryLmtp) {
        if (smtpWords.isEmpty()) {
            *error = QStringLiteral("LMTP delivery needs the LMTP socket or host/port as the SMTP host.");
            return {};
        }
        lines += QLatin1String("\tlmtp smtphost ") + smtpWords + QLatin1Char('\n');
    } else if (delivery == accountkey::kDeliveryProgram) {
        // The stored id only selects an entry of the allowlist; the command written is that
        // entry's own text, read as Latin-1.
        const QByteArray id = options.text(kOptMda).toUtf8();
        const corvane::DeliveryProgram *program = corvane::deliveryProgram(utf8View(id));
        if (!program) {
            *error = QStringLiteral("The delivery program \"%1\" is not one of the programs offered.")
                         .arg(QString::fromUtf8(id));
            return {};
        }
        lines += QLatin1String("\tmda \"")
            + QString::fromLatin1(program->command.data(), qsizetype(program->command.size())) + QLatin1String("\"\n");
    } else {
        *error = QStringLiteral("The delivery \"%1\" is not known.").arg(delivery);
        // An empty delivery, the sorting case, also ends here and is refused, so this function
        // serves only single-drop accounts.
        return {};
    }
    return lines;
}

} // namespace rcgen
