// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 sign-in options of an account: their flags on add and edit,
// and how show and list print them.
#include "CliArguments.h"
#include "CliPrompt.h"

#include "OAuthProviders.h"
#include "SettingsKeys.h"

#include <QJsonObject>

using namespace gateway;

namespace cli {

namespace {

// Pairs a command-line option with the AccountFields member it fills, so that one loop handles
// every plain text option.
struct Text {
    const char *option;
    QString AccountFields::*field;
};
// Each of these five options is accepted only for an OAuth2 account; --oauth and --client-secret
// follow rules of their own and are handled apart.
constexpr Text kTexts[] = {
    {"--client-id", &AccountFields::oauthClientId},
    {"--auth-url", &AccountFields::oauthAuthorizationUrl},
    {"--token-url", &AccountFields::oauthTokenUrl},
    {"--device-url", &AccountFields::oauthDeviceUrl},
    {"--scope", &AccountFields::oauthScope},
};

// A preset shows its own name, the generic id reads "generic provider", and any other id is shown
// as it stands.
QString providerName(const QString &id)
{
    if (const std::optional<OAuthProvider> preset = oauthPreset(id))
        return preset->name;
    return id == accountkey::kOAuthGeneric ? QStringLiteral("generic provider") : id;
}

} // namespace

// The list is a function-local static, built on the first call and shared by every later one.
const std::vector<Option> &oauthOptions()
{
    static const std::vector<Option> options {
        {"--oauth", "microsoft|google|generic|none",
            "sign in with OAuth2 instead of a password (then: corvane-gateway-cli signin NAME); none for a password"},
        {"--client-id", "ID", "the client id of your app registration (OAuth2)"},
        {"--client-secret", "-",
            "read the app's client secret from standard input (OAuth2, optional); \"\" to remove it"},
        {"--auth-url", "URL", "the authorization endpoint (--oauth generic)"},
        {"--token-url", "URL", "the token endpoint (--oauth generic)"},
        {"--device-url", "URL", "the device authorization endpoint (--oauth generic; optional)"},
        {"--scope", "SCOPES", "the scopes to ask for, separated by blanks (--oauth generic)"},
    };
    return options;
}

// Only the literal "-" means the secret is read from standard input; an empty value, which removes
// the secret, does not.
bool readsClientSecret(const Arguments &a)
{
    return a.values.value(QStringLiteral("--client-secret")) == QLatin1String("-");
}

// --oauth is applied first, so the text options and the secret below see the new provider; on
// false, error holds the reason and f may already be partly changed.
bool applyOAuthOptions(const Arguments &a, AccountFields *f, QString *error)
{
    if (a.values.contains(QStringLiteral("--oauth"))) {
        // The word is lowercased, so "Google" matches the google preset; the error message quotes
        // the value as it was given.
        const QString word = a.values.value(QStringLiteral("--oauth")).toLower();
        if (word == QLatin1String("none")) {
            // none clears the provider and all six other OAuth2 fields, the client secret
            // included, which turns the account back into one that signs in with a password.
            for (QString AccountFields::*field : {&AccountFields::oauthProvider, &AccountFields::oauthClientId,
                     &AccountFields::oauthClientSecret, &AccountFields::oauthAuthorizationUrl,
                     &AccountFields::oauthTokenUrl, &AccountFields::oauthDeviceUrl, &AccountFields::oauthScope})
                (f->*field).clear();
        } else if (word == accountkey::kOAuthGeneric || oauthPreset(word)) {
            f->oauthProvider = word;
        } else {
            *error = QStringLiteral("unknown OAuth2 provider \"%1\": microsoft, google, generic or none")
                         .arg(a.values.value(QStringLiteral("--oauth")));
            return false;
        }
        // A preset's account without a server of its own gets the
        // provider's, with TLS from the first byte.
        if (const std::optional<OAuthProvider> preset = oauthPreset(word); preset && f->server.isEmpty()) {
            f->server = f->protocol == 3 ? preset->pop3Server : preset->imapServer;
            f->ssl = true;
        }
    }
    // Decided after --oauth, so an account that already signs in with OAuth2 accepts --client-id
    // on an edit without --oauth again.
    const bool oauth = !f->oauthProvider.isEmpty();
    for (const Text &t : kTexts) {
        const QString option = QLatin1String(t.option);
        if (!a.values.contains(option))
            continue;
        if (!oauth) {
            *error = QStringLiteral("%1 is for an account that signs in with OAuth2: give --oauth too").arg(option);
            return false;
        }
        f->*t.field = a.values.value(option);
    }
    if (a.values.contains(QStringLiteral("--client-secret"))) {
        const QString value = a.values.value(QStringLiteral("--client-secret"));
        // Only an empty value or "-" is accepted; any other value would put the secret on the
        // command line and is refused.
        if (!value.isEmpty() && value != QLatin1String("-")) {
            *error = QStringLiteral("the client secret is never taken on the command line: give --client-secret - "
                                    "and the secret on standard input");
            return false;
        }
        if (!oauth) {
            *error = QStringLiteral("--client-secret is for an account that signs in with OAuth2: give --oauth too");
            return false;
        }
        // Both options would read standard input, so they are refused together.
        if (a.has("--password-stdin") && value == QLatin1String("-")) {
            *error = QStringLiteral("--client-secret - and --password-stdin both read standard input; an account "
                                    "that signs in with OAuth2 needs no password");
            return false;
        }
        // An empty value clears the stored secret.
        f->oauthClientSecret = value == QLatin1String("-") ? readPasswordStdin() : QString();
    }
    return true;
}

// An account without a provider gets "oauth": null; for an OAuth2 account the secret itself never
// goes into JSON, only whether one is set.
void addOAuthJson(const AccountFields &f, QJsonObject *json)
{
    if (f.oauthProvider.isEmpty()) {
        json->insert(QStringLiteral("oauth"), QJsonValue());
        return;
    }
    QJsonObject o {
        {QStringLiteral("provider"), f.oauthProvider},
        {QStringLiteral("clientId"), f.oauthClientId},
        {QStringLiteral("clientSecretSet"), !f.oauthClientSecret.isEmpty()},
        {QStringLiteral("accountId"), oauthAccountId(f.server, f.user)},
    };
    // The endpoints and scope are printed only for the generic provider, since a preset supplies
    // its own.
    if (f.oauthProvider == accountkey::kOAuthGeneric) {
        o.insert(QStringLiteral("authorizationUrl"), f.oauthAuthorizationUrl);
        o.insert(QStringLiteral("tokenUrl"), f.oauthTokenUrl);
        o.insert(QStringLiteral("deviceUrl"), f.oauthDeviceUrl);
        o.insert(QStringLiteral("scope"), f.oauthScope);
    }
    json->insert(QStringLiteral("oauth"), o);
}

QString oauthText(const AccountFields &f)
{
    QString out;
    const auto line = [&out](const char *label, const QString &value) {
        // Labels are padded to 18 columns; "OAuth2 account ID:" is exactly 18 characters, so
        // values line up one space after the longest label.
        out += QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(18), value);
    };
    if (f.oauthProvider.isEmpty()) {
        line("Sign-in:", QStringLiteral("password"));
        return out;
    }
    line("Sign-in:", QStringLiteral("OAuth2, %1").arg(providerName(f.oauthProvider)));
    line("Client ID:", f.oauthClientId);
    line("Client secret:", f.oauthClientSecret.isEmpty() ? QStringLiteral("none") : QStringLiteral("(set)"));
    if (f.oauthProvider == accountkey::kOAuthGeneric) {
        line("Authorization URL:", f.oauthAuthorizationUrl);
        line("Token URL:", f.oauthTokenUrl);
        line("Device URL:", f.oauthDeviceUrl.isEmpty() ? QStringLiteral("none") : f.oauthDeviceUrl);
        line("Scope:", f.oauthScope);
    }
    line("OAuth2 account ID:", oauthAccountId(f.server, f.user));
    return out;
}

} // namespace cli
