// SPDX-License-Identifier: GPL-3.0-or-later
// Accounts that sign in with OAuth2: the provider presets, the account ID,
// what the checks refuse, the record, the run-control entry at the proxy
// (checked by the helper's allowlist and read back by the real daemon) and
// the proxy's configuration.
#include "AccountRecords.h"
#include "AccountValidation.h"
#include "ApplyRules.h"
#include "OAuthProviders.h"
#include "RunControlGenerator.h"
#include "SettingsKeys.h"
#include "fetchmail_dump.h"

#include "OAuthProxyConfig.h"
#include "RunControlAllowlist.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>

namespace {

// Builds a valid account on the "microsoft" preset: IMAP (protocol 0) with SSL and a client ID,
// but no secret and no endpoints, so its URLs and scope must come from the preset. Tests copy it
// and change one field at a time.
AccountFields microsoft()
{
    AccountFields f;
    f.name = QStringLiteral("Work");
    f.server = QStringLiteral("outlook.office365.com");
    f.user = QStringLiteral("joe@contoso.example");
    f.protocol = 0; // AUTO: IMAP
    f.ssl = true;
    f.oauthProvider = QStringLiteral("microsoft");
    f.oauthClientId = QStringLiteral("00000000-1111-2222-3333-444444444444");
    return f;
}

// Builds an account on the "generic" provider with protocol 3, which the later tests see as POP3.
// It supplies every endpoint, a client secret and a scope itself, so nothing comes from a preset.
// Each refusal case starts from a fresh copy of it.
AccountFields generic()
{
    AccountFields f;
    f.name = QStringLiteral("Test");
    f.server = QStringLiteral("mail.test");
    f.user = QStringLiteral("oauthuser");
    f.protocol = 3;
    f.oauthProvider = QStringLiteral("generic");
    f.oauthClientId = QStringLiteral("gateway-test");
    f.oauthClientSecret = QStringLiteral("not-so-secret");
    f.oauthAuthorizationUrl = QStringLiteral("https://auth.test:8443/authorize");
    f.oauthTokenUrl = QStringLiteral("https://auth.test:8443/token");
    f.oauthDeviceUrl = QStringLiteral("https://auth.test:8443/device");
    // The padding and the inner run of spaces are there on purpose: the record must keep "mail
    // offline_access", with the ends trimmed and the run collapsed to one space.
    f.oauthScope = QStringLiteral("  mail   offline_access ");
    return f;
}

// Turns fields into a stored record through accountRecord. When the record is refused, it fails
// the current test with the reported problem and returns an empty map, so the test can still run
// its other checks.
QVariantMap record(const AccountFields &f)
{
    QString problem;
    const std::optional<QVariantMap> r = accountRecord(f, &problem);
    EXPECT_TRUE(r) << problem.toStdString();
    return r.value_or(QVariantMap());
}

// Wraps records in the smallest store the generators and applyProblems read: a postmaster, timer 0
// and the accounts in the given order. That order fixes the order of run-control entries and of
// proxy ports.
QVariantMap storeOf(const QVariantList &accounts)
{
    return {{settingskey::kPostmaster, QStringLiteral("postmaster")}, {settingskey::kTimer, 0},
        {settingskey::kAccounts, accounts}};
}

// Builds a plain password account (POP3 over SSL). It shows that records and entries without
// OAuth2 are unchanged.
AccountFields password()
{
    AccountFields f;
    f.name = QStringLiteral("Home");
    f.server = QStringLiteral("pop.example.net");
    f.user = QStringLiteral("joe");
    f.plainPassword = QStringLiteral("secret");
    f.protocol = 3;
    f.ssl = true;
    return f;
}

} // namespace

