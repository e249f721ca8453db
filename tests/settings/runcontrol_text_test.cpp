// SPDX-License-Identifier: GPL-3.0-or-later
// The run-control text as text: templates, order, optional lines, quoting.
#include "RunControlGenerator.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QVariantList>

namespace {

// Same conversion as the stored form of a password; a false return fails the calling test.
QString stored(QString plain)
{
    EXPECT_TRUE(obsficateString(plain));
    return plain;
}

// Builds a record from key/value pairs, so tests can leave keys out entirely to exercise the
// generator's defaults.
QVariantMap record(std::initializer_list<std::pair<const char *, QVariant>> fields)
{
    QVariantMap r;
    for (const auto &[k, v] : fields)
        r.insert(QString::fromLatin1(k), v);
    return r;
}

// Same general keys as the daemon test's store; timer 3 gives "set daemon 3600".
QVariantMap store(const QVariantList &accounts, qint64 timer = 3, const QString &postmaster = QString())
{
    return {{"postmaster", postmaster}, {"verbose", 0}, {"timer", timer}, {"accounts", accounts}};
}

// Two accounts. The first omits both optional lines (qmailflag 0, envelopeflag 1). The second
// writes qvirtual and an envelope header, with keep off and fetchall on.
QVariantMap workedExampleStore()
{
    const QVariantMap first =
        record({{"name", "Office POP"}, {"server", "popserver"}, {"protocol", 3}, {"qmailflag", 0}, {"qvirtual", ""},
            {"envelopeflag", 1}, {"envelope", "Received:"}, {"domains", "office"}, {"user", "mailuser"},
            {"pass", stored("secret")}, {"keepflag", 1}, {"fetchallflag", 0}, {"smtphost", "relayhost"}});
    const QVariantMap second = record(
        {{"name", "Office IMAP"}, {"server", "imapserver"}, {"protocol", 1}, {"qmailflag", 1}, {"qvirtual", "vdom"},
            {"envelopeflag", 0}, {"envelope", "Delivered-To:"}, {"domains", "office"}, {"user", "mailuser2"},
            {"pass", stored("pa55word")}, {"keepflag", 0}, {"fetchallflag", 1}, {"smtphost", "relayhost"}});
    return store({first, second});
}

QString generate(const QVariantMap &s)
{
    // A generation failure is recorded and the empty text returned.
    const RunControlResult r = generateFetchmailRC(s);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    return r.text;
}

// The user line of the only account in `s`.
QString userLine(const QVariantMap &s)
{
    // Returns the first tab-indented user line, or an empty string when there is none.
    const QStringList lines = generate(s).split(QLatin1Char('\n'));
    for (const QString &l : lines)
        if (l.startsWith(QLatin1String("\tuser ")))
            return l;
    return QString();
}

// Header expected when accounts exist, the postmaster is empty and timer is 3. The empty
// postmaster is then still written, as "".
const char kHeader3600[] = "#Created by Corvane Gateway\nset syslog\nset postmaster \"\"\nset daemon 3600\n\n";

} // namespace

TEST(RunControlText, WorkedExampleByteForByte)
{
    const QVariantMap s = workedExampleStore();
    const QVariantMap before = s;
    // Order within each poll block: qvirtual, envelope, localdomains, user, smtphost, then a blank
    // line. The plain passwords appear quoted even though the store holds them converted.
    const QString expected = QString::fromLatin1(kHeader3600)
        + QStringLiteral("poll popserver proto POP3\n"
                         "\tlocaldomains office\n"
                         "\tuser mailuser with pass \"secret\" to * here keep\n"
                         "\tsmtphost relayhost\n"
                         "\n"
                         "poll imapserver proto IMAP\n"
                         "\tqvirtual \"vdom\"\n"
                         "\tenvelope \"Delivered-To:\"\n"
                         "\tlocaldomains office\n"
                         "\tuser mailuser2 with pass \"pa55word\" to * here fetchall\n"
                         "\tsmtphost relayhost\n"
                         "\n");
    EXPECT_EQ(generate(s).toStdString(), expected.toStdString());
    // Generation reads its input without changing it.
    EXPECT_EQ(s, before) << "the stored passwords stay scrambled";
}

