// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration document: written and read back in both syntaxes, what
// it refuses, the differences a sync finds, and the password file's rules.
#include "ConfigExport.h"
#include "SettingsKeys.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace gateway;

namespace {

// Builds one stored account record from the fields. A refusal is recorded as a test failure, but
// the map is still returned, possibly empty, so the caller can finish building the store.
QVariantMap record(AccountFields f)
{
    QVariantMap r;
    const Result built = recordFromFields(f, &r);
    EXPECT_TRUE(built.ok()) << built.message.toStdString();
    return r;
}

// Two accounts with texts a careless writer would mangle.
SettingsStore sampleStore()
{
    AccountFields office;
    // The name carries a colon and double quotes, which a YAML writer must quote and a JSON writer
    // must escape for the round trip to give back the same text.
    office.name = QStringLiteral("Office: \"main\"");
    office.server = QStringLiteral("pop.example.org");
    // "yes" as a user, "123" as a name and "null" as a user below are texts that YAML readers can
    // resolve to a boolean, a number and null when unquoted, so the writer has to quote them.
    office.user = QStringLiteral("yes");
    // The password mixes a non-ASCII letter, a "#" after a space (a YAML comment start), a colon
    // and quotes; the leak check in PasswordsOnlyWhenAsked looks for its "cret" part.
    office.plainPassword = QStringLiteral("s\u00e9cret #1: \"x\"");
    office.qmail = true;
    office.qvirtual = QStringLiteral("vdom-");
    office.defaultEnvelope = false;
    office.envelope = QStringLiteral("Delivered-To:");
    office.domains = QStringLiteral("office.example.org example.org");
    office.smtphost = QStringLiteral("relay, localhost");
    office.keep = true;
    office.protocol = 3;
    AccountFields tls;
    tls.name = QStringLiteral("123");
    tls.server = QStringLiteral("imap.example.org");
    tls.user = QStringLiteral("null");
    tls.plainPassword = QStringLiteral("pw");
    tls.protocol = 1;
    tls.ssl = true;
    tls.port = QStringLiteral("993");
    // Stored in upper case; the sync test further down sends the same fingerprint in lower case
    // and expects no difference for it.
    tls.fingerprint = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
    tls.envelope = QStringLiteral("X-Original-To:");
    tls.defaultEnvelope = false;
    tls.fetchAll = true;
    // Every delivery and fetch option, "" for the TLS protocol among them.
    AccountFields full;
    full.name = QStringLiteral("full");
    full.server = QStringLiteral("mail.example.org");
    full.user = QStringLiteral("joe");
    full.plainPassword = QStringLiteral("pw");
    full.keep = full.fetchAll = true;
    full.delivery = Delivery::Program;
    full.localUser = QStringLiteral("joe");
    full.mda = QStringLiteral("maildrop");
    full.smtpName = QStringLiteral("joe@example.org");
    full.smtpAddress = QStringLiteral("example.org");
    full.folders = QStringLiteral("Archive");
    full.noRewrite = full.sslCertCheck = full.idle = full.uidl = true;
    full.timeout = QStringLiteral("60");
    full.fetchLimit = QStringLiteral("10");
    full.sizeLimit = QStringLiteral("2000000");
    full.sslCertPath = QStringLiteral("/etc/ssl/certs");
    full.sslCert = QStringLiteral("/etc/fetchmail/joe.pem");
    full.sslKey = QStringLiteral("/etc/fetchmail/joe.key");
    full.sslProto = QString();
    full.antispam = QStringLiteral("571 550");
    SettingsStore store;
    // The postmaster text has a non-ASCII letter so both syntaxes must keep the encoding; the
    // three records are stored in this order, and the sync test shows that order counts.
    store.getStorageDictionary() = {{settingskey::kPostmaster, QStringLiteral("post\u00fc master")},
        {settingskey::kVerbose, qint64(1)}, {settingskey::kTimer, qint64(5)}, {settingskey::kNoBounceMail, qint64(1)},
        {settingskey::kAccounts, QVariantList {record(office), record(tls), record(full)}}};
    return store;
}

// Parses text that must be accepted. On a refusal the failure shows the error and the text, and an
// empty Configuration comes back so the test can still run its later checks.
Configuration parsed(const QByteArray &text)
{
    QString error;
    const std::optional<Configuration> c = parseConfiguration(text, &error);
    EXPECT_TRUE(c) << error.toStdString() << "\n" << text.toStdString();
    return c.value_or(Configuration());
}

// The opposite of parsed: the text must be refused, and the error message is returned for the
// caller to match.
QString refusal(const QByteArray &text)
{
    QString error;
    EXPECT_FALSE(parseConfiguration(text, &error)) << text.toStdString();
    return error;
}

// The smallest header the parser accepts; the refusal cases append accounts or settings to it.
const QByteArray kHead = "format: corvane-gateway\nversion: 1\n";

TEST(ConfigExport, BothSyntaxesRoundTripThroughAnEmptyGateway)
{
    const SettingsStore original = sampleStore();
    for (const ConfigSyntax syntax : {ConfigSyntax::Json, ConfigSyntax::Yaml}) {
        SCOPED_TRACE(int(syntax));
        // true writes the passwords, so the planned store can equal the original with passwords
        // included.
        const QByteArray text = exportConfiguration(original, syntax, true);
        const Configuration c = parsed(text);

        SyncPlan same;
        // A store synced against its own export must show no difference; on failure the
        // differences are printed one per line.
        ASSERT_TRUE(planSync(original, c, {}, &same).ok());
        EXPECT_FALSE(same.changed()) << same.differences.join(u'\n').toStdString();

        SyncPlan fresh;
        // Syncing into an empty store creates everything. The store the plan builds is exported
        // again and must give byte for byte the same text and the same dictionary as the sample,
        // so writing, reading and planning lose and reorder nothing.
        ASSERT_TRUE(planSync(SettingsStore(), c, {}, &fresh).ok());
        EXPECT_EQ(fresh.differences.size(), 7); // four settings, three accounts
        SettingsStore rebuilt;
        rebuilt.getStorageDictionary() = fresh.store;
        EXPECT_EQ(exportConfiguration(rebuilt, syntax, true), text);
        EXPECT_EQ(rebuilt.getStorageDictionary(), original.getStorageDictionary());
    }
}

TEST(ConfigExport, PasswordsOnlyWhenAsked)
{
    for (const ConfigSyntax syntax : {ConfigSyntax::Json, ConfigSyntax::Yaml}) {
        const QByteArray without = exportConfiguration(sampleStore(), syntax, false);
        EXPECT_FALSE(without.contains("password")) << without.toStdString();
        // "cret" is the part of the sample password that stays the same however the accented
        // letter before it is encoded, so no form of the password may appear.
        EXPECT_FALSE(without.contains("cret")) << without.toStdString();
        EXPECT_TRUE(exportConfiguration(sampleStore(), syntax, true).contains("password"));
    }
    // JSON keeps the format's name and version readable by any JSON reader.
    const QByteArray json = exportConfiguration(sampleStore(), ConfigSyntax::Json, false);
    EXPECT_TRUE(json.contains("\"format\": \"corvane-gateway\"")) << json.toStdString();
    EXPECT_TRUE(json.contains("\"version\": 1")) << json.toStdString();
    // The timer is written as an interval text, not as the number the store holds.
    EXPECT_TRUE(json.contains("\"interval\": \"4h\"")) << json.toStdString();
}

TEST(ConfigExport, RefusesWhatItCannotReadNamingTheCause)
{
    // An unclosed YAML flow mapping for one account; each case adds the key it tests and closes
    // it.
    const QByteArray account = "accounts:\n  - {name: a, server: s, user: u";
    const struct {
        QByteArray text;
        const char *expected;
    } cases[] = {
        {"{\"format\": \"other\", \"version\": 1}", "\"format\" is not \"corvane-gateway\""},
        {"format: corvane-gateway\nversion: 2\n", "version \"2\" is not one this program reads"},
        {"format: corvane-gateway\nversion: 1\npostmastr: x\nintervall: 1h\n", "\"postmastr\", \"intervall\""},
        {kHead + account + ", smtp_host: x}\n", "Account \"a\": unknown key \"smtp_host\""},
        {kHead + "accounts:\n  - {server: s, user: u}\n", "Account 1: \"name\" is missing"},
        {kHead + account + ", keep: maybe}\n", "\"keep\" is not true or false"},
        {kHead + account + ", delivery: mailbox}\n", "\"delivery\" is none of sort, user, lmtp and program"},
        {kHead + account + ", idle: often}\n", "\"idle\" is not true or false"},
        {kHead + account + ", protocol: smtp}\n", "\"protocol\" is none of"},
        {kHead + account + ", qmail: true, envelope: 'Received:'}\n", "always Delivered-To:"},
        {kHead + account + "}\n  - {name: a, server: t, user: v}\n", "Two accounts are named \"a\""},
        {kHead + "interval: 7m\n", "\"interval\" is none of"},
        {kHead + "accounts: {a: 1}\n", "\"accounts\" is not a list"},
        {"{\"format\": \"corvane-gateway\", ", "neither JSON nor YAML (line"},
    };
    // Each case only needs its message to contain the expected part. The second refusal call in
    // the stream runs only when the check fails, to show the actual message.
    for (const auto &c : cases)
        EXPECT_TRUE(refusal(c.text).contains(QLatin1String(c.expected)))
            << c.text.toStdString() << "\n  -> " << refusal(c.text).toStdString();
}

// These documents parse, but planSync refuses each as Outcome::Invalid with a message that begins
// with the account's name; only the empty-server case checks the full text after it.
TEST(ConfigExport, SyncRefusesAnAccountTheSheetWouldWithItsMessage)
{
    const struct {
        QByteArray account;
        const char *expected;
    } cases[] = {
        {"{name: a, server: '', user: u}", "Account \"a\": The field \u201CServer\u201D must not be empty."},
        {"{name: a, server: s, user: u, port: 70000}", "Account \"a\": "},
        {"{name: a, server: s, user: u, fingerprint: 'zz'}", "Account \"a\": "},
        {"{name: a, server: \"s\\nt\", user: u}", "Account \"a\": "},
    };
    for (const auto &c : cases) {
        SyncPlan plan;
        const Result r = planSync(SettingsStore(), parsed(kHead + "accounts:\n  - " + c.account + "\n"), {}, &plan);
        EXPECT_EQ(r.outcome, Outcome::Invalid) << c.account.toStdString();
        EXPECT_TRUE(r.message.startsWith(QString::fromUtf8(c.expected))) << r.message.toStdString();
    }
}

TEST(ConfigExport, SyncNamesAddedChangedAndRemovedAccountsNeverAPassword)
{
    const SettingsStore store = sampleStore();
    // Keeps "123" with a new port, a password and its fingerprint in lower case, adds "new", and
    // leaves out the other two stored accounts. Only port and password are expected as changes, so
    // the lower-case fingerprint and protocol imap match what is stored.
    const QByteArray text = kHead
        + "accounts:\n"
          "  - {name: '123', server: imap.example.org, user: 'null', protocol: imap, ssl: true, port: 995,\n"
          "     fingerprint: '00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff', fetchall: true,\n"
          "     envelope: 'X-Original-To:', password: n3w-secret}\n"
          "  - {name: new, server: pop.example.net, user: joe, protocol: pop3}\n";
    SyncPlan plan;
    // The map gives "new" its password, as a password file would; "123" takes the document's own
    // password.
    ASSERT_TRUE(planSync(store, parsed(text), {{QStringLiteral("new"), QStringLiteral("from-file")}}, &plan).ok());
    // Changes come first, then additions, then removals; a changed password is named, but its
    // value never appears.
    EXPECT_EQ(plan.differences.join(u'|').toStdString(),
        "change account \"123\": port, password|add account \"new\"|remove account \"Office: \"main\"\"|"
        "remove account \"full\"");
    // The resulting list follows the document's order and drops the removed accounts.
    const QVariantList list = plan.store.value(settingskey::kAccounts).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(fieldsFromRecord(list.at(0).toMap()).plainPassword, QStringLiteral("n3w-secret"));
    EXPECT_EQ(fieldsFromRecord(list.at(1).toMap()).plainPassword, QStringLiteral("from-file"));
    // The general settings absent from the document stay as they are.
    EXPECT_EQ(plan.store.value(settingskey::kTimer), store.getStorageDictionary().value(settingskey::kTimer));

    // Without a password anywhere, the stored one stays; reordering is a change.
    const QByteArray reordered = exportConfiguration(store, ConfigSyntax::Yaml, false);
    // The export holds no passwords. Swapping the first two accounts leaves every field equal, so
    // order is the only difference reported.
    Configuration c = parsed(reordered);
    std::swap((*c.accounts)[0], (*c.accounts)[1]);
    ASSERT_TRUE(planSync(store, c, {}, &plan).ok());
    EXPECT_EQ(plan.differences.join(u'|').toStdString(), "order of the accounts");
    // After the swap, the office account is second and keeps its stored password, since neither
    // the document nor the map gives one.
    EXPECT_EQ(fieldsFromRecord(plan.store.value(settingskey::kAccounts).toList().at(1).toMap()).plainPassword,
        QStringLiteral("s\u00e9cret #1: \"x\""));

    // A password for an account the document does not list is a typo.
    const Result typo = planSync(store, parsed(reordered), {{QStringLiteral("Ofice"), QStringLiteral("x")}}, &plan);
    // "Ofice" names no account in the document, so the whole plan is refused instead of the
    // password being ignored.
    EXPECT_EQ(typo.outcome, Outcome::Invalid);
    EXPECT_TRUE(typo.message.contains(QLatin1String("\"Ofice\""))) << typo.message.toStdString();
}

// Each check removes one obstacle at a time: group-readable mode, another owner, a symbolic link
// and a directory are all refused before the good read.
TEST(ConfigExport, PasswordFileMustBeTheCallersAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("passwords"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A comment line, a value that keeps its inner space and second colon and loses its CRLF
    // ending, a blank line, and a name with an empty value.
    f.write("# the fleet's accounts\nhome: pa ss: x\r\n\nwork:\n");
    f.close();
    QString error;
    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0640), 0);
    EXPECT_FALSE(readPasswordFile(path, getuid(), &error));
    EXPECT_TRUE(error.contains(QLatin1String("mode 0600"))) << error.toStdString();

