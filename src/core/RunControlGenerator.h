// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// The daemon's run-control text for a settings store.
struct RunControlResult {
    bool ok = false;
    QString text;  // the complete file text when ok
    QString error; // names the account and the field when !ok
};

RunControlResult generateFetchmailRC(const QVariantMap &datastorage);

// The OAuth2 proxy's configuration text (the canonical text of
// OAuthProxyConfig.h) for the store's OAuth2 accounts: listen ports from
// kOAuthProxyFirstPort in the store's order. ok with an empty text when no
// account uses OAuth2; !ok with an error naming the account otherwise.
RunControlResult generateOAuthProxyConfig(const QVariantMap &datastorage);

// The proxy's listen port of each account of the list, in its order; 0 for
// a password account.
QList<int> oauthListenPorts(const QVariantList &accounts);

// True for the one server name that the daemon's parser turns into the
// defaults entry for all accounts, even as a quoted string.
inline bool isDefaultsEntryName(const QString &server)
{
    return server == QLatin1String("defaults");
}