// Pins the preset list and its order, microsoft then google. Each preset needs a name, https URLs
// with a host, scopes and servers for both protocols, and the implicit-TLS ports 993 and 995.
TEST(OAuthProviders, PresetsAreCompleteAndHttps)
{
    const QList<OAuthProvider> presets = oauthPresets();
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets[0].id, QLatin1String("microsoft"));
    EXPECT_EQ(presets[1].id, QLatin1String("google"));
    for (const OAuthProvider &p : presets) {
        SCOPED_TRACE(p.id.toStdString());
        EXPECT_FALSE(p.name.isEmpty());
        for (const QUrl &url : {p.authorizationUrl, p.tokenUrl, p.deviceUrl}) {
            EXPECT_TRUE(url.isValid());
            EXPECT_EQ(url.scheme(), QLatin1String("https"));
            EXPECT_FALSE(url.host().isEmpty());
        }
        EXPECT_FALSE(p.imapScope.isEmpty());
        EXPECT_FALSE(p.pop3Scope.isEmpty());
        EXPECT_FALSE(p.imapServer.isEmpty());
        EXPECT_FALSE(p.pop3Server.isEmpty());
        EXPECT_EQ(p.imapPort, 993);
        EXPECT_EQ(p.pop3Port, 995);
    }
    // Only the first preset allows the device flow. "generic" is no preset, so oauthPreset gives
    // an empty optional for it.
    EXPECT_TRUE(presets[0].deviceFlow);
    EXPECT_FALSE(presets[1].deviceFlow) << "Google grants no mail scope to device clients";
    EXPECT_FALSE(oauthPreset(QStringLiteral("generic")));
}

// The ID is a fixed 16-hex-digit value of server and user. An upper-cased server gives the same
// ID, a user with different case gives another, and a non-ASCII user still gets one. The same
// value is expected in the run-control password and the proxy configuration below.
TEST(OAuthProviders, AccountIdIsStableAndIgnoresTheServersCase)
{
    EXPECT_EQ(oauthAccountId(QStringLiteral("outlook.office365.com"), QStringLiteral("joe@contoso.example")),
        QLatin1String("53cc0d2aadc2900d"));
    EXPECT_EQ(oauthAccountId(QStringLiteral("Outlook.Office365.COM"), QStringLiteral("joe@contoso.example")),
        QLatin1String("53cc0d2aadc2900d"));
    EXPECT_EQ(
        oauthAccountId(QStringLiteral("mail.test"), QString::fromUtf8("j\u00f6e")), QLatin1String("0a1daacc672167eb"));
    EXPECT_NE(oauthAccountId(QStringLiteral("outlook.office365.com"), QStringLiteral("Joe@contoso.example")),
        QLatin1String("53cc0d2aadc2900d"))
        << "the user keeps its case";
}

// The client secret is stored scrambled rather than as typed, while fieldsFromRecord gives it back
// plain. Recording the read-back fields must give an identical map, so scrambling the same secret
// must always produce the same stored text.
TEST(OAuthAccounts, RecordRoundTripsAndScramblesTheSecret)
{
    const QVariantMap r = record(generic());
    EXPECT_EQ(r.value(accountkey::kOAuth), QLatin1String("generic"));
    EXPECT_NE(r.value(accountkey::kOAuthClientSecret).toString(), QLatin1String("not-so-secret"));
    EXPECT_EQ(r.value(accountkey::kOAuthScope), QLatin1String("mail offline_access"));
    const AccountFields back = gateway::fieldsFromRecord(r);
    EXPECT_EQ(back.oauthProvider, QLatin1String("generic"));
    EXPECT_EQ(back.oauthClientId, QLatin1String("gateway-test"));
    EXPECT_EQ(back.oauthClientSecret, QLatin1String("not-so-secret"));
    EXPECT_EQ(back.oauthAuthorizationUrl, QLatin1String("https://auth.test:8443/authorize"));
    EXPECT_EQ(back.oauthTokenUrl, QLatin1String("https://auth.test:8443/token"));
    EXPECT_EQ(back.oauthDeviceUrl, QLatin1String("https://auth.test:8443/device"));
    EXPECT_EQ(record(back), r);

    // A preset's account stores no endpoints; a password account no OAuth2
    // key at all, so older records stay as they were.
    AccountFields m = microsoft();
    // An endpoint set on a preset account is dropped from its record, not refused.
    m.oauthAuthorizationUrl = QStringLiteral("https://ignored.example/");
    const QVariantMap mr = record(m);
    EXPECT_FALSE(mr.contains(accountkey::kOAuthAuthorizationUrl));
    EXPECT_FALSE(mr.contains(accountkey::kOAuthClientSecret));
    // No key of a password account's record may begin with "oauth".
    for (const QString &key : record(password()).keys())
        EXPECT_FALSE(key.startsWith(QLatin1String("oauth"))) << key.toStdString();
}

