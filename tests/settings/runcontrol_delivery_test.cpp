// SPDX-License-Identifier: GPL-3.0-or-later
// Delivery choices and fetch options: each account as the sheet builds it,
// generated, checked by the helper's allowlist and read back by the real
// daemon (fetchmail --configdump), which must hold what was meant.
#include "AccountValidation.h"
#include "RunControlAllowlist.h"
#include "RunControlGenerator.h"
#include "SettingsKeys.h"
#include "fetchmail_dump.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QVariantList>

#include <functional>

namespace {

// Base account for every case: protocol 3 and plain password "x", with delivery left at its
// default. The cases below treat that default as sorting by recipient.
AccountFields joe()
{
    AccountFields f;
    f.name = QStringLiteral("Joe");
    f.server = QStringLiteral("pop.example.com");
    f.user = QStringLiteral("joe");
    f.plainPassword = QStringLiteral("x");
    f.protocol = 3;
    return f;
}

// Timer 0, and a postmaster named "postmaster" unless a test passes another, so the header
// settings stay fixed while each case varies one account.
QVariantMap storeOf(const QVariantList &accounts, const QString &postmaster = QStringLiteral("postmaster"))
{
    return {{settingskey::kPostmaster, postmaster}, {settingskey::kTimer, 0}, {settingskey::kAccounts, accounts}};
}

// Goes through accountRecord, so the record is shaped and validated as the sheet would store it.
// On refusal the problem is reported and an empty map is returned, so the calling loop can carry
// on.
QVariantMap record(const AccountFields &f)
{
    QString problem;
    const std::optional<QVariantMap> r = accountRecord(f, &problem);
    EXPECT_TRUE(r) << problem.toStdString();
    return r.value_or(QVariantMap());
}

bool isString(const DumpValue &v, const char *expected)
{
    // Byte-exact comparison; any other kind, including an absent value, gives false.
    return v.kind == DumpValue::Kind::String && v.bytes == expected;
}

bool isList(const DumpValue &v, std::initializer_list<const char *> expected)
{
    // The count must match first, then items are compared in order, so {} matches only an empty
    // list.
    if (v.kind != DumpValue::Kind::List || v.items.size() != qsizetype(expected.size()))
        return false;
    qsizetype i = 0;
    for (const char *e : expected)
        if (!isString(v[i++], e))
            return false;
    return true;
}

class DeliveryReadBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
            GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    }
};

} // namespace

