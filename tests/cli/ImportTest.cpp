// SPDX-License-Identifier: GPL-3.0-or-later
// Reading run-control files through the daemon's own parser, and the
// preferences file's guard against lost edits.
#include "AccountValidation.h"
#include "GatewayOperations.h"
#include "PlistIO.h"
#include "RunControlGenerator.h"
#include "RunControlImport.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Every import here goes through this daemon's parser. SetUp skips each ImportTest case when the
// program is not executable.
const QString kFetchmail = QStringLiteral("/usr/bin/fetchmail");

// Always writes to the same name, "rc", in the given directory. A failed open records a test
// failure, but the path is still returned, so the import that follows then fails too.
QString writeTemp(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("rc"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    return path;
}

// The temporary directory is removed when this call returns, so importFile must finish reading the
// file within the call.
RunControlImport::Result importText(const QByteArray &text)
{
    QTemporaryDir dir;
    return RunControlImport::importFile(writeTemp(dir, text), kFetchmail);
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(kFetchmail).isExecutable())
            GTEST_SKIP() << "needs " << kFetchmail.toStdString();
    }
};

// Starts from defaults for the common fields: an empty password, no qmail, envelope flag 1 with
// "Received:", smtphost localhost and protocol 0. The given fields then replace or add keys, since
// insert overwrites. For example, {"protocol", 3} replaces the 0.
QVariantMap account(const char *name, std::initializer_list<std::pair<const char *, QVariant>> fields)
{
    QVariantMap r {{QStringLiteral("name"), QString::fromLatin1(name)},
        {QStringLiteral("server"), QStringLiteral("mail.example.com")}, {QStringLiteral("user"), QStringLiteral("joe")},
        {QStringLiteral("pass"), QString()}, {QStringLiteral("qmailflag"), qint64(0)},
        {QStringLiteral("qvirtual"), QString()}, {QStringLiteral("envelopeflag"), qint64(1)},
        {QStringLiteral("envelope"), QStringLiteral("Received:")}, {QStringLiteral("domains"), QString()},
        {QStringLiteral("smtphost"), QStringLiteral("localhost")}, {QStringLiteral("keepflag"), qint64(0)},
        {QStringLiteral("fetchallflag"), qint64(0)}, {QStringLiteral("protocol"), qint64(0)}};
    for (const auto &[key, value] : fields)
        r.insert(QString::fromLatin1(key), value);
    return r;
}

// The parameter is a copy that obsficateString changes in place, so the literal passed in stays as
// written. The records hold passwords in this changed form.
QString scrambled(QString plain)
{
    obsficateString(plain);
    return plain;
}

