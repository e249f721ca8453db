// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlGenerator.h"
#include "SettingsKeys.h"

#include "SettingsStore.h"

#include "RunControlAllowlist.h"
#include "RunControlValues.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVariantList>

#include <QVarLengthArray>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

const char kFetmailRCStart[] = "#Created by Corvane Gateway\n"
                               "set syslog\n"
                               "set postmaster \"<postmaster>\"\n"
                               "set daemon <interval>\n"
                               "\n";
const char kFetchmailRCServerHeader[] = "poll <server> proto <protocol>\n";
const char kFetchmailRCQVirtual[] = "\tqvirtual \"<qvirtual>\"\n";
const char kFetchmailRCEnvelope[] = "\tenvelope \"<envelope>\"\n";
const char kFetchmailRCServerBody[] = "\tlocaldomains <domains>\n"
                                      "\tuser <username> with pass \"<password>\" to * here <keepflag>\n"
                                      "\tsmtphost <smtphost>\n"
                                      "\n";

const char kTagPostmaster[] = "<postmaster>";
const char kTagInterval[] = "<interval>";
const char kTagServer[] = "<server>";
const char kTagProtocol[] = "<protocol>";
const char kTagQVirtual[] = "<qvirtual>";
const char kTagEnvelope[] = "<envelope>";
const char kTagDomains[] = "<domains>";
const char kTagUsername[] = "<username>";
const char kTagPassword[] = "<password>";
const char kTagKeepFlag[] = "<keepflag>";
const char kTagSMTPHost[] = "<smtphost>";

// Protocol words the settings store knows, and the ones the run-control
// check accepts: the same list.
constexpr bool sameProtocols()
{
    if (kTagProtocolVals.size() != corvane::kRunControlProtocols.size())
        return false;
    for (size_t i = 0; i < kTagProtocolVals.size(); ++i)
        if (std::string_view(kTagProtocolVals[i]) != corvane::kRunControlProtocols[i])
            return false;
    return true;
}
static_assert(sameProtocols(), "the generator writes only protocols the run-control check accepts");

// A value the daemon reads back unchanged as a bare word (the check that the
// helper makes on the written text uses the same rule).
bool isPlainWord(const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    return corvane::isRunControlBareName(std::string_view(utf8.constData(), size_t(utf8.size())));
}

// The text between the double quotes of a quoted string: the daemon ends the
// string at the next double quote and reads backslash escapes in it.
QString escapeQuoted(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'"') {
            out += QLatin1String("\\x22");
        } else if (u == u'\\') {
            out += QLatin1String("\\\\");
        } else if (u < 0x20 || u == 0x7f) {
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// One value where the templates put a bare word: the word itself when the
// daemon reads it back unchanged, otherwise a quoted string.
QString word(const QString &value)
{
    if (isPlainWord(value))
        return value;
    return QLatin1Char('"') + escapeQuoted(value) + QLatin1Char('"');
}

// A list option (localdomains, smtphost): items separated by white space or
// commas, each written as a word; empty when there is no item.
QString wordList(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList items = value.split(separators, Qt::SkipEmptyParts);
    QStringList words;
    words.reserve(items.size());
    for (const QString &item : items)
        words.append(word(item));
    return words.join(QLatin1Char(' '));
}

qsizetype itemCount(const QString &value)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    return value.split(separators, Qt::SkipEmptyParts).size();
}

// Appends `tmpl` to `out` with each placeholder replaced by its value. The
// template alone is searched, so an inserted value is never searched again.
void fill(QString &out, const char *tmpl, std::initializer_list<std::pair<const char *, QString>> values)
{
    const QLatin1String text(tmpl);
    qsizetype pos = 0;
    struct Hit {
        qsizetype at;
        qsizetype length;
        const QString *value;
    };
    QVarLengthArray<Hit, 8> hits;
    for (const auto &[tag, value] : values) {
        const QLatin1String placeholder(tag);
        const qsizetype at = text.indexOf(placeholder);
        if (at >= 0)
            hits.append({at, placeholder.size(), &value});
    }
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) { return a.at < b.at; });
    for (const Hit &hit : hits) {
        out += text.sliced(pos, hit.at - pos);
        out += *hit.value;
        pos = hit.at + hit.length;
    }
    out += text.sliced(pos);
}