TEST_F(DeliveryReadBack, EachFormIsWhatTheDaemonReads)
{
    using Check = std::function<bool(const DumpValue &server, const DumpValue &user)>;
    // Each case names itself, adjusts joe() through set, and checks the dumped server together
    // with its first user.
    const struct Case {
        const char *what;
        std::function<void(AccountFields &)> set;
        Check check;
    } cases[] = {
        {"to the local user",
            [](AccountFields &f) {
                f.delivery = Delivery::LocalUser;
                f.localUser = QStringLiteral("joe");
                f.keep = true;
            },
            [](const DumpValue &s, const DumpValue &u) {
                // The single-drop record lists one local name and leaves localdomains empty. It
                // falls back to the default "localhost" SMTP host and has neither LMTP nor an mda.
                return isList(u["localnames"], {"joe"}) && u["keep"].number == 1 && u["fetchall"].number == 0
                    && isList(s["localdomains"], {}) && isList(u["smtphunt"], {"localhost"}) && u["lmtp"].number == 0
                    && u["mda"].kind == DumpValue::Kind::None;
            }},
        {"keep with fetchall",
            [](AccountFields &f) {
                f.delivery = Delivery::LocalUser;
                f.localUser = QStringLiteral("joe");
                f.keep = f.fetchAll = true;
            },
            [](const DumpValue &, const DumpValue &u) { return u["keep"].number == 1 && u["fetchall"].number == 1; }},
        {"sorting with keep and fetchall", [](AccountFields &f) { f.keep = f.fetchAll = true; },
            [](const DumpValue &, const DumpValue &u) { return u["keep"].number == 1 && u["fetchall"].number == 1; }},
        {"over LMTP to a socket",
            [](AccountFields &f) {
                f.delivery = Delivery::Lmtp;
                f.localUser = QStringLiteral("joe");
                f.smtphost = QStringLiteral("/var/run/dovecot/lmtp");
            },
            [](const DumpValue &, const DumpValue &u) {
                // A socket path passes through as the single smtphunt entry, with lmtp set.
                return u["lmtp"].number == 1 && isList(u["smtphunt"], {"/var/run/dovecot/lmtp"});
            }},
        {"over LMTP to host/port",
            [](AccountFields &f) {
                f.delivery = Delivery::Lmtp;
                f.localUser = QStringLiteral("joe");
                f.smtphost = QStringLiteral("mx.example.org/24");
            },
            [](const DumpValue &, const DumpValue &u) {
                return u["lmtp"].number == 1 && isList(u["smtphunt"], {"mx.example.org/24"});
            }},
        {"through procmail",
            [](AccountFields &f) {
                f.delivery = Delivery::Program;
                f.localUser = QStringLiteral("joe");
                f.mda = QStringLiteral("procmail");
            },
            [](const DumpValue &, const DumpValue &u) {
                // The short program name is expanded to a full command line carrying the %T
                // argument.
                return isString(u["mda"], "/usr/bin/procmail -d %T") && isList(u["localnames"], {"joe"});
            }},
        {"through Dovecot's delivery agent",
            [](AccountFields &f) {
                f.delivery = Delivery::Program;
                f.localUser = QStringLiteral("keep"); // a keyword, quoted
                f.mda = QStringLiteral("dovecot-lda");
            },
            [](const DumpValue &, const DumpValue &u) {
                // Because "keep" is quoted in the file, it reads back as a local name rather than
                // as the keep option.
                return isString(u["mda"], "/usr/lib/dovecot/dovecot-lda -d %T") && isList(u["localnames"], {"keep"});
            }},
        {"smtpname and smtpaddress",
            [](AccountFields &f) {
                f.smtpName = QStringLiteral("joe@example.org");
                f.smtpAddress = QStringLiteral("example.org");
            },
            [](const DumpValue &, const DumpValue &u) {
                return isString(u["smtpname"], "joe@example.org") && isString(u["smtpaddress"], "example.org");
            }},
        {"folders, no rewrite, limits, antispam",
            [](AccountFields &f) {
                f.protocol = 1;
                f.folders = QStringLiteral("INBOX, Archive");
                f.noRewrite = true;
                f.fetchLimit = QStringLiteral("50");
                f.sizeLimit = QStringLiteral("1000000");
                f.antispam = QStringLiteral("571, 550 501");
            },
            [](const DumpValue &, const DumpValue &u) {
                // The comma-and-space antispam text reads back space-separated, and the folder
                // list becomes two mailboxes.
                return isList(u["mailboxes"], {"INBOX", "Archive"}) && u["rewrite"].number == 0
                    && u["fetchlimit"].number == 50 && u["limit"].number == 1000000
                    && isString(u["antispam"], "571 550 501");
            }},
        {"timeout, uidl and idle",
            [](AccountFields &f) {
                f.protocol = 1;
                f.timeout = QStringLiteral("90");
                f.uidl = true;
                f.idle = true;
            },
            [](const DumpValue &s, const DumpValue &u) {
                // timeout and uidl land on the server entry, while idle lands on the user.
                return s["timeout"].number == 90 && s["uidl"].number == 1 && u["idle"].number == 1;
            }},
        {"TLS files and protocol",
            [](AccountFields &f) {
                f.ssl = true;
                f.sslCertPath = QStringLiteral("/etc/ssl/certs");
                f.sslCert = QStringLiteral("/etc/fetchmail/joe.pem");
                f.sslKey = QStringLiteral("/etc/ssl/private/joe.key");
                f.sslProto = QStringLiteral("tls1.2+");
            },
            [](const DumpValue &, const DumpValue &u) {
                // The lower-case protocol name typed in the sheet reads back in upper case.
                return u["ssl"].number == 1 && isString(u["sslcertpath"], "/etc/ssl/certs")
                    && isString(u["sslcert"], "/etc/fetchmail/joe.pem")
                    && isString(u["sslkey"], "/etc/ssl/private/joe.key") && isString(u["sslproto"], "TLS1.2+");
            }},
        {"no STARTTLS", [](AccountFields &f) { f.sslProto = QString(); },
            [](const DumpValue &, const DumpValue &u) { return isString(u["sslproto"], ""); }},
        {"a pin with the CA check",
            [](AccountFields &f) {
                f.fingerprint = QStringLiteral("5a:35:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd");
                f.sslCertCheck = true;
            },
            [](const DumpValue &, const DumpValue &u) {
                // A lower-case pin reads back upper-cased, and the CA check stays on beside it.
                return u["sslcertck"].number == 1
                    && isString(u["sslfingerprint"], "5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD");
            }},
        {"a pin alone",
            [](AccountFields &f) { f.fingerprint = QStringLiteral("5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD"); },
            [](const DumpValue &, const DumpValue &u) { return u["sslcertck"].number == 0; }},
    };
    // For each case the account is built from joe() and generated. The helper's allowlist must
    // accept the text, and the daemon's read-back must pass the case's check.
    for (const Case &c : cases) {
        AccountFields f = joe();
        c.set(f);
        const RunControlResult rc = generateFetchmailRC(storeOf({record(f)}));
        ASSERT_TRUE(rc.ok) << c.what << ": " << rc.error.toStdString();
        const std::string shown = std::string(c.what) + "\n--- generated file:\n" + rc.text.toStdString();
        // An empty string from runControlRefusal means the helper accepts the file.
        EXPECT_EQ(corvane::runControlRefusal(rc.text.toStdString()), "") << shown;
        QString diagnostics;
        const std::optional<DumpValue> dump = configDump(rc.text.toUtf8(), &diagnostics);
        ASSERT_TRUE(dump) << shown << diagnostics.toStdString();
        // Only one account is stored, so the first server and its first user are the ones under
        // test.
        const DumpValue &server = (*dump)["servers"][qsizetype(0)];
        EXPECT_TRUE(c.check(server, server["users"][qsizetype(0)])) << shown;
        // A single-drop account has no envelope or domain lines, and is
        // not written with "to * here".
        if (f.delivery != Delivery::SortByRecipient) {
            EXPECT_FALSE(rc.text.contains(QLatin1String("envelope")) || rc.text.contains(QLatin1String("to * here")))
                << shown;
        }
    }
}