// What this system writes comes back as the same records (names aside,
// which the run-control file does not hold), with nothing left over.
TEST_F(ImportTest, GeneratedFilesComeBackUnchanged)
{
    // Four records cover the quoting and option paths. "plain" has a password with a quote, a
    // backslash and a space that the file must escape. "qmail" has a virtual prefix, a
    // non-standard envelope header, fetchall, and two domains and two SMTP hosts. "header" uses
    // another header. "tls" has SSL with a port and a fingerprint.
    const QVariantList records {
        account("plain",
            {{"protocol", qint64(3)}, {"keepflag", qint64(1)}, {"pass", scrambled(QStringLiteral("a\"b\\c d"))}}),
        account("qmail",
            {{"server", QStringLiteral("imap.example.org")}, {"protocol", qint64(1)}, {"qmailflag", qint64(1)},
                {"qvirtual", QStringLiteral("vd-")}, {"envelopeflag", qint64(0)},
                {"envelope", QStringLiteral("Delivered-To:")}, {"fetchallflag", qint64(1)},
                {"domains", QStringLiteral("example.org example.net")}, {"smtphost", QStringLiteral("relay1 relay2")},
                {"pass", scrambled(QStringLiteral("x"))}}),
        account("header",
            {{"envelopeflag", qint64(0)}, {"envelope", QStringLiteral("X-Original-To:")}, {"protocol", qint64(2)},
                {"pass", scrambled(QStringLiteral("p w"))}}),
        account("tls",
            {{"protocol", qint64(3)}, {"ssl", qint64(1)}, {"port", qint64(995)},
                {"sslfingerprint", QStringLiteral("5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD")},
                {"pass", scrambled(QStringLiteral("p"))}}),
    };
    // The postmaster holds a space, and timer index 5 must come back as the same index.
    const QVariantMap store {{QStringLiteral("postmaster"), QStringLiteral("post master")},
        {QStringLiteral("verbose"), qint64(0)}, {QStringLiteral("timer"), qint64(5)},
        {QStringLiteral("accounts"), records}};
    const RunControlResult rc = generateFetchmailRC(store);
    ASSERT_TRUE(rc.ok) << rc.error.toStdString();

    // importFile reads bytes from disk, so the generated text is written in the local 8-bit
    // encoding.
    const RunControlImport::Result r = importText(rc.text.toLocal8Bit());
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.postmaster.value_or(QString()), QStringLiteral("post master"));
    EXPECT_EQ(r.timerIndex.value_or(-1), 5);
    // Nothing is listed but the list of seen messages, which the file does
    // not name: a POP3 account that keeps mail fetches it again elsewhere.
    for (const RunControlImport::Difference &d : r.differences)
        EXPECT_EQ(d.options, QStringList {QStringLiteral("idfile")}) << d.line().toStdString();
    // Records are compared position by position, so the import must return accounts in the order
    // the file lists them.
    ASSERT_EQ(r.accounts.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        QVariantMap expected = records.at(i).toMap();
        QVariantMap got = r.accounts.at(i).toMap();
        expected.remove(QStringLiteral("name"));
        got.remove(QStringLiteral("name"));
        // The standard envelope header comes back named, as for every new account.
        if (expected.value(QStringLiteral("envelopeflag")).toInt() == 1)
            expected.insert(QStringLiteral("envelopenamed"), qint64(1));
        EXPECT_EQ(got, expected) << "account " << i;
    }
}

