// SPDX-License-Identifier: GPL-3.0-or-later
// OAuth2 accounts in the configuration document: their keys round-trip in
// both syntaxes, and the client secret goes with the passwords only.
#include "ConfigExport.h"
#include "SettingsKeys.h"

#include <gtest/gtest.h>

using namespace gateway;

namespace {

// Builds a store holding two OAuth accounts. The generic one has every sign-in field, including a
// client secret. The google one has only a provider and a client ID. Both pass through
// recordFromFields, so the records look as the application stores them.
SettingsStore oauthStore()
{
    AccountFields generic;
    generic.name = QStringLiteral("Test");
    generic.server = QStringLiteral("mail.test");
    generic.user = QStringLiteral("oauthuser");
    generic.protocol = 1;
    generic.ssl = true;
    generic.oauthProvider = QStringLiteral("generic");
    generic.oauthClientId = QStringLiteral("gateway-test");
    generic.oauthClientSecret = QStringLiteral("typed-secret");
    generic.oauthAuthorizationUrl = QStringLiteral("https://auth.test:8443/authorize");
    generic.oauthTokenUrl = QStringLiteral("https://auth.test:8443/token");
    generic.oauthScope = QStringLiteral("mail offline_access");
    AccountFields google;
    google.name = QStringLiteral("Gmail");
    google.server = QStringLiteral("imap.gmail.com");
    google.user = QStringLiteral("joe@gmail.com");
    google.protocol = 1;
    google.ssl = true;
    google.oauthProvider = QStringLiteral("google");
    google.oauthClientId = QStringLiteral("123.apps.googleusercontent.com");
    QVariantList list;
    for (const AccountFields &f : {generic, google}) {
        QVariantMap r;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(recordFromFields(f, &r).ok());
        list.append(r);
    }
    SettingsStore store;
    store.getStorageDictionary() = {{settingskey::kPostmaster, QStringLiteral("postmaster")},
        {settingskey::kTimer, qint64(0)}, {settingskey::kAccounts, list}};
    return store;
}

} // namespace

TEST(ConfigExportOAuth, RoundTripsWithTheSecretOnlyWhenAsked)
{
    const SettingsStore original = oauthStore();
    for (const ConfigSyntax syntax : {ConfigSyntax::Json, ConfigSyntax::Yaml}) {
        // Failures are labelled with the syntax as an integer.
        SCOPED_TRACE(int(syntax));
        const QByteArray with = exportConfiguration(original, syntax, true);
        const QByteArray without = exportConfiguration(original, syntax, false);
        // Without the flag, both the secret's value and its key vanish. Non-secret sign-in fields,
        // such as the token URL, remain.
        EXPECT_TRUE(with.contains("typed-secret"));
        EXPECT_FALSE(without.contains("typed-secret")) << without.toStdString();
        EXPECT_FALSE(without.contains("clientsecret")) << without.toStdString();
        EXPECT_TRUE(without.contains("https://auth.test:8443/token")) << without.toStdString();

        QString error;
        // Both documents must plan no change against the original: the full one because it
        // matches, and the one without the secret because an absent secret keeps the stored
        // secret.
        for (const QByteArray &text : {with, without}) {
            const std::optional<Configuration> c = parseConfiguration(text, &error);
            ASSERT_TRUE(c) << error.toStdString();
            // Without the secret in the document, the stored one stays.
            SyncPlan same;
            ASSERT_TRUE(planSync(original, *c, {}, &same).ok());
            EXPECT_FALSE(same.changed()) << same.differences.join(u'\n').toStdString();
        }
        // Importing the document that has the secret into an empty store must recreate the account
        // list exactly, secret included.
        const std::optional<Configuration> c = parseConfiguration(with, &error);
        SyncPlan fresh;
        ASSERT_TRUE(planSync(SettingsStore(), *c, {}, &fresh).ok());
        EXPECT_EQ(
            fresh.store.value(settingskey::kAccounts), original.getStorageDictionary().value(settingskey::kAccounts));
    }
}

TEST(ConfigExportOAuth, SyncChecksTheSignInFields)
{
    QString error;
    // A google account with no client ID parses successfully. planSync then refuses it with a
    // message that names the Client ID field.
    const std::optional<Configuration> c = parseConfiguration("format: corvane-gateway\nversion: 1\naccounts:\n"
                                                              "  - {name: a, server: s.test, user: u, oauth: google}\n",
        &error);
    ASSERT_TRUE(c) << error.toStdString();
    SyncPlan plan;
    const Result refused = planSync(SettingsStore(), *c, {}, &plan);
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(refused.message.contains(QStringLiteral("Client ID"))) << refused.message.toStdString();
}
