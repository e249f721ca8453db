// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of an account's OAuth2 sign-in fields, with the messages both
// front ends show.
#include "AccountValidation.h"
#include "SettingsKeys.h"
#include "Utf8Text.h"

#include "OAuthProxyConfig.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Wraps a label in typographic quotes after passing it through utf8Text, so every message names
// its field the same way, e.g. "Server" becomes “Server”.
QString field(const char *label)
{
    return QStringLiteral("\u201C%1\u201D").arg(utf8Text(label));
}

// What the proxy's configuration can carry between quotes.
bool quotable(const QString &value)
{
    // Hands the UTF-8 bytes of the value to corvane::isOAuthQuotedValue, so the proxy
    // configuration's own rule decides which characters may stand between its quotes.
    const QByteArray bytes = value.toUtf8();
    return corvane::isOAuthQuotedValue(std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool httpsUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Requires a strictly parsed URL with the https scheme, a non-empty host and text the proxy
    // configuration can quote; the explicit blank test refuses a space whatever QUrl makes of it.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && quotable(text)
        && !text.contains(QLatin1Char(' '));
}

} // namespace

QString accountOAuthProblem(const AccountFields &f)
{
    // An account without a provider does not sign in with OAuth2, so none of these checks apply to
    // it.
    if (f.oauthProvider.isEmpty())
        return {};
    // Only the generic provider needs its own addresses and scope, which are checked further down.
    const bool generic = f.oauthProvider == accountkey::kOAuthGeneric;
    if (!generic && f.oauthProvider != accountkey::kOAuthMicrosoft && f.oauthProvider != accountkey::kOAuthGoogle)
        return QStringLiteral("The OAuth2 provider \u201C%1\u201D is not known: choose microsoft, google or "
                              "generic.")
            .arg(f.oauthProvider);
    // AUTO is IMAP; the proxy speaks IMAP and POP3 only.
    if (f.protocol == 2 || f.protocol == 4)
        return QStringLiteral("An account that signs in with OAuth2 uses IMAP or POP3; %1 has no OAuth2 sign-in.")
            .arg(f.protocol == 2 ? QStringLiteral("APOP") : QStringLiteral("POP2"));
    // A host name of 1 to 253 letters, digits, dots and hyphens: "mail.example.org" passes, while
    // "mail_host" or a name with a port such as "mail:993" is refused.
    static const QRegularExpression hostName(QStringLiteral("\\A[A-Za-z0-9.-]{1,253}\\z"));
    if (!hostName.match(f.server).hasMatch())
        return QStringLiteral("The field %1 must be a host name (letters, digits, dots and hyphens) for an "
                              "account that signs in with OAuth2.")
            .arg(field("Server"));
    if (!quotable(f.user))
        return QStringLiteral("The field %1 may hold only printable ASCII characters without quotes or "
                              "backslashes for an account that signs in with OAuth2.")
            .arg(field("User name"));
    // The client id is checked trimmed, the same form in which accountRecord stores it.
    if (f.oauthClientId.trimmed().isEmpty())
        return QStringLiteral("The field %1 must not be empty: type the client id of your app registration.")
            .arg(field("Client ID"));
    if (!quotable(f.oauthClientId.trimmed()))
        return QStringLiteral("The field %1 may hold only printable ASCII characters without quotes or "
                              "backslashes.")
            .arg(field("Client ID"));
    // The secret is optional; when given it is checked untrimmed, with size() counting UTF-16
    // units against the limit of 255.
    if (!f.oauthClientSecret.isEmpty() && (!quotable(f.oauthClientSecret) || f.oauthClientSecret.size() > 255))
        return QStringLiteral("The field %1 may hold up to 255 printable ASCII characters without quotes or "
                              "backslashes.")
            .arg(field("Client secret"));
    if (generic) {
        if (!httpsUrl(f.oauthAuthorizationUrl.trimmed()))
            return QStringLiteral("The field %1 must be an https:// address.").arg(field("Authorization URL"));
        if (!httpsUrl(f.oauthTokenUrl.trimmed()))
            return QStringLiteral("The field %1 must be an https:// address.").arg(field("Token URL"));
        // The device URL may stay empty, unlike the authorization and token addresses.
        if (!f.oauthDeviceUrl.trimmed().isEmpty() && !httpsUrl(f.oauthDeviceUrl.trimmed()))
            return QStringLiteral("The field %1 must be empty or an https:// address.").arg(field("Device URL"));
        // Scopes are checked after simplified(), so "  openid   email " is judged as "openid
        // email", the form accountRecord stores.
        if (f.oauthScope.simplified().isEmpty() || !quotable(f.oauthScope.simplified()))
            return QStringLiteral("The field %1 must name the scopes (printable ASCII, separated by blanks).")
                .arg(field("Scope"));
    }
    // The proxy always checks the server's certificate against the system's
    // authorities; the daemon's TLS options do not reach it.
    if (!f.fingerprint.trimmed().isEmpty() || f.sslCertCheck || !f.sslCertPath.isEmpty() || !f.sslCert.isEmpty()
        || !f.sslKey.isEmpty() || f.sslProto)
        return QStringLiteral("An account that signs in with OAuth2 takes no certificate fingerprint, client "
                              "certificate, certificate folder or TLS protocol: its server's certificate is always "
                              "checked against the system's certificate authorities.");
    // An empty answer accepts the OAuth2 fields.
    return {};
}
