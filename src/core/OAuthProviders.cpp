// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProviders.h"
#include "SettingsKeys.h"

#include "SettingsStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The presets come from a JSON array in a resource. A missing resource or text that is not an
// array yields an empty list. Absent keys become empty strings, ports 993 and 995, and device flow
// enabled.
QList<OAuthProvider> readPresets()
{
    QFile file(QStringLiteral(":/corvane/oauth-providers.json"));
    QList<OAuthProvider> presets;
    if (!file.open(QIODevice::ReadOnly))
        return presets;
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue &entry : list) {
        const QJsonObject o = entry.toObject();
        OAuthProvider p;
        p.id = o.value(QLatin1String("id")).toString();
        p.name = o.value(QLatin1String("name")).toString();
        p.authorizationUrl = QUrl(o.value(QLatin1String("authorizationUrl")).toString());
        p.tokenUrl = QUrl(o.value(QLatin1String("tokenUrl")).toString());
        p.deviceUrl = QUrl(o.value(QLatin1String("deviceUrl")).toString());
        p.imapScope = o.value(QLatin1String("imapScope")).toString();
        p.pop3Scope = o.value(QLatin1String("pop3Scope")).toString();
        p.imapServer = o.value(QLatin1String("imapServer")).toString();
        p.pop3Server = o.value(QLatin1String("pop3Server")).toString();
        p.imapPort = o.value(QLatin1String("imapPort")).toInt(993);
        p.pop3Port = o.value(QLatin1String("pop3Port")).toInt(995);
        p.deviceFlow = o.value(QLatin1String("deviceFlow")).toBool(true);
        presets.append(p);
    }
    return presets;
}

// POP3 (and APOP, which an OAuth2 account does not use) takes the POP scope.
bool isPop(const QVariantMap &record)
{
    const qint64 protocol = record.value(accountkey::kProtocol).toLongLong();
    return protocol == 2 || protocol == 3;
}

} // namespace

QList<OAuthProvider> oauthPresets()
{
    // The presets are parsed once, on the first call, and kept for the life of the process.
    static const QList<OAuthProvider> presets = readPresets();
    return presets;
}

std::optional<OAuthProvider> oauthPreset(const QString &id)
{
    // This is a linear search; with duplicate ids, the first one in the file wins.
    for (const OAuthProvider &p : oauthPresets()) {
        if (p.id == id)
            return p;
    }
    return std::nullopt;
}

bool isOAuthRecord(const QVariantMap &record)
{
    return !record.value(accountkey::kOAuth).toString().isEmpty();
}

std::optional<OAuthEndpoints> oauthEndpointsForRecord(const QVariantMap &record, QString *problemOut)
{
    QString ignored;
    // Callers may pass null, in which case problems go to a local string. The problem is cleared
    // first, so an empty string on success means no problem.
    QString *problem = problemOut ? problemOut : &ignored;
    problem->clear();
    const QString provider = record.value(accountkey::kOAuth).toString();
    OAuthEndpoints e;
    if (provider.isEmpty()) {
        *problem = QStringLiteral("The account signs in with a password, not with OAuth2.");
        return std::nullopt;
    }
    // A preset is looked up before the generic id is compared, so a preset carrying that same id
    // would win. Preset endpoints drop the device URL when deviceFlow is false, while a generic
    // record's URLs are taken as stored.
    if (const std::optional<OAuthProvider> preset = oauthPreset(provider)) {
        e.authorizationUrl = preset->authorizationUrl;
        e.tokenUrl = preset->tokenUrl;
        e.deviceUrl = preset->deviceFlow ? preset->deviceUrl : QUrl();
        e.scope = isPop(record) ? preset->pop3Scope : preset->imapScope;
    } else if (provider == accountkey::kOAuthGeneric) {
        e.authorizationUrl = QUrl(record.value(accountkey::kOAuthAuthorizationUrl).toString());
        e.tokenUrl = QUrl(record.value(accountkey::kOAuthTokenUrl).toString());
        e.deviceUrl = QUrl(record.value(accountkey::kOAuthDeviceUrl).toString());
        e.scope = record.value(accountkey::kOAuthScope).toString();
    } else {
        *problem = QStringLiteral("The OAuth2 provider \u201C%1\u201D is not known.").arg(provider);
        return std::nullopt;
    }
    e.clientId = record.value(accountkey::kOAuthClientId).toString();
    e.clientSecret = record.value(accountkey::kOAuthClientSecret).toString();
    // If obsficateString fails on the stored client secret, the endpoints are refused before any
    // other check.
    if (!obsficateString(e.clientSecret)) {
        *problem = QStringLiteral("The stored client secret cannot be read back. Type it again.");
        return std::nullopt;
    }
    // Only the first failing check is reported. The token URL needs the https scheme and a host,
    // then the scope needs more than whitespace, then the client id must be set. The authorization
    // and device URLs are not checked here.
    if (e.tokenUrl.scheme() != QLatin1String("https") || e.tokenUrl.host().isEmpty())
        *problem = QStringLiteral("The token endpoint must be an https:// address.");
    else if (e.scope.trimmed().isEmpty())
        *problem = QStringLiteral("The scope must not be empty.");
    else if (e.clientId.isEmpty())
        *problem = QStringLiteral("The client id must not be empty.");
    if (!problem->isEmpty())
        return std::nullopt;
    return e;
}

QString oauthAccountId(const QString &server, const QString &user)
{
    // The server is lowercased but the user is not, so "Mail.Host" and "mail.host" give one id
    // while the user's case still matters. The newline between them keeps "ab" plus "c" apart from
    // "a" plus "bc".
    const QByteArray digest =
        QCryptographicHash::hash((server.toLower() + QLatin1Char('\n') + user).toUtf8(), QCryptographicHash::Sha256);
    // The first 16 hex digits keep 8 of the 32 digest bytes.
    return QString::fromLatin1(digest.toHex().left(16));
}