// Files written by hand: what maps is taken, the rest listed by name.
TEST_F(ImportTest, HandWrittenFilesListWhatDoesNotMap)
{
    // accounts is the number of records expected; unmapped holds fragments the listing must
    // contain.
    struct Case {
        const char *what;
        QByteArray text;
        int accounts;
        QStringList unmapped; // each must appear in one line of the list
    };
    // "interval between two of ours" shows 600 seconds mapped to the nearest offered value, 300.
    // "several users on one server" gives two records from two user lines under one poll.
    // "secrets" expects the password to be listed only as "(hidden)".
    const Case cases[] = {
        {"minimal", "poll pop.example.com proto pop3 user u pass p to * here\n", 1,
            {QStringLiteral("no \"set daemon\"")}},
        {"interval between two of ours", "set daemon 600\npoll h proto imap user u pass p to * here\n", 1,
            {QStringLiteral("set daemon 600: the nearest interval the gateway offers, 300 seconds")}},
        {"options the gateway lacks",
            "set daemon 300\npoll h proto pop3 user u pass p is joe here fetchlimit 10 flush\n", 1,
            {QStringLiteral("u at h: flush = 1 is not kept")}},
        {"server options",
            "set daemon 300\npoll h via relay.example proto pop3 service pop3s timeout 60 envelope 2 X-To "
            "user u pass p to * here\n",
            1, {QStringLiteral("h: via"), QStringLiteral("h: service = \"pop3s\""), QStringLiteral("h: envskip = 2")}},
        {"a skipped server", "set daemon 300\nskip h proto pop3 user u pass p to * here\n", 1,
            {QStringLiteral("h: the file skips this server (\"skip\"); the gateway polls it")}},
        {"protocols the gateway lacks",
            "set daemon 300\npoll a proto etrn\npoll b proto odmr\npoll c proto pop3 user u pass p to * here\n", 1,
            {QStringLiteral("a: protocol ETRN"), QStringLiteral("b: protocol ODMR")}},
        {"several users on one server",
            "set daemon 300\npoll h proto imap\n user a pass x to * here\n user b pass y to * here keep\n", 2, {}},
        {"a password the parser's dump cannot show",
            "set daemon 300\npoll h proto pop3 user u pass \"\xc3\xa9t\xc3\xa9\" to * here\n", 1,
            {QStringLiteral("u at h: the password holds characters")}},
        {"a fingerprint that is no MD5",
            "set daemon 300\npoll h proto pop3 user u pass p to * here ssl sslfingerprint \"AA:BB\"\n", 1,
            {QStringLiteral("u at h: sslfingerprint = \"AA:BB\"")}},
        {"secrets",
            "set daemon 300\npoll h proto pop3 esmtpname relay esmtppassword \"s3cret\" user u pass p to * here\n", 1,
            {QStringLiteral("h: esmtppassword = (hidden)")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RunControlImport::Result r = importText(c.text);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.accounts.size(), c.accounts);
        // The listing is joined into one string so each expected fragment can be found by
        // substring search.
        const QString all = r.lines().join(QLatin1Char('\n'));
        for (const QString &line : c.unmapped)
            EXPECT_TRUE(all.contains(line)) << line.toStdString() << "\nnot in:\n" << all.toStdString();
        // An empty fragment list demands an empty listing. Only the two-user case expects this.
        if (c.unmapped.isEmpty()) {
            EXPECT_TRUE(r.differences.isEmpty()) << all.toStdString();
        }
        // Checked for every case, not just "secrets": the secret value must never reach the
        // listing.
        EXPECT_FALSE(all.contains(QStringLiteral("s3cret")));
    }
}

// Delivery and fetch options land in the record's own fields; what has no
// equivalent is listed in the administrator's words.
TEST_F(ImportTest, DeliveryAndFetchOptionsMapOntoTheRecord)
{
    // Each case imports one poll line and checks selected record fields plus, optionally, one
    // listed line.
    const struct {
        const char *what;
        QByteArray text;
        std::vector<std::pair<QString, QVariant>> fields; // an invalid QVariant: the key is absent
        const char *listed;                               // a line of the differences, or nullptr
    } cases[] = {
        {"local user", "poll h proto pop3 user u pass p is joe here keep fetchall\n",
            {{accountkey::kDelivery, accountkey::kDeliveryLocalUser}, {accountkey::kLocalUser, QStringLiteral("joe")},
                {accountkey::kKeepFlag, qint64(1)}, {accountkey::kFetchAllFlag, qint64(1)}},
            nullptr},
        {"lmtp", "poll h proto pop3 user u pass p is joe here lmtp smtphost /var/run/dovecot/lmtp\n",
            {{accountkey::kDelivery, accountkey::kDeliveryLmtp},
                {accountkey::kSmtpHost, QStringLiteral("/var/run/dovecot/lmtp")}},
            nullptr},
        {"allowed program by name", "poll h proto pop3 user u pass p is joe here mda \"maildrop -d '%T'\"\n",
            {{accountkey::kDelivery, accountkey::kDeliveryProgram}, {accountkey::kMda, QStringLiteral("maildrop")}},
            nullptr},
        {"other program", "poll h proto pop3 user u pass p is joe here mda \"/usr/bin/procmail -f-\"\n",
            {{accountkey::kDelivery, accountkey::kDeliveryLocalUser}, {accountkey::kMda, QVariant()}},
            "u at h: mail for the local user joe will go over SMTP to localhost instead of through the program "
            "\"/usr/bin/procmail -f-\""},
        {"several local names", "poll h proto pop3 user u pass p to joe ann here\n",
            {{accountkey::kDelivery, QVariant()}},
            "u at h: the file delivers only to the local names joe, ann and the rest to the postmaster"},
        {"fetch options",
            "poll h proto imap timeout 45 uidl user u pass p is joe here folder INBOX,Lists no rewrite fetchlimit 5 "
            "limit 9000 antispam 571,550 smtpname joe@example.com smtpaddress example.com\n",
            {{accountkey::kFolders, QStringLiteral("INBOX,Lists")}, {accountkey::kNoRewrite, qint64(1)},
                {accountkey::kTimeout, qint64(45)}, {accountkey::kUidl, qint64(1)},
                {accountkey::kFetchLimit, qint64(5)}, {accountkey::kSizeLimit, qint64(9000)},
                {accountkey::kAntispam, QStringLiteral("571 550")},
                {accountkey::kSmtpName, QStringLiteral("joe@example.com")},
                {accountkey::kSmtpAddress, QStringLiteral("example.com")}},
            nullptr},
        {"TLS", "poll h proto imap user u pass p is joe here ssl sslproto '' sslcertpath /etc/ssl/certs\n",
            {{accountkey::kSslProto, QString()}, {accountkey::kSslCertPath, QStringLiteral("/etc/ssl/certs")}},
            nullptr},
        {"a pin keeps the CA check",
            "poll h proto imap user u pass p is joe here ssl sslfingerprint "
            "\"5a:35:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd\"\n",
            {{accountkey::kSslFingerprint, QStringLiteral("5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD")},
                {accountkey::kSslCertCheck, qint64(1)}},
            nullptr},
        {"a pin alone",
            "poll h proto imap user u pass p is joe here ssl no sslcertck sslfingerprint "
            "\"5A:35:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD\"\n",
            {{accountkey::kSslCertCheck, QVariant()}}, nullptr},
        {"a key outside the key folders", "poll h proto imap user u pass p is joe here ssl sslkey /tmp/k.pem\n",
            {{accountkey::kSslKey, QVariant()}}, "u at h: sslkey \"/tmp/k.pem\" is not imported"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RunControlImport::Result r = importText(c.text);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(r.accounts.size(), 1);
        const QVariantMap record = r.accounts.first().toMap();
        for (const auto &[key, value] : c.fields) {
            // An invalid expected value means the key must be missing, not merely empty.
            if (value.isValid()) {
                EXPECT_EQ(record.value(key), value) << key.toStdString();
            } else {
                EXPECT_FALSE(record.contains(key)) << key.toStdString();
            }
        }
        const QString all = r.lines().join(QLatin1Char('\n'));
        if (c.listed) {
            EXPECT_TRUE(all.contains(QString::fromUtf8(c.listed))) << all.toStdString();
        }
        // Checked for every case, whatever else the listing holds.
        EXPECT_FALSE(all.contains(QStringLiteral("stripcr"))) << all.toStdString();
    }

    // "set no bouncemail" is a general setting; the plan takes it on, and
    // names the account that delivers to the user who imports the file.
    const RunControlImport::Result r = importText("set no bouncemail\npoll h proto pop3 user u pass p\n");
    // No "is … here" appears, so the listing must say the daemon delivers to whoever runs it.
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.noBounceMail);
    const RunControlImport::Plan p = RunControlImport::plan(r, {}, QStringLiteral("postmaster"), 3);
    EXPECT_EQ(p.noBounceMail, std::optional<bool>(true));
    // With the fifth argument true, noBounceMail must stay unset. EXPECT_FALSE negates the
    // optional, so only an empty one passes; an optional holding false would fail.
    EXPECT_FALSE(RunControlImport::plan(r, {}, QStringLiteral("postmaster"), 3, true).noBounceMail);
    EXPECT_TRUE(r.lines().join('\n').contains(QStringLiteral("the daemon delivers to whoever runs it")))
        << r.lines().join('\n').toStdString();

    // An account without a password is named as it will be stored.
    const RunControlImport::Result bare = importText("poll h proto pop3 user u is joe here\n");
    ASSERT_TRUE(bare.ok) << bare.error.toStdString();
    // An existing account already takes the name "u at h". The new one is stored as "u at h (2)",
    // and both needPassword and the listed line use that name.
    const RunControlImport::Plan renamed =
        RunControlImport::plan(bare, {account("u at h", {})}, QStringLiteral("postmaster"), 3);
    EXPECT_EQ(renamed.needPassword, QStringList {QStringLiteral("u at h (2)")});
    QStringList lines;
    for (const RunControlImport::Difference &d : renamed.differences)
        lines.append(d.line());
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "u at h (2): no password, neither in the file nor in ~/.netrc: give it (corvane-gateway-cli edit 'u at h (2)' "
        "--ask-password, or in the account sheet) before Apply, which refuses an account without one")))
        << lines.join('\n').toStdString();

    // Idle stays only for an account on its own: it would stall the others.
    const RunControlImport::Result idle = importText("poll h proto imap user u pass p is joe here idle\n");
    ASSERT_TRUE(idle.ok) << idle.error.toStdString();
    // Captures the import by reference, so each call plans the same file against a different
    // existing list.
    const auto planned = [&idle](const QVariantList &existing) {
        return RunControlImport::plan(idle, existing, QStringLiteral("postmaster"), 3);
    };
    // With no other accounts, idle is kept. With one existing account, it is dropped and its line
    // is the last difference.
    EXPECT_TRUE(planned({}).added.first().toMap().contains(accountkey::kIdle));
    const RunControlImport::Plan shared = planned({account("home", {})});
    EXPECT_FALSE(shared.added.first().toMap().contains(accountkey::kIdle));
    ASSERT_FALSE(shared.differences.isEmpty());
    EXPECT_TRUE(shared.differences.last().line().startsWith(QStringLiteral("u at h: idle is not kept")))
        << shared.differences.last().line().toStdString();
}

