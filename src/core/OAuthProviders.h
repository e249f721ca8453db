// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The OAuth2 providers an account can sign in with: the presets (data in
// oauth-providers.json, a resource of this library) and the generic
// provider, whose endpoints the account record holds.

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

struct OAuthProvider {
    QString id, name;
    QUrl authorizationUrl, tokenUrl, deviceUrl;
    QString imapScope, pop3Scope, imapServer, pop3Server;
    int imapPort = 993, pop3Port = 995;
    bool deviceFlow = true; // whether the provider grants the mail scope to the device flow
};

// The presets, in the order the sheet offers them: microsoft, google.
QList<OAuthProvider> oauthPresets();
// The preset with that id; nullopt for "generic" and for an unknown id.
std::optional<OAuthProvider> oauthPreset(const QString &id);

// The endpoints, scope and client id of an account (a preset's, or the
// generic fields), for sign-in and the proxy configuration.
struct OAuthEndpoints {
    QUrl authorizationUrl, tokenUrl, deviceUrl;
    QString scope, clientId, clientSecret; // clientSecret unscrambled; empty: none
};
// nullopt with *problem (naming the account's field) when the record uses no
// OAuth2 provider, an unknown one, or lacks an endpoint, the scope or the
// client id. The scope of a preset follows the record's protocol (POP3: the
// POP scope; AUTO and IMAP: the IMAP scope).
std::optional<OAuthEndpoints> oauthEndpointsForRecord(const QVariantMap &record, QString *problem);

// The account's ID in the proxy's files: the first 16 hex digits (lower
// case) of SHA-256 of the server in lower case, a line feed and the user
// (UTF-8).
QString oauthAccountId(const QString &server, const QString &user);

// Whether a record signs in with OAuth2 (it has a provider).
bool isOAuthRecord(const QVariantMap &record);