TEST_F(DeliveryReadBack, GeneralSettings)
{
    // Single-drop base shared by the first and last cases.
    AccountFields single = joe();
    single.delivery = Delivery::LocalUser;
    single.localUser = QStringLiteral("joe");
    struct Case {
        const char *what;
        QVariantMap store;
        bool postmasterWritten;
        qint64 bouncemail;
    } cases[] = {
        {"single-drop, empty postmaster", storeOf({record(single)}, QString()), false, 1},
        {"sorting, postmaster", storeOf({record(joe())}), true, 1},
        {"no bouncemail", storeOf({record(single)}), true, 0},
    };
    // Inserted after the array is built, since storeOf takes no bounce-mail argument. This case
    // then dumps bouncemail 0, while the other two keep the default 1.
    cases[2].store.insert(settingskey::kNoBounceMail, 1);
    for (const Case &c : cases) {
        const RunControlResult rc = generateFetchmailRC(c.store);
        ASSERT_TRUE(rc.ok) << rc.error.toStdString();
        // The single-drop case with an empty postmaster writes no line, while sorting or a named
        // postmaster writes it.
        EXPECT_EQ(rc.text.contains(QLatin1String("set postmaster")), c.postmasterWritten) << c.what;
        EXPECT_EQ(corvane::runControlRefusal(rc.text.toStdString()), "") << c.what;
        QString diagnostics;
        const std::optional<DumpValue> dump = configDump(rc.text.toUtf8(), &diagnostics);
        ASSERT_TRUE(dump) << diagnostics.toStdString();
        EXPECT_EQ((*dump)["bouncemail"].number, c.bouncemail) << c.what;
        if (c.postmasterWritten) {
            EXPECT_TRUE(isString((*dump)["postmaster"], "postmaster")) << c.what;
        }
    }
}

// What the generator refuses rather than write a file the daemon rejects
// (idle next to another account) or the helper refuses.
TEST(DeliveryGenerator, RefusesWhatWouldNotRun)
{
    // An IMAP account with idle on. Alone it generates (checked at the end), but next to a second
    // account it is refused.
    AccountFields idle = joe();
    idle.protocol = 1;
    idle.idle = true;
    // Built by inserting keys into a validated record, which bypasses accountRecord's checks, so
    // the generator's own refusal is what gets tested.
    QVariantMap unknownProgram = record(joe());
    unknownProgram.insert(accountkey::kDelivery, accountkey::kDeliveryProgram);
    unknownProgram.insert(accountkey::kLocalUser, QStringLiteral("joe"));
    unknownProgram.insert(accountkey::kMda, QStringLiteral("/bin/sh -c id"));
    QVariantMap key = record(joe());
    // An sslkey path the generator is expected to refuse.
    key.insert(accountkey::kSslKey, QStringLiteral("/root/.ssh/id_rsa"));
    // LMTP delivery with no smtphost set.
    QVariantMap lmtpWithoutHost = record(joe());
    lmtpWithoutHost.insert(accountkey::kDelivery, accountkey::kDeliveryLmtp);
    lmtpWithoutHost.insert(accountkey::kLocalUser, QStringLiteral("joe"));
    const struct {
        QVariantList accounts;
        const char *said;
    } cases[] = {
        {{record(idle), record(joe())}, "idle"},
        {{unknownProgram}, "delivery program"},
        {{key}, "sslkey"},
        {{lmtpWithoutHost}, "LMTP"},
    };
    for (const auto &c : cases) {
        const RunControlResult rc = generateFetchmailRC(storeOf(c.accounts));
        EXPECT_FALSE(rc.ok) << c.said;
        // "ccount" matches both "Account" and "account". In every case the offending account is
        // the first one, named Joe.
        EXPECT_TRUE(rc.error.contains(QLatin1String(c.said)) && rc.error.contains(QLatin1String("ccount 1 (\"Joe\")")))
            << rc.error.toStdString();
    }
    // The idle account alone is accepted, so the refusal above comes from pairing it with another
    // account.
    EXPECT_TRUE(generateFetchmailRC(storeOf({record(idle)})).ok);
}