// The daemon dumps a byte above 127 as "\0x", a byte its buffer happened to
// hold, and the low hex digit: a hex digit, a quote, a control character,
// or a NUL that ends the string. Each is read as a lost value that ends
// where the daemon's string ends, never as another password.
TEST_F(ImportTest, BytesTheDaemonDumpsUnreliablyAreLost)
{
    // Each dump holds at least one "\0x" followed by an arbitrary byte, and sometimes a second:
    // quote, backslash, control character, or nothing at all.
    const QByteArray dumps[] = {
        "\\0x49t\\0x03\\0x19", // hex digits, a control character's look
        "\\0x\"3\\0x\\9",      // a quote and a backslash
        "\\0x",                // cut short by a NUL
        "\\0x\x01"
        "3\\0x\n9", // control characters
    };
    for (const QByteArray &password : dumps) {
        SCOPED_TRACE(password.toStdString());
        QString error;
        // Passing true as the third argument makes "\0x" read as a lost value. The call after the
        // loop omits it, and there "\0x01" reads as the byte 1.
        const auto dump = RunControlImport::parseDumpLiteral(
            "fetchmailrc = {'password':\"" + password + "\", 'next':'x'}", &error, true);
        ASSERT_TRUE(dump) << error.toStdString();
        // The password ends in a replacement character, yet "next" still reads as "x". The lost
        // value therefore ended at the daemon's closing quote, and parsing went on from there.
        EXPECT_TRUE(dump->value("password").toString().endsWith(QChar::ReplacementCharacter));
        EXPECT_EQ(dump->value("next").toString(), "x");
    }
    // Without bytes above 127 in the file, a control character is read as
    // itself (and refused as a password later).
    QString error;
    const auto dump = RunControlImport::parseDumpLiteral("fetchmailrc = {'password':\"a\\0x01b\"}", &error);
    ASSERT_TRUE(dump) << error.toStdString();
    EXPECT_EQ(dump->value("password").toString(),
        QString::fromLatin1("a\x01"
                            "b"));
}

