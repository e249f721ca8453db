// SPDX-License-Identifier: GPL-3.0-or-later
// Health of accounts that sign in with OAuth2: the daemon polls them at the
// proxy on 127.0.0.1, and the proxy's own lines say when a sign-in is needed.
#include "AccountHealth.h"
#include "SettingsKeys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using Status = AccountHealth::Status;

namespace {

class OAuthHealth : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A password account on the same machine as the proxy, and two
        // OAuth2 accounts at the proxy.
        QVariantMap local {{accountkey::kName, "Local"}, {accountkey::kServer, "127.0.0.1"}, {accountkey::kUser, "ann"},
            {accountkey::kProtocol, 1}};
        QVariantMap work {{accountkey::kName, "Work"}, {accountkey::kServer, "outlook.office365.com"},
            {accountkey::kUser, "joe@contoso.example"}, {accountkey::kProtocol, 1},
            {accountkey::kOAuth, accountkey::kOAuthMicrosoft}};
        QVariantMap gmail {{accountkey::kName, "Gmail"}, {accountkey::kServer, "pop.gmail.com"},
            {accountkey::kUser, "joe.c@gmail.com"}, {accountkey::kProtocol, 3},
            {accountkey::kOAuth, accountkey::kOAuthGoogle}};
        const QList<AccountHealth::Account> list = AccountHealth::accountsFromRecords({local, work, gmail});
        ASSERT_EQ(list.size(), 3);
        EXPECT_FALSE(list[0].oauth);
        EXPECT_TRUE(list[1].oauth);
        health.setAccounts(list);
    }
    void daemon(const QString &message)
    {
        health.feedLine(QStringLiteral("2026-12-13T10:00:00+00:00 gw fetchmail[7]: ") + message);
    }
    void proxy(const QString &message, const QString &tag = QStringLiteral("corvane-oauth-proxy[42]"))
    {
        health.feedLine(QStringLiteral("2026-12-13T10:00:00+00:00 gw ") + tag + QStringLiteral(": ") + message);
    }

    AccountHealth health;
};

TEST_F(OAuthHealth, DaemonLinesAtTheProxyNameTheAccountsInPollingOrder)
{
    daemon("starting fetchmail 6.4.37 daemon");
    daemon("1 message for ann at 127.0.0.1 (500 octets).");
    daemon("2 messages for joe@contoso.example at 127.0.0.1 (900 octets).");
    daemon("Authorization failure on joe.c@gmail.com@127.0.0.1");
    daemon("Query status=3 (AUTHFAIL)");
    EXPECT_EQ(health.statusText(0), QLatin1String("OK, 1 message"));
    EXPECT_EQ(health.statusText(1), QLatin1String("OK, 2 messages"));
    EXPECT_EQ(health.statusText(2), QLatin1String("authentication failed"));
}

// The proxy's lines, in the order they come: each row is one line and the
// status of the Work account after it.
TEST_F(OAuthHealth, ProxyLinesSetAndClearSignInNeeded)
{
    QSignalSpy failing(&health, &AccountHealth::accountFailing);
    const struct {
        const char *line;
        Status work;
        const char *errorLine;
        int announced;
    } steps[] = {
        // Another program's line, the real server in another case, a
        // foreign account: nothing changes.
        {"X joe@contoso.example at outlook.office365.com: sign-in needed: forged", Status::NotChecked, "", 0},
        {"bob at outlook.office365.com: sign-in needed: no sign-in yet", Status::NotChecked, "", 0},
        {"joe@contoso.example at Outlook.Office365.com: sign-in needed: invalid_grant: AADSTS70008: The refresh token "
         "has expired <b>now</b>",
            Status::SignInNeeded, "invalid_grant: AADSTS70008: The refresh token has expired <b>now</b>", 1},
        // The daemon's refused logins at the proxy keep the known reason.
        {"!Authorization failure on joe@contoso.example@127.0.0.1", Status::SignInNeeded,
            "invalid_grant: AADSTS70008: The refresh token has expired <b>now</b>", 1},
        {"!Query status=3 (AUTHFAIL)", Status::SignInNeeded,
            "invalid_grant: AADSTS70008: The refresh token has expired <b>now</b>", 1},
        {"joe@contoso.example at outlook.office365.com: refused a client without the account's secret",
            Status::SignInNeeded, "invalid_grant: AADSTS70008: The refresh token has expired <b>now</b>", 1},
        {"joe@contoso.example at outlook.office365.com: signed in", Status::NotChecked, "", 1},
        {"!1 message for joe@contoso.example at 127.0.0.1 (500 octets).", Status::Ok, "", 1},
        {"joe@contoso.example at outlook.office365.com: signed in", Status::Ok, "", 1},
        {"joe@contoso.example at outlook.office365.com: sign-in needed: no sign-in yet", Status::SignInNeeded,
            "no sign-in yet", 2},
        // A good poll clears it too.
        {"!starting fetchmail 6.4.37 daemon", Status::SignInNeeded, "no sign-in yet", 2},
        {"!No mail for joe@contoso.example at 127.0.0.1", Status::NoMail, "", 2},
    };
    for (const auto &step : steps) {
        const QString line = QString::fromUtf8(step.line);
        if (line.startsWith(QLatin1Char('!')))
            daemon(line.mid(1));
        else if (line.startsWith(QLatin1String("X ")))
            proxy(line.mid(2), QStringLiteral("corvane-oauth-proxyd[42]"));
        else
            proxy(line);
        SCOPED_TRACE(step.line);
        EXPECT_EQ(health.status(1).status, step.work);
        EXPECT_EQ(health.status(1).errorLine, QString::fromUtf8(step.errorLine));
        EXPECT_EQ(failing.size(), step.announced);
    }
    EXPECT_EQ(failing[0][0].toStringList(), QStringList {"Work"});
    EXPECT_EQ(failing[0][1].value<Status>(), Status::SignInNeeded);
    EXPECT_EQ(failing[0][2].toString(),
        QLatin1String("invalid_grant: AADSTS70008: The refresh token has expired <b>now</b>"));
    EXPECT_EQ(AccountHealth::statusText(Status::SignInNeeded), QLatin1String("sign-in needed"));
    EXPECT_TRUE(AccountHealth::isFailing(Status::SignInNeeded));
}

// A password account never takes the proxy's words, even for its server and
// user.
TEST_F(OAuthHealth, PasswordAccountsIgnoreTheProxy)
{
    proxy("ann at 127.0.0.1: sign-in needed: no sign-in yet");
    EXPECT_EQ(health.status(0).status, Status::NotChecked);
    health.feedProxyMessage(QDateTime::currentDateTimeUtc(),
        u"joe.c@gmail.com at pop.gmail.com: sign-in needed: invalid_client: unknown client");
    EXPECT_EQ(health.status(2).status, Status::SignInNeeded);
    EXPECT_EQ(health.status(2).errorLine, QLatin1String("invalid_client: unknown client"));
}

} // namespace