TEST(RunControlText, HeaderAloneAndIntervals)
{
    // With no accounts but a named postmaster, the line is still written.
    EXPECT_EQ(generate(store({}, 3, QStringLiteral("pm"))).toStdString(),
        "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 3600\n\n");
    // No account sorts by recipient: an empty postmaster is the daemon's
    // default, not an empty address.
    EXPECT_EQ(generate(store({})).toStdString(), "#Created by Corvane Gateway\nset syslog\nset daemon 3600\n\n");
    // The slider's nine positions, 5 minutes to 24 hours; out of range (a
    // file from elsewhere) is clamped, never read past the table.
    const std::pair<qint64, const char *> seconds[] = {
        {0, "300"},
        {1, "900"},
        {2, "1800"},
        {3, "3600"},
        {4, "7200"},
        {5, "14400"},
        {6, "28800"},
        {7, "43200"},
        {8, "86400"},
        {99, "86400"},
        {-4, "300"},
    };
    // Out-of-range positions clamp to the table: 99 gives 86400 and -4 gives 300.
    for (const auto &[timer, daemon] : seconds)
        EXPECT_TRUE(generate(store({}, timer)).contains(QStringLiteral("\nset daemon %1\n").arg(daemon))) << timer;
}

TEST(RunControlText, KeepFlagPrecedence)
{
    struct Case {
        QVariant keep, fetchall;
        const char *ending;
    } cases[] = {
        {1, 1, "here keep"},
        {1, 0, "here keep"},
        {0, 1, "here fetchall"},
        {0, 0, "here "},
        {QVariant(), QVariant(), "here "},
        {QVariant(), 1, "here fetchall"},
    };
    // Absent keys behave as 0. With neither flag the line ends "here " with one trailing space,
    // and fetchall alone still applies.
    for (const Case &c : cases) {
        QVariantMap r = record({{"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"}});
        if (c.keep.isValid())
            r.insert("keepflag", c.keep);
        if (c.fetchall.isValid())
            r.insert("fetchallflag", c.fetchall);
        const QString line = userLine(store({r}));
        EXPECT_TRUE(line.endsWith(QLatin1String(c.ending))) << line.toStdString();
        // Leaving both words out must not leave a double space at the end of the line.
        EXPECT_FALSE(line.endsWith(QLatin1String("  ")));
    }
}

TEST(RunControlText, OptionalLines)
{
    // Both optional texts are set, so only the flags decide whether their lines appear.
    const QVariantMap base = record({{"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"},
        {"qvirtual", "qv"}, {"envelope", "X-Env:"}});
    struct Case {
        QVariant qmail, envflag;
        bool qvLine, envLine;
    } cases[] = {
        {QVariant(), QVariant(), false, false}, // neither flag: no optional line
        {1, 1, true, false},                    // envelope text ignored while envelopeflag is 1
        {0, 0, false, true},
        {1, 0, true, true},
    };
    // An absent envelopeflag writes no envelope line, the same as 1; an absent qmailflag writes no
    // qvirtual line.
    for (const Case &c : cases) {
        QVariantMap r = base;
        if (c.qmail.isValid())
            r.insert("qmailflag", c.qmail);
        if (c.envflag.isValid())
            r.insert("envelopeflag", c.envflag);
        const QString text = generate(store({r}));
        EXPECT_EQ(text.contains(QLatin1String("\n\tqvirtual \"qv\"\n")), c.qvLine) << text.toStdString();
        EXPECT_EQ(text.contains(QLatin1String("\n\tenvelope \"X-Env:\"\n")), c.envLine) << text.toStdString();
        if (c.qvLine && c.envLine) {
            // When both lines appear, qvirtual precedes envelope.
            EXPECT_LT(text.indexOf(QLatin1String("qvirtual")), text.indexOf(QLatin1String("envelope")));
        }
    }
}

