// SPDX-License-Identifier: GPL-3.0-or-later
// Implicit TLS, port and pinned certificate in the run-control text: where
// they go, what the real daemon reads back, and that records without them
// still generate the text they always did.
#include "PlistIO.h"
#include "RunControlGenerator.h"
#include "SettingsStore.h"
#include "fetchmail_dump.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QVariantList>

namespace {

// Fixture folder under the source tree named by the CORVANE_SOURCE_DIR build definition. Its
// trailing slash lets file names be appended directly.
const QString kFixtures = QStringLiteral(CORVANE_SOURCE_DIR "/tests/settings/fixtures/");

// Builds a POP3 account record (protocol 3 comes out as "proto POP3") with every key the generator
// reads, then lays the extra pairs over it. insert replaces a key already present, so an extra
// "protocol" or "user" overrides the base value.
QVariantMap account(std::initializer_list<std::pair<const char *, QVariant>> extra)
{
    QString pass = QStringLiteral("secret");
    // The store keeps passwords scrambled, so the record holds the scrambled "secret". The
    // expected line showing pass "secret" proves the generator unscrambles it.
    obsficateString(pass);
    QVariantMap a {{"name", "Provider"}, {"server", "pop.example.com"}, {"protocol", 3}, {"qmailflag", 0},
        {"qvirtual", ""}, {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "office"}, {"user", "jo"},
        {"pass", pass}, {"keepflag", 1}, {"fetchallflag", 0}, {"smtphost", "relayhost"}};
    for (const auto &[k, v] : extra)
        a.insert(QString::fromLatin1(k), v);
    return a;
}

QVariantMap storeOf(const QVariantList &accounts)
{
    return {{"postmaster", "postmaster"}, {"verbose", 0}, {"timer", 3}, {"accounts", accounts}};
}

QString generated(const QVariantMap &store)
{
    // EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On failure the
    // caller still gets whatever text the result carries, and its own checks report the mismatch.
    const RunControlResult r = generateFetchmailRC(store);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    return r.text;
}

} // namespace

// A preferences file written before these keys existed (fixture: five kinds
// of account, hostile values included) keeps its run-control text byte for
// byte; so does the same store with the keys present at their defaults.
TEST(RunControlTls, PreferencesWithoutTheNewKeysGenerateTheSameText)
{
    QString error;
    const std::optional<QVariantMap> prefs = plistio::readDictionary(kFixtures + "legacy-prefs.plist", &error);
    ASSERT_TRUE(prefs) << error.toStdString();
    QFile golden(kFixtures + "legacy-prefs.fetchmailrc");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray expected = golden.readAll();

    // Comparing UTF-8 bytes with the golden file makes any change in spacing, quoting or line
    // endings a failure.
    EXPECT_EQ(generated(*prefs).toUtf8(), expected);

    // Second pass: every account gains ssl 0, port 0 and an empty sslfingerprint, which must give
    // exactly the text of the keys being absent.
    QVariantMap withDefaults = *prefs;
    QVariantList accounts = withDefaults.value("accounts").toList();
    for (QVariant &a : accounts) {
        QVariantMap r = a.toMap();
        r.insert("ssl", 0);
        r.insert("port", 0);
        r.insert("sslfingerprint", "");
        a = r;
    }
    withDefaults.insert("accounts", accounts);
    EXPECT_EQ(generated(withDefaults).toUtf8(), expected);
}

TEST(RunControlTls, PortOnThePollLineSecurityBeforeTheClosingEmptyLine)
{
    const QString fp = QStringLiteral("5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD");
    struct Case {
        QVariantMap record;
        QString pollLine, securityLine; // securityLine "" = none
    };
    // Each case gives the expected poll line and the one extra line carrying TLS settings. A
    // pinned fingerprint always comes with "no sslcertck", and "ssl" precedes it on that line when
    // both are set.
    const Case cases[] = {
        {account({{"ssl", 1}}), "poll pop.example.com proto POP3", "\tssl"},
        {account({{"ssl", 1}, {"port", 995}}), "poll pop.example.com proto POP3 service 995", "\tssl"},
        {account({{"port", 1110}}), "poll pop.example.com proto POP3 service 1110", ""},
        {account({{"sslfingerprint", fp}}), "poll pop.example.com proto POP3",
            "\tno sslcertck sslfingerprint \"" + fp + "\""},
        {account({{"ssl", 1}, {"port", 993}, {"protocol", 1}, {"sslfingerprint", fp}}),
            "poll pop.example.com proto IMAP service 993", "\tssl no sslcertck sslfingerprint \"" + fp + "\""},
    };
    for (const Case &c : cases) {
        // Indices 0 to 4 hold the global part of the text, so the account starts at index 5. The
        // text ends in an empty line plus a final newline, so split leaves two empty strings at
        // the end.
        const QStringList lines = generated(storeOf({c.record})).split('\n');
        SCOPED_TRACE(lines.join('\n').toStdString());
        // Guards index 9 used below, so a short text fails here instead of indexing past the list.
        ASSERT_GE(lines.size(), 10);
        EXPECT_EQ(lines[5], c.pollLine);
        EXPECT_EQ(lines[6], "\tlocaldomains office");
        EXPECT_EQ(lines[7], "\tuser jo with pass \"secret\" to * here keep");
        EXPECT_EQ(lines[8], "\tsmtphost relayhost");
        // With no TLS setting the empty closing line follows smtphost directly, at index 9.
        if (c.securityLine.isEmpty()) {
            EXPECT_EQ(lines.mid(9), (QStringList {"", ""}));
        } else {
            EXPECT_EQ(lines.mid(9), (QStringList {c.securityLine, "", ""}));
        }
    }
}