// oauthEndpointsForRecord resolves a stored record into what the proxy needs. A preset gives its
// fixed token URL and a scope chosen by protocol: IMAP for 0, POP for 3. The generic account gives
// its own URLs and its secret unscrambled.
TEST(OAuthAccounts, EndpointsOfARecord)
{
    QString problem;
    std::optional<OAuthEndpoints> e = oauthEndpointsForRecord(record(microsoft()), &problem);
    ASSERT_TRUE(e) << problem.toStdString();
    EXPECT_EQ(
        e->tokenUrl.toString(), QLatin1String("https://login.microsoftonline.com/organizations/oauth2/v2.0/token"));
    EXPECT_EQ(e->scope, QLatin1String("https://outlook.office365.com/IMAP.AccessAsUser.All offline_access"));
    EXPECT_EQ(e->clientId, QLatin1String("00000000-1111-2222-3333-444444444444"));
    AccountFields pop = microsoft();
    pop.protocol = 3;
    e = oauthEndpointsForRecord(record(pop), &problem);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->scope, QLatin1String("https://outlook.office365.com/POP.AccessAsUser.All offline_access"));
    AccountFields google = microsoft();
    google.oauthProvider = QStringLiteral("google");
    e = oauthEndpointsForRecord(record(google), &problem);
    ASSERT_TRUE(e);
    // Google's endpoints carry no device URL, in line with its preset's deviceFlow being false.
    EXPECT_TRUE(e->deviceUrl.isEmpty()) << "no device flow for Google's mail scope";
    e = oauthEndpointsForRecord(record(generic()), &problem);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->clientSecret, QLatin1String("not-so-secret"));
    EXPECT_EQ(e->deviceUrl.toString(), QLatin1String("https://auth.test:8443/device"));

    // A record without OAuth2 gives no endpoints, and the reason is put into problem.
    EXPECT_FALSE(oauthEndpointsForRecord(record(password()), &problem));
    EXPECT_FALSE(problem.isEmpty());
}

// Each case changes one field of the generic account and expects accountRecord to refuse it. Only
// a fragment of the message is matched, so it may say more; the quotes in it are the typographic
// ones.
TEST(OAuthAccounts, RefusedWithTheFieldNamed)
{
    const struct {
        std::function<void(AccountFields &)> set;
        const char *said;
    } cases[] = {
        {[](AccountFields &f) { f.oauthProvider = QStringLiteral("yahoo"); },
            "provider \u201Cyahoo\u201D is not known"},
        {[](AccountFields &f) { f.oauthClientId = QStringLiteral("  "); }, "\u201CClient ID\u201D must not be empty"},
        {[](AccountFields &f) { f.oauthClientId = QStringLiteral("a\"b"); }, "\u201CClient ID\u201D may hold only"},
        {[](AccountFields &f) { f.oauthClientSecret = QStringLiteral("back\\slash"); }, "\u201CClient secret\u201D"},
        {[](AccountFields &f) { f.protocol = 2; }, "APOP has no OAuth2 sign-in"},
        {[](AccountFields &f) { f.protocol = 4; }, "POP2 has no OAuth2 sign-in"},
        {[](AccountFields &f) { f.user = QString::fromUtf8("j\u00f6e"); }, "\u201CUser name\u201D may hold only"},
        {[](AccountFields &f) { f.server = QStringLiteral("mail_test"); }, "\u201CServer\u201D must be a host name"},
        {[](AccountFields &f) { f.fingerprint = QStringLiteral("5A:35:00:00:00:00:00:00:00:00:00:00:00:00:00:00"); },
            "takes no certificate fingerprint"},
        {[](AccountFields &f) { f.sslProto = QString(); }, "takes no certificate fingerprint"},
        {[](AccountFields &f) { f.oauthAuthorizationUrl = QStringLiteral("http://auth.test/authorize"); },
            "\u201CAuthorization URL\u201D must be an https:// address"},
        {[](AccountFields &f) { f.oauthTokenUrl.clear(); }, "\u201CToken URL\u201D must be an https:// address"},
        {[](AccountFields &f) { f.oauthDeviceUrl = QStringLiteral("https://"); },
            "\u201CDevice URL\u201D must be empty"},
        {[](AccountFields &f) { f.oauthScope = QStringLiteral(" "); }, "\u201CScope\u201D must name the scopes"},
    };
    // Every case starts from a fresh account, so the changes never pile up.
    for (const auto &c : cases) {
        AccountFields f = generic();
        c.set(f);
        QString problem;
        EXPECT_FALSE(accountRecord(f, &problem));
        EXPECT_TRUE(problem.contains(QString::fromUtf8(c.said))) << problem.toStdString();
    }
}