TEST(RunControlText, AccountsInListOrder)
{
    QVariantList accounts;
    for (const char *server : {"zulu", "alpha", "mike"})
        accounts.append(record({{"server", server}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"}}));
    const QString text = generate(store(accounts));
    const qsizetype z = text.indexOf(QLatin1String("poll zulu ")), a = text.indexOf(QLatin1String("poll alpha ")),
                    m = text.indexOf(QLatin1String("poll mike "));
    // Poll blocks must follow list order, not alphabetical order.
    EXPECT_TRUE(z >= 0 && z < a && a < m) << text.toStdString();
}

TEST(RunControlText, MissingKeysGenerateAsEmpty)
{
    // A record from another program's file: only a server.
    const QString text = generate(store({record({{"server", "s"}})}));
    // A missing protocol becomes AUTO and the missing user is written as "". Missing lists and
    // flags leave only the "to * here " ending.
    EXPECT_EQ(text.toStdString(),
        std::string(kHeader3600)
            + "poll s proto AUTO\n"
              "\tuser \"\" with pass \"\" to * here \n"
              "\n");
    // Missing general keys too.
    const RunControlResult r = generateFetchmailRC(QVariantMap());
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.text.startsWith(QLatin1String("#Created by Corvane Gateway\nset syslog\nset daemon ")));
}

TEST(RunControlText, EmptyListsLeaveTheirLineOut)
{
    // Separators-only values count as empty, so the localdomains and smtphost lines are left out.
    for (const char *empty : {"", "  ", " , ,"}) {
        const QString text = generate(
            store({record({{"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", empty}, {"smtphost", empty}})}));
        EXPECT_FALSE(text.contains(QLatin1String("localdomains"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("smtphost"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1String("here \n\n")));
    }
    const QString lists = generate(store({record({{"server", "s"}, {"user", "u"}, {"pass", ""},
        {"domains", "a.example, b.example\tc"}, {"smtphost", "relay,backup/2525 keep"}})}));
    EXPECT_TRUE(lists.contains(QLatin1String("\n\tlocaldomains a.example b.example c\n")));
    // "relay" stays bare, while "backup/2525" and the keyword "keep" are quoted.
    EXPECT_TRUE(lists.contains(QLatin1String("\n\tsmtphost relay \"backup/2525\" \"keep\"\n")));
}

TEST(RunControlText, ValuesAreQuotedAndEscapedAsNeeded)
{
    // Plain words stay bare. Spaces, keywords in any case, all-digit values, a leading '#', empty
    // text and non-ASCII text are quoted. Inside quotes a double quote becomes \x22, a backslash
    // is doubled and a newline becomes \x0a.
    struct Case {
        const char *key;
        QString value;
        const char *expected; // the line's text after the tab / at line start
    } cases[] = {
        {"server", "mail.example-1_x", "poll mail.example-1_x proto AUTO"},
        {"server", "two words", "poll \"two words\" proto AUTO"},
        {"server", "keep", "poll \"keep\" proto AUTO"},
        {"server", "Here", "poll \"Here\" proto AUTO"},
        {"server", "12345", "poll \"12345\" proto AUTO"},
        {"server", "12345a", "poll 12345a proto AUTO"},
        {"server", "#host", "poll \"#host\" proto AUTO"},
        {"server", "", "poll \"\" proto AUTO"},
        {"server", QString::fromUtf8("h\u00e9te"), "poll \"h\u00e9te\" proto AUTO"},
        {"user", "with", "\tuser \"with\" with pass \"\" to * here "},
        {"user", "a\"b\\c", "\tuser \"a\\x22b\\\\c\" with pass \"\" to * here "},
        {"qvirtual", "q\"v", "\tqvirtual \"q\\x22v\""},
        {"envelope", "X-\\Env\n", "\tenvelope \"X-\\\\Env\\x0a\""},
        {"domains", "a\tb", "\tlocaldomains a b"},
    };
    for (const Case &c : cases) {
        // qmailflag 1 and envelopeflag 0 make the qvirtual and envelope lines present, so every
        // listed key has a line to check.
        QVariantMap r = record({{"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"},
            {"qmailflag", 1}, {"qvirtual", "v"}, {"envelopeflag", 0}, {"envelope", "e"}});
        r.insert(QString::fromLatin1(c.key), c.value);
        const QStringList lines = generate(store({r})).split(QLatin1Char('\n'));
        // The whole line must match. The file is generated again only for the failure message.
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.expected)))
            << c.key << ": " << generate(store({r})).toStdString();
    }
    // The password and the postmaster, with an injection attempt.
    const QVariantMap hostile =
        store({record({{"server", "s"}, {"user", "u"}, {"pass", stored("x\" mda \"/bin/sh -c id")}, {"domains", "d"},
                  {"smtphost", "h"}})},
            3, "post\"master\\");
    // The quote inside the password is escaped, so the words after it stay inside the password
    // string instead of becoming options.
    const QString text = generate(hostile);
    EXPECT_TRUE(text.contains(QLatin1String("\nset postmaster \"post\\x22master\\\\\"\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("pass \"x\\x22 mda \\x22/bin/sh -c id\" to"))) << text.toStdString();
}

TEST(RunControlText, PlaceholderTextInValuesIsKeptAsTyped)
{
    const QVariantMap s =
        store({record({{"server", "<protocol>"}, {"protocol", 1}, {"user", "<smtphost>"},
                  {"pass", stored("<keepflag>")}, {"domains", "<username>"}, {"smtphost", "h"}, {"keepflag", 1}})},
            3, "<interval>");
    // Angle-bracketed text is plain data: it is written as typed and quoted, never replaced.
    const QString text = generate(s);
    EXPECT_EQ(text.toStdString(),
        "#Created by Corvane Gateway\n"
        "set syslog\n"
        "set postmaster \"<interval>\"\n"
        "set daemon 3600\n"
        "\n"
        "poll \"<protocol>\" proto IMAP\n"
        "\tlocaldomains \"<username>\"\n"
        "\tuser \"<smtphost>\" with pass \"<keepflag>\" to * here keep\n"
        "\tsmtphost h\n"
        "\n");
}

TEST(RunControlText, NulRefusesGenerationNamingAccountAndField)
{
    // A NUL in any listed field refuses the whole file. The first account is valid, so the message
    // must point at account 2 by number, by name and by field.
    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    for (const char *key : {"server", "user", "domains", "smtphost", "qvirtual", "envelope"}) {
        QVariantMap r = record({{"name", "Work"}, {"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", "d"},
            {"smtphost", "h"}, {"qmailflag", 1}, {"envelopeflag", 0}});
        r.insert(QString::fromLatin1(key), nul);
        const RunControlResult res = generateFetchmailRC(store({record({{"server", "ok"}}), r}));
        EXPECT_FALSE(res.ok) << key;
        EXPECT_TRUE(res.text.isEmpty());
        EXPECT_TRUE(res.error.contains(QLatin1String("\"Work\""))) << res.error.toStdString();
        EXPECT_TRUE(res.error.contains(QLatin1String("account 2"))) << res.error.toStdString();
        EXPECT_TRUE(res.error.contains(QLatin1String(key))) << res.error.toStdString();
    }
    // A NUL in the postmaster is refused too, and the message names that setting.
    const RunControlResult pm = generateFetchmailRC(store({}, 3, nul));
    EXPECT_FALSE(pm.ok);
    EXPECT_TRUE(pm.error.contains(QLatin1String("postmaster")));
}

// What the daemon could not be given for one account refuses the whole file,
// and the message names that account: a stored password that does not turn
// back into text (outside Latin-1, longer than 255 bytes), and the server
// name the daemon's parser makes the defaults entry of, even quoted.
TEST(RunControlText, UnusableAccountRefusesGenerationNamingTheAccount)
{
    const struct {
        const char *key;
        QString value;
        const char *says;
    } cases[] = {
        {"pass", QString::fromUtf8("\u20ac"), "password"},
        {"pass", QString(256, 'x'), "password"},
        {"server", "defaults", "\"defaults\""},
    };
    for (const auto &c : cases) {
        // Traces only the first 20 characters, so the 256-character value stays readable in the
        // output.
        SCOPED_TRACE(c.value.left(20).toStdString());
        QVariantMap r = record(
            {{"name", "Work"}, {"server", "s"}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"}});
        r.insert(QString::fromLatin1(c.key), c.value);
        // The bad record comes second, so "account 2" in the message shows it points at the right
        // account.
        const RunControlResult res = generateFetchmailRC(store({record({{"server", "ok"}}), r}));
        EXPECT_FALSE(res.ok);
        EXPECT_TRUE(res.text.isEmpty());
        EXPECT_TRUE(res.error.contains(QLatin1String("account 2 (\"Work\")"))) << res.error.toStdString();
        EXPECT_TRUE(res.error.contains(QLatin1String(c.says))) << res.error.toStdString();
    }
    // Near misses are ordinary names, written as they are.
    for (const char *server : {"Defaults", "defaults.example.org", "default"}) {
        // Only the exact lower-case "defaults" is refused; case variants, longer names and
        // prefixes generate normally.
        const RunControlResult res = generateFetchmailRC(
            store({record({{"server", server}, {"user", "u"}, {"pass", ""}, {"domains", "d"}, {"smtphost", "h"}})}));
        EXPECT_TRUE(res.ok) << server << ": " << res.error.toStdString();
    }
}