QString describeAccount(qsizetype index, const QVariantMap &record)
{
    const QString name = record.value(accountkey::kName).toString();
    if (name.isEmpty())
        return QStringLiteral("account %1").arg(index + 1);
    return QStringLiteral("account %1 (\"%2\")").arg(QString::number(index + 1), name);
}

bool holdsNul(const QString &value)
{
    return value.contains(QChar(u'\0'));
}

qint64 clampedIndex(const QVariant &value, qint64 size)
{
    const qint64 index = value.toLongLong();
    return index < 0 ? 0 : (index >= size ? size - 1 : index);
}

bool sortsByRecipient(const QVariantMap &record)
{
    return record.value(accountkey::kDelivery).toString().isEmpty();
}

std::string_view utf8View(const QByteArray &bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

// The delivery and fetch options of an account that has any, as the lines
// they add: `extra` before the entry's closing empty line, `pollOptions` on
// its poll line, `userLine`/`deliveryLine` in place of the sorting ones.
// Each is written only where its key is set, so that an older record keeps
// its text. Empty error when all is well.
struct AccountOptions {
    QString pollOptions;
    QString transport; // TLS options, after ssl and the fingerprint
    QString extra;     // the other user options, on a line of their own
    QString error;
};

AccountOptions accountOptions(const QVariantMap &record)
{
    AccountOptions o;
    const auto text = [&record](const QString &key) { return record.value(key).toString(); };
    const auto number = [&record, &o](const QString &key, const char *keyword, QString &out) {
        if (!record.contains(key))
            return;
        const qint64 value = record.value(key).toLongLong();
        if (value < 1 || value > 999999999) {
            o.error =
                QStringLiteral("The field \"%1\" is %2, outside 1 to 999999999.").arg(key, QString::number(value));
            return;
        }
        out += QLatin1Char(' ') + QLatin1String(keyword) + QLatin1Char(' ') + QString::number(value);
    };
    number(accountkey::kTimeout, "timeout", o.pollOptions);
    if (record.value(accountkey::kUidl).toBool())
        o.pollOptions += QLatin1String(" uidl");

    const std::pair<QString, corvane::TlsFile> files[] = {
        {accountkey::kSslCertPath, corvane::TlsFile::CertificateDirectory},
        {accountkey::kSslCert, corvane::TlsFile::Certificate},
        {accountkey::kSslKey, corvane::TlsFile::Key},
    };
    if (record.contains(accountkey::kSslProto)) {
        const QByteArray proto = text(accountkey::kSslProto).toUtf8();
        if (std::find(corvane::kTlsProtocols.begin(), corvane::kTlsProtocols.end(), utf8View(proto))
            == corvane::kTlsProtocols.end()) {
            o.error =
                QStringLiteral("The TLS protocol \"%1\" is not one the daemon knows.").arg(QString::fromUtf8(proto));
            return o;
        }
        o.transport += QLatin1String(" sslproto \"") + QString::fromUtf8(proto) + QLatin1Char('"');
    }
    for (const auto &[key, kind] : files) {
        const QString path = text(key);
        if (path.isEmpty())
            continue;
        const QByteArray bytes = path.toUtf8();
        const std::string why = corvane::tlsFileRefusal(kind, utf8View(bytes));
        if (!why.empty()) {
            o.error = QStringLiteral("The field \"%1\" (%2) %3.").arg(key, path, QString::fromStdString(why));
            return o;
        }
        o.transport += QLatin1Char(' ') + key + QLatin1String(" \"") + path + QLatin1Char('"');
    }

    for (const QString &key : {accountkey::kSmtpName, accountkey::kSmtpAddress, accountkey::kFolders}) {
        if (holdsNul(text(key))) {
            o.error = QStringLiteral("The field \"%1\" holds a NUL character, which the run-control file cannot "
                                     "carry.")
                          .arg(key);
            return o;
        }
    }
    QString extra;
    const QString smtpName = text(accountkey::kSmtpName);
    if (!smtpName.isEmpty())
        extra += QLatin1String(" smtpname ") + word(smtpName);
    const QString smtpAddress = text(accountkey::kSmtpAddress);
    if (!smtpAddress.isEmpty())
        extra += QLatin1String(" smtpaddress ") + word(smtpAddress);
    const QString folders = wordList(text(accountkey::kFolders));
    if (!folders.isEmpty())
        extra += QLatin1String(" folder ") + folders;
    if (record.value(accountkey::kNoRewrite).toBool())
        extra += QLatin1String(" no rewrite");
    number(accountkey::kFetchLimit, "fetchlimit", extra);
    number(accountkey::kSizeLimit, "limit", extra);
    if (record.value(accountkey::kIdle).toBool())
        extra += QLatin1String(" idle");
    const QString antispam = text(accountkey::kAntispam);
    if (!antispam.trimmed().isEmpty()) {
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        const QStringList codes = antispam.split(separators, Qt::SkipEmptyParts);
        for (const QString &code : codes) {
            const int value = code.toInt();
            const bool fits =
                code == QLatin1String("-1") ? codes.size() == 1 : code.size() == 3 && value >= 100 && value <= 599;
            if (!fits) {
                o.error = QStringLiteral("The field \"antispam\" holds \"%1\"; it takes SMTP answer codes "
                                         "(100 to 599) or -1 alone.")
                              .arg(code);
                return o;
            }
        }
        extra += QLatin1String(" antispam ") + codes.join(QLatin1Char(' '));
    }
    if (!extra.isEmpty())
        o.extra = QLatin1Char('\t') + extra.mid(1) + QLatin1Char('\n');
    return o;
}

// The user line and the delivery line of an account delivering everything
// to one local user (is NAME here): over SMTP, over LMTP or through a
// delivery program.
QString singleDropLines(const QVariantMap &record, const QString &user, const QString &password,
    const QString &keepText, const QString &smtpWords, QString *error)
{
    const QString delivery = record.value(accountkey::kDelivery).toString();
    const QString local = record.value(accountkey::kLocalUser).toString();
    static const QRegularExpression localName(QStringLiteral("\\A[A-Za-z0-9._-]+\\z"));
    if (!localName.match(local).hasMatch()) {
        *error = local.isEmpty() ? QStringLiteral("The local user is empty.")
                                 : QStringLiteral("The local user \"%1\" is not a user name.").arg(local);
        return {};
    }
    QString lines = QLatin1String("\tuser ") + word(user) + QLatin1String(" with pass \"") + escapeQuoted(password)
        + QLatin1String("\" is ") + word(local) + QLatin1String(" here");
    if (!keepText.isEmpty())
        lines += QLatin1Char(' ') + keepText;
    lines += QLatin1Char('\n');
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
        const QByteArray id = record.value(accountkey::kMda).toString().toUtf8();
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
        return {};
    }
    return lines;
}

} // namespace