    ASSERT_EQ(::chmod(path.toLocal8Bit().constData(), 0600), 0);
    // The file is now 0600, but the expected owner is given as one more than the real uid.
    EXPECT_FALSE(readPasswordFile(path, getuid() + 1, &error));
    EXPECT_TRUE(error.contains(QLatin1String("does not belong to you"))) << error.toStdString();

    const QString link = dir.filePath(QStringLiteral("link"));
    // The link points at a file that passes every other check, so only the link itself is refused.
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(readPasswordFile(link, getuid(), &error));
    EXPECT_FALSE(readPasswordFile(dir.path(), getuid(), &error));

    const std::optional<QMap<QString, QString>> read = readPasswordFile(path, getuid(), &error);
    ASSERT_TRUE(read) << error.toStdString();
    // The line is split at its first colon only, and the space after it is dropped.
    EXPECT_EQ(*read, (QMap<QString, QString> {{"home", "pa ss: x"}, {"work", ""}}));

    // parsePasswordLines checks the text alone: a line without a colon, an empty name or a
    // repeated name each refuse the whole input.
    for (const QByteArray &bad :
        {QByteArray("no colon here\n"), QByteArray(": nameless\n"), QByteArray("a: 1\na: 2\n")})
        EXPECT_FALSE(parsePasswordLines(bad, &error)) << bad.toStdString();
}

} // namespace