// applyProblems reports exactly one problem: the password account whose password was cleared. The
// OAuth2 account, which has no password either, raises none.
TEST(OAuthAccounts, NeedNoPasswordToApply)
{
    AccountFields nopass = password();
    nopass.plainPassword.clear();
    const QStringList problems = applyProblems(storeOf({record(microsoft()), record(nopass)}));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(QString::fromUtf8("\u201CHome\u201D has no password")))
        << problems[0].toStdString();
}

// A password account's entry stays as it was; OAuth2 accounts get the
// proxy's loopback entry with their placeholder password, their delivery
// and fetch options, and none of the upstream's TLS options.
TEST(OAuthAccounts, RunControlEntriesAtTheProxy)
{
    // The work account changes its port, keep, timeout, folders and delivery. All but the port
    // must show in its entry at the proxy; the port 1993 reaches only the proxy configuration,
    // since the entry polls service 41001.
    AccountFields work = microsoft();
    work.port = QStringLiteral("1993");
    work.keep = true;
    work.timeout = QStringLiteral("30");
    work.folders = QStringLiteral("INBOX Archive");
    work.delivery = Delivery::LocalUser;
    work.localUser = QStringLiteral("joe");
    const QVariantMap home = record(password());
    const QVariantMap store = storeOf({record(work), home, record(generic())});
    // The store order is work, home, generic. OAuth2 accounts take proxy ports 41001 and 41002 in
    // that order, and the password account between them takes none.
    const RunControlResult rc = generateFetchmailRC(store);
    ASSERT_TRUE(rc.ok) << rc.error.toStdString();
    // The entry polls loopback at the proxy's port with "auth password". Its password is "oauth2:"
    // followed by the account ID, and the local user, keep, timeout and folders of the account
    // follow.
    EXPECT_TRUE(rc.text.contains(QLatin1String("poll 127.0.0.1 service 41001 proto IMAP auth password timeout 30\n"
                                               "\tuser \"joe@contoso.example\" with pass \"oauth2:53cc0d2aadc2900d\" "
                                               "is joe here keep\n"
                                               "\tfolder INBOX Archive\n\n")))
        << rc.text.toStdString();
    // The generic account's user is left unquoted, and its POP3 entry gets an envelope line.
    EXPECT_TRUE(rc.text.contains(QLatin1String("poll 127.0.0.1 service 41002 proto POP3 auth password\n"
                                               "\tenvelope \"Received\"\n"
                                               "\tuser oauthuser with pass \"oauth2:")))
        << rc.text.toStdString();
    // The password account's entry, generated alone, must appear unchanged. The text is cut at its
    // first "poll " to leave out the header.
    const RunControlResult alone = generateFetchmailRC(storeOf({home}));
    EXPECT_TRUE(rc.text.contains(alone.text.mid(alone.text.indexOf(QLatin1String("poll ")))));
    // Counting the substring also catches sslcertck, sslproto and the like, so the whole text may
    // hold only one word with "ssl" in it.
    EXPECT_EQ(rc.text.count(QLatin1String("ssl")), 1) << "only the password account's";

    const QByteArray utf8 = rc.text.toUtf8();
    // The helper's allowlist must accept the text; an empty string means no refusal.
    EXPECT_EQ(corvane::runControlRefusal(std::string_view(utf8.constData(), size_t(utf8.size()))), "");

    // The rest needs the installed daemon and is skipped without it.
    if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
        GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    QString diagnostics;
    // configDump has the daemon read the text and gives back its parsed configuration, or
    // diagnostics when reading fails.
    const std::optional<DumpValue> dump = configDump(utf8, &diagnostics);
    ASSERT_TRUE(dump) << diagnostics.toStdString();
    const DumpValue &servers = (*dump)["servers"];
    // The three servers come back in store order, so the first is the work account at the proxy.
    ASSERT_EQ(servers.items.size(), 3);
    const DumpValue &proxied = servers[qsizetype(0)];
    EXPECT_EQ(proxied["pollname"].bytes, "127.0.0.1");
    EXPECT_EQ(proxied["service"].bytes, "41001");
    EXPECT_EQ(proxied["protocol"].bytes, "IMAP");
    EXPECT_EQ(proxied["auth"].bytes, "password");
    const DumpValue &user = proxied["users"][qsizetype(0)];
    EXPECT_EQ(user["password"].bytes, "oauth2:53cc0d2aadc2900d");
    // The proxied user has TLS off, since it talks to the loopback proxy.
    EXPECT_EQ(user["ssl"].number, 0);
}