TEST_F(ImportTest, FilesTheDaemonCannotReadAreRefused)
{
    // "user" without a name is rejected by the daemon's parser, and its "syntax error" reaches the
    // result.
    RunControlImport::Result r = importText("poll h proto pop3 user\n");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("syntax error"))) << r.error.toStdString();
    r = RunControlImport::importFile(QStringLiteral("/nonexistent/rc"), kFetchmail);
    EXPECT_FALSE(r.ok);

    QString error;
    // A dump cut off inside a list fails with a message, not an empty result.
    EXPECT_FALSE(RunControlImport::parseDumpLiteral("fetchmailrc = {'servers': [", &error));
    EXPECT_FALSE(error.isEmpty());
    // Nested past any depth the daemon writes: refused, not read until the
    // stack runs out.
    error.clear();
    // A million opening brackets must fail with a depth error rather than recurse until the stack
    // runs out.
    EXPECT_FALSE(RunControlImport::parseDumpLiteral("fetchmailrc = " + QByteArray(1'000'000, '['), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("nested too deeply"))) << error.toStdString();
}

// An imported account passes the account sheet's checks before anything is
// stored: one that fails refuses the whole file, naming the account (its
// control characters shown as escapes) and the field.
TEST_F(ImportTest, AccountsTheSheetWouldRefuseRefuseTheImport)
{
    // Each bad account follows a valid one. The empty accounts list then shows that one invalid
    // record refuses the whole file, not just itself.
    const QByteArray good = "poll pop.example.com proto pop3 user \"fine\" pass \"p\" is * here\n";
    const struct {
        const char *file;
        const char *account;
        const char *field;
    } cases[] = {
        {"poll \"pop\\x07.example.net\" proto pop3 user \"ann\" pass \"s3\" is * here\n", "ann at pop\\x07.example.net",
            "Server"},
        {"poll pop.example.org proto imap user \"bo\\nb\" pass \"x\" is * here\n", "bo\\x0ab at pop.example.org",
            "User name"},
        {"poll h proto pop3 user u pass \"x\\x1b[31m\" is * here\n", "u at h", "Password"},
        {"poll h proto pop3 user u pass x is * here smtphost \"a\\x01b\"\n", "u at h", "SMTP host"},
        {"poll h proto pop3 envelope \"X-\\x7fTo\" user u pass x is * here\n", "u at h", "Envelope header"},
        {"poll h proto pop3 user \"\xc3\xa9mile\" pass x is * here\n", " at h", "User name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const RunControlImport::Result r = importText(good + c.file);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.invalid);
        EXPECT_TRUE(r.accounts.isEmpty()) << "nothing of the file is imported";
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.account))) << r.error.toStdString();
        // The field's label appears between curly quotation marks.
        EXPECT_TRUE(r.error.contains(QStringLiteral("\u201C%1\u201D").arg(QString::fromUtf8(c.field))))
            << r.error.toStdString();
        EXPECT_FALSE(holdsControlCharacter(r.error)) << r.error.toStdString();
    }

    // What is listed as not imported is shown as plain text too.
    const RunControlImport::Result r = importText("poll h proto pop3 user u pass x is * here mda \"/bin/x\\x1b[2J\"\n");
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.lines().join('\n').contains(QStringLiteral("the program \"/bin/x\\x1b[2J\"")))
        << r.lines().join('\n').toStdString();
}

