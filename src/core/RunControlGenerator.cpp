// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlGenerator.h"
#include "RunControlGeneratorParts.h"
#include "SettingsKeys.h"

#include "OAuthProviders.h"
#include "SettingsStore.h"

#include "OAuthProxyConfig.h"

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

} // namespace

namespace rcgen {

// A value the daemon reads back unchanged as a bare word (the check that the
// helper makes on the written text uses the same rule).
bool isPlainWord(const QString &value)
{
    // A bare name is ASCII: copied byte by byte, without a conversion.
    char bytes[64];
    if (value.isEmpty() || value.size() > qsizetype(sizeof bytes))
        return false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c >= 0x80 || !corvane::isRunControlNameCharacter(char(c)))
            return false;
        bytes[i] = char(c);
    }
    return corvane::isRunControlBareName(std::string_view(bytes, size_t(value.size())));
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

} // namespace rcgen

namespace {

using namespace rcgen;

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

} // namespace

namespace rcgen {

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

} // namespace rcgen

namespace {

qint64 clampedIndex(const QVariant &value, qint64 size)
{
    const qint64 index = value.toLongLong();
    return index < 0 ? 0 : (index >= size ? size - 1 : index);
}

} // namespace

using namespace rcgen;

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
    // An empty postmaster is never written as an empty address, which the
    // daemon would turn into "RCPT TO:<@localhost>" for mail that matches no
    // local name: the line is left out, so the daemon's default (the user it
    // runs as) applies. Apply refuses an empty postmaster while an account
    // sorts by recipient, so such mail always has somewhere to go.
    if (postmaster.isEmpty())
        text.remove(QLatin1String("set postmaster \"\"\n"));
    if (datastorage.value(settingskey::kNoBounceMail).toBool())
        text.insert(text.size() - 1, QLatin1String("set no bouncemail\n"));
    text.reserve(text.size() + accounts.size() * 160);
    const QList<int> proxyPorts = oauthListenPorts(accounts);
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QVariantMap record = accounts.at(i).toMap();
        const OptionValues values(record);
        // An OAuth2 account is collected from the proxy on loopback, with the
        // placeholder password the helper replaces by the account's secret.
        const int proxyPort = proxyPorts.at(i);

        QString password = values.text(kOptPass);
        if (proxyPort > 0) {
            password = QLatin1String(corvane::kOAuthPasswordPrefix)
                + oauthAccountId(values.text(kOptServer), values.text(kOptUser));
        } else if (!obsficateString(password)) {
            result.error = QStringLiteral("The stored password of %1 cannot be read back (it may have been saved "
                                          "on another system). Open the account, type its password again and "
                                          "apply.")
                               .arg(describeAccount(i, record));
            return result;
        }
        if (isDefaultsEntryName(values.text(kOptServer))) {
            result.error = QStringLiteral("The server of %1 is named \"%2\", which the daemon takes for the "
                                          "defaults of every account, quoted or not. Give the server's real "
                                          "host name.")
                               .arg(describeAccount(i, record), values.text(kOptServer));
            return result;
        }
        const std::pair<const char *, QString> strings[] = {
            {"server", values.text(kOptServer)},
            {"qvirtual", values.text(kOptQvirtual)},
            {"envelope", values.text(kOptEnvelope)},
            {"domains", values.text(kOptDomains)},
            {"user", values.text(kOptUser)},
            {"pass", password},
            {"smtphost", values.text(kOptSmtpHost)},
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

        const QString fingerprint = values.text(kOptSslFingerprint);
        if (holdsNul(fingerprint)) {
            result.error = QStringLiteral("The field \"sslfingerprint\" of %1 holds a NUL character, which the "
                                          "run-control file cannot carry.")
                               .arg(describeAccount(i, record));
            return result;
        }
        const qint64 port = values.has(kOptPort) ? values.value(kOptPort)->toLongLong() : 0;
        if (port < 0 || port > 65535) {
            result.error = QStringLiteral("The port of %1 is %2, outside 1 to 65535.")
                               .arg(describeAccount(i, record), QString::number(port));
            return result;
        }

        const AccountOptions options = values.any() ? accountOptions(values) : AccountOptions();
        if (!options.error.isEmpty()) {
            result.error =
                options.error.chopped(1) + QLatin1String(" in ") + describeAccount(i, record) + QLatin1Char('.');
            return result;
        }
        const bool sorting = values.sorting();
        // The daemon refuses the whole file where an idling account would
        // stall others: another account, or another folder.
        if (values.on(kOptIdle) && (accounts.size() > 1 || itemCount(values.text(kOptFolders)) > 1)) {
            result.error = QStringLiteral("%1 waits for new mail (idle), which the daemon can do only for a sole "
                                          "account with one folder: it would stall the polls of the others.")
                               .arg(describeAccount(i, record));
            result.error[0] = result.error[0].toUpper();
            return result;
        }

        qint64 protocol = clampedIndex(
            values.has(kOptProtocol) ? *values.value(kOptProtocol) : QVariant(), qint64(kTagProtocolVals.size()));
        if (proxyPort > 0) {
            // The proxy speaks IMAP or POP3 (AUTO: IMAP) and holds the
            // upstream's port and TLS, so none of them is written here.
            if (protocol == 0)
                protocol = 1;
            if (protocol != 1 && protocol != 3) {
                result.error = QStringLiteral("%1 signs in with OAuth2, which works with IMAP or POP3 only, not "
                                              "with %2.")
                                   .arg(describeAccount(i, record), QLatin1String(kTagProtocolVals[size_t(protocol)]));
                result.error[0] = result.error[0].toUpper();
                return result;
            }
            text += QLatin1String("poll ") + QLatin1String(corvane::kOAuthProxyAddress) + QLatin1String(" service ")
                + QString::number(proxyPort) + QLatin1String(" proto ")
                + QLatin1String(kTagProtocolVals[size_t(protocol)]) + QLatin1String(" auth password")
                + options.pollOptions + QLatin1Char('\n');
        } else {
            fill(text, kFetchmailRCServerHeader,
                {{kTagServer, word(server)}, {kTagProtocol, QString::fromLatin1(kTagProtocolVals[size_t(protocol)])}});
        }
        // A port is a server option: it belongs on the poll line, before any
        // user option. `service` is the daemon's current name for it.
        if (proxyPort == 0 && (port > 0 || !options.pollOptions.isEmpty())) {
            text.chop(1);
            if (port > 0)
                text += QLatin1String(" service ") + QString::number(port);
            text += options.pollOptions + QLatin1Char('\n');
        }
        if (sorting && values.has(kOptQmailFlag) && values.on(kOptQmailFlag))
            fill(text, kFetchmailRCQVirtual, {{kTagQVirtual, escapeQuoted(qvirtual)}});
        if (!sorting) {
            // One local user takes everything: no envelope header is read.
        } else if (values.has(kOptEnvelopeFlag) && !values.on(kOptEnvelopeFlag)) {
            fill(text, kFetchmailRCEnvelope, {{kTagEnvelope, escapeQuoted(envelope)}});
        } else if (values.on(kOptEnvelopeNamed)) {
            // The header the daemon reads by default, named: it takes a
            // Received: line exactly as without the option, and no longer
            // warns at every start that the multidrop account has none.
            fill(text, kFetchmailRCEnvelope, {{kTagEnvelope, QStringLiteral("Received")}});
        }

        // Older records: keep wins over fetchall. A record that asks for
        // both (keepfetchall) gets both.
        QString keepText = values.on(kOptKeepFlag) ? QStringLiteral("keep")
            : values.on(kOptFetchAllFlag)          ? QStringLiteral("fetchall")
                                                   : QString();
        if (values.on(kOptKeepFetchAll) && values.on(kOptKeepFlag) && values.on(kOptFetchAllFlag))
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
            body = singleDropLines(values, user, password, keepText, smtpWords, &why);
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
        // An OAuth2 account has none: the proxy's upstream always checks the
        // server's certificate against the system's authorities.
        QString security;
        if (values.on(kOptSsl) && proxyPort == 0)
            security += QLatin1String(" ssl");
        if (!fingerprint.isEmpty() && proxyPort == 0) {
            security += values.on(kOptSslCertCheck) ? QLatin1String(" sslcertck") : QLatin1String(" no sslcertck");
            security += QLatin1String(" sslfingerprint \"");
            security += escapeQuoted(fingerprint);
            security += QLatin1Char('"');
        }
        if (proxyPort == 0)
            security += options.transport;
        if (!security.isEmpty() || !options.extra.isEmpty()) {
            body.chop(1);
            if (!security.isEmpty()) {
                body += QLatin1Char('\t');
                body += QStringView(security).sliced(1);
                body += QLatin1Char('\n');
            }
            body += options.extra;
            body += QLatin1Char('\n');
        }
        text += body;
    }

    result.ok = true;
    result.text = std::move(text);
    return result;
}