RunControlResult generateFetchmailRC(const QVariantMap &datastorage)
{
    RunControlResult result;

    const QString postmaster = datastorage.value(settingskey::kPostmaster).toString();
    if (holdsNul(postmaster)) {
        result.error = QStringLiteral("The postmaster holds a NUL character, which the run-control file cannot carry.");
        return result;
    }
    const qint64 timer = clampedIndex(datastorage.value(settingskey::kTimer), qint64(kTimerSecs.size()));

    const QVariantList accounts = datastorage.value(settingskey::kAccounts).toList();
    QString text;
    fill(text, kFetmailRCStart,
        {{kTagPostmaster, escapeQuoted(postmaster)}, {kTagInterval, QString::number(kTimerSecs[size_t(timer)])}});
    // Without an account that sorts by recipient, an empty postmaster is
    // left to the daemon's default (the user it runs as) rather than
    // written as an empty address.
    if (postmaster.isEmpty() && std::none_of(accounts.begin(), accounts.end(), [](const QVariant &a) {
            return sortsByRecipient(a.toMap());
        }))
        text.remove(QLatin1String("set postmaster \"\"\n"));
    if (datastorage.value(settingskey::kNoBounceMail).toBool())
        text.insert(text.size() - 1, QLatin1String("set no bouncemail\n"));
    text.reserve(text.size() + accounts.size() * 160);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QVariantMap record = accounts.at(i).toMap();
        auto field = [&record](const char *key) { return record.value(QLatin1String(key)).toString(); };
        auto flag = [&record](const char *key) { return record.value(QLatin1String(key)).toBool(); };

        QString password = field("pass");
        if (!obsficateString(password)) {
            result.error = QStringLiteral("The stored password of %1 cannot be read back (it may have been saved "
                                          "on another system). Open the account, type its password again and "
                                          "apply.")
                               .arg(describeAccount(i, record));
            return result;
        }
        if (isDefaultsEntryName(field("server"))) {
            result.error = QStringLiteral("The server of %1 is named \"%2\", which the daemon takes for the "
                                          "defaults of every account, quoted or not. Give the server's real "
                                          "host name.")
                               .arg(describeAccount(i, record), field("server"));
            return result;
        }
        const std::pair<const char *, QString> strings[] = {
            {"server", field("server")},
            {"qvirtual", field("qvirtual")},
            {"envelope", field("envelope")},
            {"domains", field("domains")},
            {"user", field("user")},
            {"pass", password},
            {"smtphost", field("smtphost")},
        };
        for (const auto &[key, value] : strings) {
            if (holdsNul(value)) {
                result.error = QStringLiteral("The field \"%1\" of %2 holds a NUL character, which the "
                                              "run-control file cannot carry.")
                                   .arg(QLatin1String(key), describeAccount(i, record));
                return result;
            }
        }
        const QString &server = strings[0].second;
        const QString &qvirtual = strings[1].second;
        const QString &envelope = strings[2].second;
        const QString &domains = strings[3].second;
        const QString &user = strings[4].second;
        const QString &smtphost = strings[6].second;

        const QString fingerprint = field("sslfingerprint");
        if (holdsNul(fingerprint)) {
            result.error = QStringLiteral("The field \"sslfingerprint\" of %1 holds a NUL character, which the "
                                          "run-control file cannot carry.")
                               .arg(describeAccount(i, record));
            return result;
        }
        const qint64 port = record.value(accountkey::kPort).toLongLong();
        if (port < 0 || port > 65535) {
            result.error = QStringLiteral("The port of %1 is %2, outside 1 to 65535.")
                               .arg(describeAccount(i, record), QString::number(port));
            return result;
        }

        AccountOptions options = accountOptions(record);
        if (!options.error.isEmpty()) {
            result.error =
                options.error.chopped(1) + QLatin1String(" in ") + describeAccount(i, record) + QLatin1Char('.');
            return result;
        }
        const bool sorting = sortsByRecipient(record);
        // The daemon refuses the whole file where an idling account would
        // stall others: another account, or another folder.
        if (flag("idle") && (accounts.size() > 1 || itemCount(field("folders")) > 1)) {
            result.error = QStringLiteral("%1 waits for new mail (idle), which the daemon can do only for a sole "
                                          "account with one folder: it would stall the polls of the others.")
                               .arg(describeAccount(i, record));
            result.error[0] = result.error[0].toUpper();
            return result;
        }

        const qint64 protocol = clampedIndex(record.value(accountkey::kProtocol), qint64(kTagProtocolVals.size()));
        fill(text, kFetchmailRCServerHeader,
            {{kTagServer, word(server)}, {kTagProtocol, QString::fromLatin1(kTagProtocolVals[size_t(protocol)])}});
        // A port is a server option: it belongs on the poll line, before any
        // user option. `service` is the daemon's current name for it.
        if (port > 0 || !options.pollOptions.isEmpty()) {
            text.chop(1);
            if (port > 0)
                text += QLatin1String(" service ") + QString::number(port);
            text += options.pollOptions + QLatin1Char('\n');
        }
        if (sorting && record.contains(accountkey::kQmailFlag) && flag("qmailflag"))
            fill(text, kFetchmailRCQVirtual, {{kTagQVirtual, escapeQuoted(qvirtual)}});
        if (!sorting) {
            // One local user takes everything: no envelope header is read.
        } else if (record.contains(accountkey::kEnvelopeFlag) && !flag("envelopeflag")) {
            fill(text, kFetchmailRCEnvelope, {{kTagEnvelope, escapeQuoted(envelope)}});
        } else if (flag("envelopenamed")) {
            // The header the daemon reads by default, named: it takes a
            // Received: line exactly as without the option, and no longer
            // warns at every start that the multidrop account has none.
            fill(text, kFetchmailRCEnvelope, {{kTagEnvelope, QStringLiteral("Received")}});
        }

        // Older records: keep wins over fetchall. A record that asks for
        // both (keepfetchall) gets both.
        QString keepText = flag("keepflag") ? QStringLiteral("keep")
            : flag("fetchallflag")          ? QStringLiteral("fetchall")
                                            : QString();
        if (flag("keepflag") && flag("fetchallflag") && flag("keepfetchall"))
            keepText = QStringLiteral("keep fetchall");
        const QString smtpWords = wordList(smtphost);
        QString body;
        if (sorting) {
            const QString domainWords = wordList(domains);
            fill(body, kFetchmailRCServerBody,
                {{kTagDomains, domainWords}, {kTagUsername, word(user)}, {kTagPassword, escapeQuoted(password)},
                    {kTagKeepFlag, keepText}, {kTagSMTPHost, smtpWords}});
            // An empty list would leave a bare keyword, which the daemon
            // rejects: that line is left out and the daemon's default applies.
            static const QString emptyDomainsLine = QStringLiteral("\tlocaldomains \n");
            static const QString emptySmtpLine = QStringLiteral("\tsmtphost \n\n");
            if (domainWords.isEmpty() && body.startsWith(emptyDomainsLine))
                body.remove(0, emptyDomainsLine.size());
            if (smtpWords.isEmpty() && body.endsWith(emptySmtpLine)) {
                body.chop(emptySmtpLine.size());
                body += QLatin1Char('\n');
            }
        } else {
            QString why;
            body = singleDropLines(record, user, password, keepText, smtpWords, &why);
            if (!why.isEmpty()) {
                result.error = why.chopped(1) + QLatin1String(" in ") + describeAccount(i, record) + QLatin1Char('.');
                return result;
            }
            body += QLatin1Char('\n');
        }
        // Transport security, as user options on a line of their own before
        // the block's closing empty line. A pinned fingerprint replaces the
        // CA check unless the record keeps it (sslcertck): the daemon keeps
        // checking the chain otherwise, and the pin alone would never admit
        // a certificate from a private CA.
        QStringList security;
        if (flag("ssl"))
            security.append(QStringLiteral("ssl"));
        if (!fingerprint.isEmpty())
            security.append((flag("sslcertck") ? QLatin1String("sslcertck") : QLatin1String("no sslcertck"))
                + QLatin1String(" sslfingerprint \"") + escapeQuoted(fingerprint) + QLatin1Char('"'));
        if (!options.transport.isEmpty())
            security.append(options.transport.mid(1));
        if (!security.isEmpty() || !options.extra.isEmpty()) {
            body.chop(1);
            if (!security.isEmpty())
                body += QLatin1Char('\t') + security.join(QLatin1Char(' ')) + QLatin1Char('\n');
            body += options.extra + QLatin1Char('\n');
        }
        text += body;
    }

    result.ok = true;
    result.text = std::move(text);
    return result;
}