// Two front ends at once: a save never replaces a file that changed since
// it was read.
TEST(PreferencesFileTest, RefusesToOverwriteAFileChangedSinceItWasRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.plist"));
    // The load records the file's state, and the save compares against it. Saving after a
    // successful load of a new path succeeds.
    gateway::PreferencesFile prefs(path);
    SettingsStore store;
    ASSERT_TRUE(prefs.load(store).ok());
    store.getStorageDictionary().insert(QStringLiteral("postmaster"), QStringLiteral("first"));
    ASSERT_TRUE(prefs.save(store).ok());

    // Another program saves in between.
    gateway::PreferencesFile other(path);
    SettingsStore otherStore;
    ASSERT_TRUE(other.load(otherStore).ok());
    otherStore.getStorageDictionary().insert(QStringLiteral("postmaster"), QStringLiteral("window"));
    ASSERT_TRUE(other.save(otherStore).ok());

    store.getStorageDictionary().insert(QStringLiteral("postmaster"), QStringLiteral("second"));
    // The earlier instance's save must report Conflict and leave the other instance's value in the
    // file.
    const gateway::Result r = prefs.save(store);
    EXPECT_EQ(r.outcome, gateway::Outcome::Conflict);
    EXPECT_EQ(plistio::readDictionary(path)->value(QStringLiteral("postmaster")).toString(), QStringLiteral("window"));

    // A file removed meanwhile counts as changed too; one read afresh saves.
    QFile::remove(path);
    // The other instance's last save no longer matches a missing file, so its save conflicts too.
    // Loading afresh resets the known state, and saving then succeeds.
    EXPECT_EQ(other.save(otherStore).outcome, gateway::Outcome::Conflict);
    ASSERT_TRUE(prefs.load(store).ok());
    EXPECT_TRUE(prefs.save(store).ok());

    // An unreadable file is an error, never an empty store.
    QFile::setPermissions(path, QFileDevice::Permissions());
    if (::geteuid() != 0) {
        EXPECT_EQ(prefs.load(store).outcome, gateway::Outcome::NotAllowed);
    }
    QFile garbage(path);
    // Permissions are restored first so the file can be overwritten with text that is not a
    // property list, which must load as Failed.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
    garbage.write("not a property list");
    garbage.close();
    EXPECT_EQ(prefs.load(store).outcome, gateway::Outcome::Failed);
}

} // namespace

int main(int argc, char **argv)
{
    // The application object exists for the whole run, before any test uses Qt's file and process
    // classes.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