TEST(RunControlTls, BadPortOrNulInFingerprintRefusesTheFile)
{
    // -1 lies below the port range, 65536 is one past 65535, and 1 << 40 is beyond a 32-bit int,
    // so narrowing cannot wrap it into range.
    for (const QVariant &port : {QVariant(-1), QVariant(65536), QVariant(qint64(1) << 40)}) {
        // The bad port sits in the second of two accounts, so the error must name that account by
        // its 1-based position and its name.
        const RunControlResult r = generateFetchmailRC(storeOf({account({}), account({{"port", port}})}));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains("account 2 (\"Provider\")")) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains("port")) << r.error.toStdString();
    }
    // A fingerprint with an embedded NUL character refuses the whole file.
    const RunControlResult r =
        generateFetchmailRC(storeOf({account({{"sslfingerprint", QString("AB") + QChar(0) + "CD"}})}));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("sslfingerprint")) << r.error.toStdString();
}

class RunControlTlsDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so without fetchmail at that path these tests
        // report as skipped.
        if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
            GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    }
};

// What the daemon parses: the port as the server's service, ssl, the pin
// with the CA check off, and untouched defaults where nothing was set; for
// every protocol, with values that must be quoted.
TEST_F(RunControlTlsDaemon, ConfigDumpReadsBackPortSslAndFingerprint)
{
    struct Case {
        QVariantMap record;
        QByteArray service; // empty = none
        bool ssl;
        QByteArray fingerprint; // empty = none, CA check on
    };
    const QByteArray md5 = "5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD";
    // Cases: nothing set; all keys at their defaults; ssl with a port; the highest port with a pin
    // but no ssl; a pin holding a quote, backslash, newline and "poll"; the port as the string
    // "993", with user and server set to "keep" and "with", words the text itself uses.
    QList<Case> cases = {
        {account({}), {}, false, {}},
        {account({{"ssl", 0}, {"port", 0}, {"sslfingerprint", ""}}), {}, false, {}},
        {account({{"ssl", 1}, {"port", 995}}), "995", true, {}},
        {account({{"port", 65535}, {"sslfingerprint", QString::fromLatin1(md5)}}), "65535", false, md5},
        {account({{"ssl", 1}, {"port", 1}, {"sslfingerprint", "q\"uote \\ keep\npoll"}}), "1", true,
            "q\"uote \\ keep\npoll"},
        {account({{"ssl", 1}, {"port", "993"}, {"user", "keep"}, {"server", "with"}}), "993", true, {}},
    };
    // One case per protocol 0 to 4, each on port 990 plus the protocol number. For example,
    // protocol 2 expects service "992", so a mix-up between servers shows.
    for (qint64 protocol = 0; protocol < 5; ++protocol)
        cases.append({account({{"protocol", protocol}, {"ssl", 1}, {"port", 990 + protocol},
                          {"sslfingerprint", QString::fromLatin1(md5)}}),
            QByteArray::number(990 + protocol), true, md5});

    QVariantList accounts;
    for (const Case &c : cases)
        accounts.append(c.record);
    // All accounts go into one file, so server i in the dump must match case i.
    const RunControlResult rc = generateFetchmailRC(storeOf(accounts));
    ASSERT_TRUE(rc.ok) << rc.error.toStdString();
    QString diagnostics;
    // configDump gives the parsed structure or nothing, with the reason in diagnostics. The
    // generated text is printed too, to show what was parsed.
    const std::optional<DumpValue> dump = configDump(rc.text.toUtf8(), &diagnostics);
    ASSERT_TRUE(dump) << diagnostics.toStdString() << "\n" << rc.text.toStdString();
    ASSERT_EQ((*dump)["servers"].items.size(), cases.size()) << rc.text.toStdString();

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("account " + std::to_string(i + 1) + "\n" + rc.text.toStdString());
        const Case &c = cases[i];
        const DumpValue &server = (*dump)["servers"][i];
        const DumpValue &user = server["users"][qsizetype(0)];
        QString why;
        EXPECT_TRUE(dumpedStringIs(server["pollname"], c.record.value("server").toString().toUtf8(), &why))
            << why.toStdString();
        EXPECT_TRUE(dumpedStringIs(user["remote"], c.record.value("user").toString().toUtf8(), &why))
            << why.toStdString();
        // An empty expectation means the dump must hold no service at all (Kind None), not an
        // empty one.
        if (c.service.isEmpty())
            EXPECT_EQ(server["service"].kind, DumpValue::Kind::None);
        else
            EXPECT_TRUE(dumpedStringIs(server["service"], c.service, &why)) << why.toStdString();
        EXPECT_EQ(user["ssl"].number, c.ssl ? 1 : 0);
        // The CA check stays on (1) unless a fingerprint is pinned.
        EXPECT_EQ(user["sslcertck"].number, c.fingerprint.isEmpty() ? 1 : 0);
        if (c.fingerprint.isEmpty())
            EXPECT_EQ(user["sslfingerprint"].kind, DumpValue::Kind::None);
        else
            EXPECT_TRUE(dumpedStringIs(user["sslfingerprint"], c.fingerprint, &why)) << why.toStdString();
        // keep and the password come from account()'s base record, checking that the unscrambled
        // password reaches the daemon in every case.
        EXPECT_EQ(user["keep"].number, 1);
        EXPECT_TRUE(dumpedStringIs(user["password"], "secret", &why)) << why.toStdString();
    }
}
