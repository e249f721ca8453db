// SPDX-License-Identifier: GPL-3.0-or-later
// Generated run-control files read back by the real daemon
// (fetchmail --configdump) and compared with the store they came from.
#include "RunControlGenerator.h"
#include "SettingsStore.h"
#include "fetchmail_dump.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariantList>

#include <random>

namespace {

// Turns a plain password into the form the store keeps, in place on the copy passed by value. A
// false return is recorded as a failure in the calling test, but the value is returned either way.
QString scrambled(QString plain)
{
    EXPECT_TRUE(obsficateString(plain));
    return plain;
}

QByteArray utf8(const QVariant &v)
{
    return v.toString().toUtf8();
}

// Splits a list field into the items the daemon should hold. Runs of whitespace or commas separate
// items and empty pieces are dropped, so " , ," gives no items and "a.example, b.example\tc" gives
// three.
QList<QByteArray> listItems(const QString &value)
{
    QList<QByteArray> items;
    for (const QString &item :
        value.split(QRegularExpression(QStringLiteral("[ \\t\\n\\r\\f\\v,]+")), Qt::SkipEmptyParts))
        items.append(item.toUtf8());
    return items;
}

::testing::AssertionResult stringIs(const char *what, const DumpValue &v, const QByteArray &expected)
{
    // Wraps dumpedStringIs so a failure names the field (what) and carries the explanation it
    // filled in.
    QString why;
    if (dumpedStringIs(v, expected, &why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": " << why.toStdString();
}

::testing::AssertionResult listIs(const char *what, const DumpValue &v, const QList<QByteArray> &expected)
{
    // A value that is not a list, or has the wrong count, fails before any item is compared, so
    // the message reports both counts. The items are then compared in order, and the first
    // mismatch is returned as it stands.
    if (v.kind != DumpValue::Kind::List || v.items.size() != expected.size())
        return ::testing::AssertionFailure()
            << what << ": " << v.items.size() << " items, expected " << expected.size();
    for (qsizetype k = 0; k < expected.size(); ++k) {
        auto r = stringIs(what, v[k], expected[k]);
        if (!r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

// Maps the store's protocol index to the daemon's spelling: 0 gives "auto", 1 "IMAP" and 3 "POP3".
// The worked example's popserver (3) is therefore expected back as POP3.
const char *dumpedProtocol(qint64 index)
{
    // The daemon names AUTO in lower case and no longer knows POP2.
    static const char *names[] = {"auto", "IMAP", "APOP", "POP3", "unknown?!?"};
    return names[index];
}

// Generates the file for `store`, has the daemon parse it and checks every
// value the daemon is meant to receive.
::testing::AssertionResult daemonReadsStore(const QVariantMap &store)
{
    // A refused generation fails the check with the generator's own error rather than handing
    // empty text to the daemon.
    const RunControlResult rc = generateFetchmailRC(store);
    if (!rc.ok)
        return ::testing::AssertionFailure() << "not generated: " << rc.error.toStdString();
    QString diagnostics;
    const std::optional<DumpValue> dump = configDump(rc.text.toUtf8(), &diagnostics);
    if (!dump)
        return ::testing::AssertionFailure() << diagnostics.toStdString();
    const DumpValue &d = *dump;
    // Appended to each failure message so the file that caused it is shown in full.
    const std::string text = "\n--- generated file:\n" + rc.text.toStdString();

    // The poll interval of each slider position, 5 minutes to 24 hours.
    static const qint64 seconds[] = {300, 900, 1800, 3600, 7200, 14400, 28800, 43200, 86400};
    // The timer value indexes the slider table directly, so stores passed here keep it in 0..8.
    // Timer 3, for example, expects 3600.
    if (d["poll_interval"].number != seconds[store.value("timer").toLongLong()])
        return ::testing::AssertionFailure() << "poll_interval " << d["poll_interval"].number << text;
    // Without an account that sorts by recipient an empty postmaster is left
    // to the daemon's default.
    const bool postmasterWritten = rc.text.contains(QLatin1String("\nset postmaster "));
    // The line is expected exactly when the postmaster is non-empty or at least one account
    // exists. An empty store with no postmaster leaves it out, while any account writes it even
    // when empty.
    if (postmasterWritten
        != (!store.value("postmaster").toString().isEmpty() || !store.value("accounts").toList().isEmpty()))
        return ::testing::AssertionFailure() << "set postmaster written: " << postmasterWritten << text;
    // The comparison always runs, but its failure only counts when the line was written. Otherwise
    // the daemon keeps its default postmaster.
    if (auto r = stringIs("postmaster", d["postmaster"], utf8(store.value("postmaster"))); postmasterWritten && !r)
        return r << text;

    const QVariantList accounts = store.value("accounts").toList();
    const DumpValue &servers = d["servers"];
    // Accounts map one-to-one, in list order, to dumped servers, and each server must carry
    // exactly one user entry.
    if (servers.items.size() != accounts.size())
        return ::testing::AssertionFailure() << servers.items.size() << " servers dumped" << text;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QVariantMap a = accounts[i].toMap();
        const DumpValue &server = servers[i];
        const DumpValue &user = server["users"][qsizetype(0)];
        if (server["users"].items.size() != 1)
            return ::testing::AssertionFailure()
                << "account " << i << ": users " << server["users"].items.size() << text;
        // Applying the same call to the stored password is how the test gets back the plain text
        // the daemon should read from the file.
        QString plain = a.value("pass").toString();
        obsficateString(plain);
        const bool keep = a.value("keepflag").toBool();
        // keep takes precedence: fetchall is expected only with keep off, so keepflag 1 with
        // fetchallflag 1 dumps fetchall 0.
        const bool fetchall = !keep && a.value("fetchallflag").toBool();
        const QList<QByteArray> smtp = listItems(a.value("smtphost").toString());
        // Every check is built first. The loop below then returns the first failure, with the
        // account index and the file text.
        const ::testing::AssertionResult checks[] = {
            stringIs("pollname", server["pollname"], utf8(a.value("server"))),
            stringIs("protocol", server["protocol"], dumpedProtocol(a.value("protocol").toLongLong())),
            stringIs("remote", user["remote"], utf8(a.value("user"))),
            stringIs("password", user["password"], plain.toUtf8()),
            listIs("localdomains", server["localdomains"], listItems(a.value("domains").toString())),
            // Without a smtphost line the daemon's default applies.
            listIs("smtphunt", user["smtphunt"], smtp.isEmpty() ? QList<QByteArray> {"localhost"} : smtp),
            user["keep"].number == keep ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "keep",
            user["fetchall"].number == fetchall ? ::testing::AssertionSuccess()
                                                : ::testing::AssertionFailure() << "fetchall",
            a.value("qmailflag").toBool() ? stringIs("qvirtual", server["qvirtual"], utf8(a.value("qvirtual")))
                : server["qvirtual"].kind == DumpValue::Kind::None ? ::testing::AssertionSuccess()
                                                                   : ::testing::AssertionFailure() << "qvirtual set",
            a.contains("envelopeflag") && !a.value("envelopeflag").toBool()
                ? stringIs("envelope", server["envelope"], utf8(a.value("envelope")))
                : ::testing::AssertionSuccess(),
        };
        for (const auto &check : checks)
            if (!check)
                return ::testing::AssertionFailure() << "account " << i << ": " << check.message() << text;
    }
    return ::testing::AssertionSuccess();
}

// Builds a record with the worked example's defaults: no qvirtual, envelopeflag 1 so no envelope
// line, domain "office", keep on and relay "relayhost". The password is stored in its converted
// form, as the generator expects.
QVariantMap account(const QString &server, qint64 protocol, const QString &user, const QString &plainPass)
{
    return {{"name", server}, {"server", server}, {"protocol", protocol}, {"qmailflag", 0}, {"qvirtual", ""},
        {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "office"}, {"user", user},
        {"pass", scrambled(plainPass)}, {"keepflag", 1}, {"fetchallflag", 0}, {"smtphost", "relayhost"}};
}

// Timer 3 is the slider position for 3600 seconds. The empty default postmaster exercises the rule
// for leaving that line out.
QVariantMap storeOf(const QVariantList &accounts, qint64 timer = 3, const QString &postmaster = QString())
{
    return {{"postmaster", postmaster}, {"verbose", 0}, {"timer", timer}, {"accounts", accounts}};
}

} // namespace

class DaemonReadsBack : public ::testing::Test {
protected:
    // Tests that need the daemon are skipped, not failed, when its binary is not executable at
    // that path.
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/fetchmail")).isExecutable())
            GTEST_SKIP() << "/usr/bin/fetchmail is not installed (scripts/install-deps.sh installs it)";
    }
};

TEST_F(DaemonReadsBack, WorkedExample)
{
    // The second account turns on qvirtual and an explicit envelope header (envelopeflag 0) and
    // swaps keep for fetchall. That way both optional server lines and the fetchall path are read
    // back.
    QVariantMap second = account("imapserver", 1, "mailuser2", "pa55word");
    second["qmailflag"] = 1;
    second["qvirtual"] = "vdom";
    second["envelopeflag"] = 0;
    second["envelope"] = "Delivered-To:";
    second["keepflag"] = 0;
    second["fetchallflag"] = 1;
    EXPECT_TRUE(daemonReadsStore(storeOf({account("popserver", 3, "mailuser", "secret"), second})));
}

TEST_F(DaemonReadsBack, EveryProtocolIntervalAndFlagCombination)
{
    QVariantList accounts;
    // Each protocol index is crossed with four flag patterns. Bit 0 drives keepflag and qmailflag,
    // and bit 1 drives fetchallflag and envelopeflag. So flags 3 gives keep (winning over
    // fetchall), a qvirtual line and no envelope line.
    for (qint64 protocol = 0; protocol < qint64(kTagProtocolVals.size()); ++protocol) {
        for (int flags = 0; flags < 4; ++flags) {
            QVariantMap a = account(QStringLiteral("host%1-%2").arg(protocol).arg(flags), protocol, "u", "p");
            a["keepflag"] = flags & 1;
            a["fetchallflag"] = (flags >> 1) & 1;
            a["qmailflag"] = flags & 1;
            a["qvirtual"] = "vdom";
            a["envelopeflag"] = (flags >> 1) & 1;
            a["envelope"] = "X-Original-To:";
            accounts.append(a);
        }
    }
    // Only timer 3 carries the full account list. The other eight positions each run with just the
    // first account, so every interval is still read back once.
    for (qint64 timer = 0; timer <= 8; ++timer)
        EXPECT_TRUE(daemonReadsStore(storeOf(timer == 3 ? accounts : QVariantList {accounts[0]}, timer)));
}

TEST_F(DaemonReadsBack, HostileValues)
{
    // Each value goes into every field in turn.
    const QString values[] = {
        "",
        "two words",
        "quote\"inside",
        "\"",
        "back\\slash\\",
        "\\x22",
        "\\n\\\\",
        "line\nbreak\r\ttab",
        "keep",
        "here",
        "with",
        "pass",
        "to",
        "poll",
        "no",
        "POP3",
        "123",
        "-5",
        "#comment",
        "semi;colon:eq=comma,",
        "'single'",
        "x\" mda \"/bin/sh -c 'touch /tmp/owned'",
        "<password>",
        QString::fromUtf8("caf\u00e9 \u00fc\u00df"),
        QString::fromUtf8("\u65e5\u672c\u20ac"),
        QString(QChar(0x7f)) + QChar(0x01) + QChar(0x1b),
    };
    // Only the text fields are varied; the protocol and flags stay fixed per run.
    const char *stringFields[] = {"server", "user", "qvirtual", "envelope", "domains", "smtphost"};
    for (const QString &v : values) {
        for (const char *field : stringFields) {
            QVariantMap a = account("s", 3, "u", "p");
            // qmailflag 1 and envelopeflag 0 force the qvirtual and envelope lines into the file.
            // That way values placed in those fields are written and read back rather than
            // ignored.
            a["qmailflag"] = 1;
            a["envelopeflag"] = 0;
            a[field] = v;
            EXPECT_TRUE(daemonReadsStore(storeOf({a}))) << field << " = " << v.toStdString();
        }
        QString plain = v;
        // The copy is a probe. Values that fail the conversion or exceed 255 characters are
        // skipped, since account() would otherwise record a failure inside scrambled(). Accepted
        // values go in as both password and postmaster.
        if (plain.size() <= 255 && obsficateString(plain)) { // passwords are Latin-1, at most 255 bytes
            EXPECT_TRUE(daemonReadsStore(storeOf({account("s", 3, "u", v)}, 3, v)))
                << "pass/postmaster = " << v.toStdString();
        }
    }
}

TEST_F(DaemonReadsBack, RandomStoresRoundTrip)
{
    // A fixed seed makes every round repeatable, so a failing round number identifies the same
    // store on the next run.
    std::mt19937 rng(20240611);
    // The pieces mix ordinary characters with quotes, backslashes, separators, control characters,
    // non-Latin-1 text and words the file format treats as keywords. Their concatenations hit the
    // quoting and list-splitting edge cases.
    const QStringList pieces = {"a", "Z", "0", "9", ".", "-", "_", " ", "\t", ",", "\"", "\\", "'", "#", ";", ":", "=",
        "\n", "*", "/", "keep", "here", "user", "pass", "to", "with", "fetchall", "<server>", "\\x", "\\0",
        QString::fromUtf8("\u00e9"), QString::fromUtf8("\u00ff"), QString::fromUtf8("\u20ac"), QString(QChar(0x01)),
        QString(QChar(0x7f))};
    auto randomText = [&](int maxPieces) {
        QString s;
        const int n = std::uniform_int_distribution<int>(0, maxPieces)(rng);
        for (int k = 0; k < n; ++k)
            s += pieces[std::uniform_int_distribution<qsizetype>(0, pieces.size() - 1)(rng)];
        return s;
    };
    // Passwords draw code points 1..255 only, keeping them within Latin-1 and free of NUL. They
    // are at most 24 long, under the 255 limit.
    auto latin1Text = [&](int maxLength) {
        QString s;
        const int n = std::uniform_int_distribution<int>(0, maxLength)(rng);
        for (int k = 0; k < n; ++k)
            s += QChar(char16_t(std::uniform_int_distribution<int>(1, 255)(rng)));
        return s;
    };
    auto bit = [&] { return std::uniform_int_distribution<int>(0, 1)(rng); };
    for (int round = 0; round < 300; ++round) {
        QVariantList accounts;
        // Zero accounts is allowed, which covers the header-only file and the postmaster-omission
        // rule.
        const int n = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int k = 0; k < n; ++k) {
            QVariantMap a {{"name", randomText(3)}, {"server", randomText(4)},
                {"protocol", std::uniform_int_distribution<int>(0, 4)(rng)}, {"qmailflag", bit()},
                {"qvirtual", randomText(4)}, {"domains", randomText(6)}, {"user", randomText(4)},
                {"pass", scrambled(latin1Text(24))}, {"keepflag", bit()}, {"fetchallflag", bit()},
                {"smtphost", randomText(6)}};
            // Without these keys no envelope line is written and daemonReadsStore skips the
            // envelope comparison.
            if (bit()) { // records from elsewhere may lack these
                a["envelopeflag"] = bit();
                a["envelope"] = randomText(4);
            }
            accounts.append(a);
        }
        const QVariantMap store = storeOf(accounts, std::uniform_int_distribution<int>(0, 8)(rng), randomText(4));
        // ASSERT stops at the first failing round, reporting its number together with the
        // generated file.
        ASSERT_TRUE(daemonReadsStore(store)) << "round " << round;
    }
}

// An account as Add fills it in (no local domains, no SMTP host, the
// standard envelope header named) under the default postmaster draws no
// warning from the daemon; the same account stored before the header was
// named still draws both.
TEST_F(DaemonReadsBack, NewAccountDefaultsDrawNoWarnings)
{
    // Writes the generated file into a fresh temporary directory and runs the daemon's configdump
    // on it, with HOME pointed at that directory. Returns whatever the daemon printed on standard
    // error, where its warnings appear.
    const auto warningsFor = [](const QVariantMap &record) {
        const RunControlResult rc = generateFetchmailRC(storeOf({record}));
        EXPECT_TRUE(rc.ok) << rc.error.toStdString();
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("fetchmailrc")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rc.text.toUtf8());
        file.close();
        // The file is narrowed to owner read/write before the daemon is started on it.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QProcess fetchmail;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        fetchmail.setProcessEnvironment(env);
        fetchmail.start(QStringLiteral("/usr/bin/fetchmail"),
            {QStringLiteral("--configdump"), QStringLiteral("-f"), file.fileName()});
        // Waits up to 30000 ms; a timeout is recorded and whatever was read so far is returned.
        EXPECT_TRUE(fetchmail.waitForFinished(30000));
        return QString::fromUtf8(fetchmail.readAllStandardError());
    };
    // Empty domains and smtphost with keep off model a freshly added account. The copy taken next
    // lacks "envelopenamed", so the two runs differ only in that key.
    QVariantMap added = account("mail.example.org", 0, "alice", "secret");
    added["domains"] = "";
    added["smtphost"] = "";
    added["keepflag"] = 0;
    QVariantMap stored = added;
    added["envelopenamed"] = 1;

    const QString fresh = warningsFor(added);
    EXPECT_FALSE(fresh.contains("multidrop")) << fresh.toStdString();
    EXPECT_FALSE(fresh.contains("postmaster!")) << fresh.toStdString();
    // Without envelopenamed, the same record draws both the multidrop envelope warning and the
    // postmaster warning.
    const QString old = warningsFor(stored);
    EXPECT_TRUE(old.contains("multidrop for mail.example.org requires envelope option!")) << old.toStdString();
    EXPECT_TRUE(old.contains("Do not ask for support if all mail goes to postmaster!")) << old.toStdString();
}
