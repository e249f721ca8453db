// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 proxy's configuration, made from the accounts that sign in
// with OAuth2.
#include "RunControlGenerator.h"
#include "SettingsKeys.h"

#include "OAuthProviders.h"

#include "OAuthProxyConfig.h"

#include <string>
#include <vector>

// Numbers the OAuth2 accounts from kOAuthProxyFirstPort in list order and gives 0 to the others,
// so [OAuth2, password, OAuth2] yields [first, 0, first + 1]. generateOAuthProxyConfig reads this
// same list, so a record's port here and in the proxy configuration agree.
QList<int> oauthListenPorts(const QVariantList &accounts)
{
    QList<int> ports;
    ports.reserve(accounts.size());
    int next = corvane::kOAuthProxyFirstPort;
    for (const QVariant &a : accounts)
        ports.append(isOAuthRecord(a.toMap()) ? next++ : 0);
    return ports;
}

RunControlResult generateOAuthProxyConfig(const QVariantMap &datastorage)
{
    RunControlResult result;
    const QVariantList accounts = datastorage.value(settingskey::kAccounts).toList();
    const QList<int> ports = oauthListenPorts(accounts);
    std::vector<corvane::OAuthProxyAccount> entries;
    // Walks by index so that an error can give the 1-based account number, and skips each account
    // whose port is 0, that is, each password account.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (ports.at(i) == 0)
            continue;
        const QVariantMap record = accounts.at(i).toMap();
        const QString name = record.value(accountkey::kName).toString();
        const QString server = record.value(accountkey::kServer).toString();
        const QString user = record.value(accountkey::kUser).toString();
        // Sets the error and hands back a copy of result with ok still false; the first refusal
        // ends the whole generation.
        const auto refuse = [&](const QString &why) {
            result.error = QStringLiteral("Account %1 (\u201C%2\u201D): %3").arg(QString::number(i + 1), name, why);
            return result;
        };
        QString problem;
        const std::optional<OAuthEndpoints> endpoints = oauthEndpointsForRecord(record, &problem);
        if (!endpoints)
            return refuse(problem);
        const qint64 protocol = record.value(accountkey::kProtocol).toLongLong();
        // Only protocol values 0, 1 and 3 pass; 3 becomes pop3, and 0 or 1 becomes imap.
        if (protocol != 0 && protocol != 1 && protocol != 3)
            return refuse(QStringLiteral("an account that signs in with OAuth2 uses IMAP or POP3."));
        corvane::OAuthProxyAccount a;
        a.id = oauthAccountId(server, user).toStdString();
        a.listenPort = ports.at(i);
        a.protocol = protocol == 3 ? "pop3" : "imap";
        a.server = server.toStdString();
        const qint64 port = record.value(accountkey::kPort).toLongLong();
        // An absent, zero or negative port falls back to 995 for POP3 and 993 for IMAP.
        a.serverPort = port > 0 ? int(port) : (protocol == 3 ? 995 : 993);
        a.implicitTls = record.value(accountkey::kSsl).toBool();
        a.user = user.toStdString();
        a.tokenEndpoint = endpoints->tokenUrl.toString(QUrl::FullyEncoded).toStdString();
        a.clientId = endpoints->clientId.toStdString();
        a.clientSecret = endpoints->clientSecret.toStdString();
        // simplified() trims the scope and collapses runs of white space into single spaces.
        a.scope = endpoints->scope.simplified().toStdString();
        entries.push_back(std::move(a));
    }
    const std::string text = corvane::oauthProxyConfigText(entries);
    // The helper writes only what the contract's reader takes back: check it
    // here, so that a refusal names the account instead of a line.
    std::string why;
    if (!corvane::parseOAuthProxyConfig(text, &why)) {
        result.error =
            QStringLiteral("The OAuth2 proxy configuration is not valid: %1").arg(QString::fromStdString(why));
        return result;
    }
    result.ok = true;
    result.text = QString::fromStdString(text);
    return result;
}