TEST(OAuthAccounts, ProxyConfigurationInStoreOrder)
{
    // A store with only password accounts gives an empty configuration, and that is no failure.
    EXPECT_TRUE(generateOAuthProxyConfig(storeOf({record(password())})).ok);
    EXPECT_TRUE(generateOAuthProxyConfig(storeOf({record(password())})).text.isEmpty());

    AccountFields work = microsoft();
    work.port = QStringLiteral("1993");
    // The store order here is generic, password, work. Proxy ports follow that order and skip the
    // password account, so generic takes 41001 and work 41002, the reverse of the test above.
    const RunControlResult conf =
        generateOAuthProxyConfig(storeOf({record(generic()), record(password()), record(work)}));
    ASSERT_TRUE(conf.ok) << conf.error.toStdString();
    std::string problem;
    const auto accounts = corvane::parseOAuthProxyConfig(conf.text.toStdString(), &problem);
    ASSERT_TRUE(accounts) << problem;
    ASSERT_EQ(accounts->size(), 2u);
    // Parsing the text and writing it again gives the same text, so the generator writes the
    // canonical form.
    EXPECT_EQ(corvane::oauthProxyConfigText(*accounts), conf.text.toStdString()) << "the canonical text";
    const corvane::OAuthProxyAccount &t = (*accounts)[0];
    EXPECT_EQ(t.id, oauthAccountId(QStringLiteral("mail.test"), QStringLiteral("oauthuser")).toStdString());
    EXPECT_EQ(t.listenPort, 41001);
    EXPECT_EQ(t.protocol, "pop3");
    EXPECT_EQ(t.server, "mail.test");
    EXPECT_EQ(t.serverPort, 995);
    EXPECT_FALSE(t.implicitTls);
    EXPECT_EQ(t.clientSecret, "not-so-secret");
    EXPECT_EQ(t.scope, "mail offline_access");
    const corvane::OAuthProxyAccount &w = (*accounts)[1];
    EXPECT_EQ(w.id, "53cc0d2aadc2900d");
    EXPECT_EQ(w.listenPort, 41002);
    EXPECT_EQ(w.protocol, "imap");
    EXPECT_EQ(w.serverPort, 1993);
    // The work account's own port 1993 goes to the proxy's upstream, with implicit TLS.
    EXPECT_TRUE(w.implicitTls);
    EXPECT_EQ(w.user, "joe@contoso.example");
    EXPECT_EQ(w.tokenEndpoint, "https://login.microsoftonline.com/organizations/oauth2/v2.0/token");
    EXPECT_EQ(w.scope, "https://outlook.office365.com/IMAP.AccessAsUser.All offline_access");
    // A preset account without a secret gives the proxy an empty one.
    EXPECT_TRUE(w.clientSecret.empty());

    // A record edited by hand that the proxy could not use names its account.
    QVariantMap broken = record(work);
    // The blank client ID is inserted straight into the map, past accountRecord's checks. The
    // generator must refuse the whole configuration and name the account by its name.
    broken.insert(accountkey::kOAuthClientId, QString());
    const RunControlResult refused = generateOAuthProxyConfig(storeOf({broken}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.contains(QString::fromUtf8("\u201CWork\u201D"))) << refused.error.toStdString();
}
