// SPDX-License-Identifier: GPL-3.0-or-later
// The run-control check the helper makes before it writes root's file: every
// text the generator makes passes it, and what the generator never writes
// (above all the daemon's command-running and file-writing options) does not.
#include "PlistIO.h"
#include "RunControlAllowlist.h"
#include "RunControlGenerator.h"
#include "RunControlValues.h"
#include "SettingsStore.h"
#include "fetchmail_dump.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QVariantList>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Holds the fixture directory, built from the source directory given at compile time.
const QString kFixtures = QStringLiteral(CORVANE_SOURCE_DIR "/tests/settings/fixtures/");

// Returns the text scrambled in place by obsficateString, the way records store passwords. The
// test fails if that call reports failure.
QString scrambled(QString plain)
{
    EXPECT_TRUE(obsficateString(plain));
    return plain;
}

// Asks the allowlist about a byte text. The empty string means accepted; anything else is the
// message naming the line and the reason.
std::string refusal(const QByteArray &text)
{
    return corvane::runControlRefusal(std::string_view(text.constData(), size_t(text.size())));
}

// Generates the run-control text for a store and fails the test when the generator refuses it.
QByteArray generated(const QVariantMap &store)
{
    const RunControlResult rc = generateFetchmailRC(store);
    EXPECT_TRUE(rc.ok) << rc.error.toStdString();
    // The application hands the helper the local 8-bit form, UTF-8 on Linux.
    return rc.text.toLocal8Bit();
}

// Seeded random stores: every optional line, every protocol, and values
// built from keywords, quotes, escapes, separators, control and non-ASCII
// characters.
class RandomStores {
public:
    // The same seed always gives the same run of stores, so a failing round can be replayed.
    explicit RandomStores(unsigned seed)
        : rng_(seed)
    { }

    // Draws zero to four accounts, every field at random: protocol 0 to 4, a port that is 0 one
    // time in three and otherwise 1 to 65535, and a fingerprint half the time. A password is
    // scrambled from up to 24 characters.
    QVariantMap next()
    {
        QVariantList accounts;
        const int n = between(0, 4);
        for (int k = 0; k < n; ++k) {
            QVariantMap a {{"name", text(3)}, {"server", text(4)}, {"protocol", between(0, 4)},
                {"qmailflag", between(0, 1)}, {"qvirtual", text(4)}, {"domains", text(6)}, {"user", text(4)},
                {"pass", scrambled(latin1(24))}, {"keepflag", between(0, 1)}, {"fetchallflag", between(0, 1)},
                {"smtphost", text(6)}, {"ssl", between(0, 1)}, {"port", between(0, 2) == 0 ? 0 : between(1, 65535)},
                {"sslfingerprint", between(0, 1) ? text(3) : QString()}, {"envelopenamed", between(0, 1)}};
            if (between(0, 1)) { // records from elsewhere may lack these
                a["envelopeflag"] = between(0, 1);
                a["envelope"] = text(4);
            }
            // A server named exactly "defaults" is refused bare and quoted alike (see the cases
            // below), so it is replaced to keep every round acceptable.
            if (a["server"].toString() == QLatin1String("defaults"))
                a["server"] = QStringLiteral("x");
            accounts.append(a);
        }
        // The timer ranges from -1 to 9, so zero and a negative value are drawn too.
        return {{"postmaster", text(4)}, {"verbose", between(0, 1)}, {"timer", between(-1, 9)}, {"accounts", accounts}};
    }

    // Both ends of the range are included. Every draw moves the one engine, so the order of calls
    // fixes every store. It is public so the daemon test can draw snippets and positions from the
    // same engine.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

private:
    // Joins zero to maxPieces pieces taken from daemon keywords in both cases, shell syntax,
    // quotes, escapes, separators, line breaks, control and non-ASCII characters, and numbers.
    // This puts into names and values the very words the allowlist must see quoted.
    QString text(int maxPieces)
    {
        static const QStringList pieces = {"a", "Z", "0", "9", ".", "-", "_", " ", "\t", ",", "\"", "\\", "'", "#", ";",
            ":", "=", "\n", "\r", "*", "/", "keep", "here", "user", "pass", "to", "with", "mda", "preconnect", "MDA",
            "set", "logfile", "poll", "defaults", "$(id)", "`id`", "\\x", "\\0", "\\\n", QString::fromUtf8("\u00e9"),
            QString::fromUtf8("\u20ac"), QString(QChar(0x01)), QString(QChar(0x7f)), "12", "-5"};
        QString s;
        const int n = between(0, maxPieces);
        for (int k = 0; k < n; ++k)
            s += pieces[between(0, int(pieces.size()) - 1)];
        return s;
    }

    // Draws zero to maxLength characters with codes 1 to 255, so a password never holds NUL but
    // may hold any other Latin-1 character.
    QString latin1(int maxLength)
    {
        QString s;
        const int n = between(0, maxLength);
        for (int k = 0; k < n; ++k)
            s += QChar(char16_t(between(1, 255)));
        return s;
    }

    // Mersenne Twister engine behind every random draw.
    std::mt19937 rng_;
};

// Reads a fixture file. When the file is missing the test fails and the data comes back empty.
QByteArray fixture(const QString &name)
{
    QFile f(kFixtures + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

} // namespace

TEST(RunControlAllowlist, EveryGeneratedTextIsAccepted)
{
    // The worked example.
    auto record = [](const char *server, int protocol, const char *user, const char *pass) {
        // Builds a minimal record with a scrambled password, a local domain and a relay host. The
        // callers add the flags that turn on the optional lines.
        return QVariantMap {{"server", server}, {"protocol", protocol}, {"user", user}, {"pass", scrambled(pass)},
            {"domains", "office"}, {"smtphost", "relayhost"}};
    };
    QVariantMap pop = record("popserver", 3, "mailuser", "secret");
    pop["keepflag"] = 1;
    QVariantMap imap = record("imapserver", 1, "mailuser2", "pa55word");
    imap.insert({{"qmailflag", 1}, {"qvirtual", "vdom"}, {"envelopeflag", 0}, {"envelope", "Delivered-To:"},
        {"fetchallflag", 1}, {"ssl", 1}, {"port", 993}, {"sslfingerprint", "AB:CD"}});
    // The postmaster is empty and the timer is 3, alongside a POP3 and an IMAP account with every
    // option set.
    const QByteArray example = generated({{"postmaster", ""}, {"timer", 3}, {"accounts", QVariantList {pop, imap}}});
    EXPECT_EQ(refusal(example), "") << example.toStdString();

    // Every fixture, as stored and as generated from its preferences.
    const QByteArray golden = fixture("legacy-prefs.fetchmailrc");
    // The stored golden file must pass as it is, as must the text generated again from its
    // preferences.
    EXPECT_EQ(refusal(golden), "");
    QString error;
    const std::optional<QVariantMap> prefs = plistio::readDictionary(kFixtures + "legacy-prefs.plist", &error);
    ASSERT_TRUE(prefs) << error.toStdString();
    EXPECT_EQ(refusal(generated(*prefs)), "");

    // No account at all, and a few hundred random stores.
    EXPECT_EQ(refusal(generated({})), "");
    // The fixed seed makes the 400 rounds the same on every run. ASSERT stops at the first refused
    // round and prints its text.
    RandomStores stores(20250120);
    for (int round = 0; round < 400; ++round) {
        const QByteArray text = generated(stores.next());
        ASSERT_EQ(refusal(text), "") << "round " << round << ":\n" << text.toStdString();
    }
}

TEST(RunControlAllowlist, BareNamesAreWhatTheGeneratorLeavesUnquoted)
{
    // A bare name is what the generator may write unquoted; these need no quotes.
    for (const char *bare : {"mail.example.org", "a-b_c.d", "12345a", "-", "x1"})
        EXPECT_TRUE(corvane::isRunControlBareName(bare)) << bare;
    // These must be quoted: empty, all-digit or negative numbers, keywords in any case, protocol
    // names, spaces, quotes, comment and list signs, and non-ASCII.
    for (const char *quoted : {"", "12345", "-5", "mda", "MDA", "Here", "pass", "a b", "a\"b", "#x", "*", "a;b",
             "h\xc3\xa9te", "poll", "defaults", "POP3"})
        EXPECT_FALSE(corvane::isRunControlBareName(quoted)) << quoted;
}

TEST(RunControlAllowlist, RefusesWhatTheGeneratorNeverWrites)
{
    const std::string head = "#Created by Corvane Gateway\nset syslog\nset postmaster \"pm\"\nset daemon 300\n\n";
    const std::string poll = "poll mail.example.org proto POP3\n";
    const std::string user = "\tuser u with pass \"s3cret\" to * here keep\n";
    const std::string entry = poll + "\tlocaldomains d\n" + user + "\tsmtphost relay\n\n";
    // Each text is the header and entry with one change; `said` is the
    // whole refusal.
    const struct {
        const char *what;
        std::string text;
        // The whole refusal message; it is compared in full, not by fragment.
        std::string said;
    } cases[] = {
        // The daemon's command-running and file-writing options, where each
        // would stand.
        {"mda", head + poll + user + "\tmda \"/bin/cp /bin/bash /tmp/x\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"mda, an offered program and more", head + poll + user + "\tmda \"/usr/bin/procmail -d %T; id\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"mda, an offered program escaped", head + poll + user + "\tmda \"/usr/bin/procmail -d %\\x54\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"mda bare", head + poll + user + "\tmda id\n", "line 8: \"id\" is not accepted in the run-control file"},
        {"preconnect", head + poll + user + "\tpreconnect \"chmod 4755 /tmp/x\"\n",
            "line 8: \"preconnect\" is not accepted in the run-control file"},
        {"pre", head + poll + user + "\tpre \"id\"\n", "line 8: \"pre\" is not accepted in the run-control file"},
        {"postconnect", head + poll + user + "\tpostconnect \"id\"\n",
            "line 8: \"postconnect\" is not accepted in the run-control file"},
        {"plugin", head + poll + "\tplugin \"/bin/sh -c id\"\n" + user,
            "line 7: \"plugin\" is not accepted in the run-control file"},
        {"plugout", head + poll + "\tplugout \"id\"\n" + user,
            "line 7: \"plugout\" is not accepted in the run-control file"},
        {"bsmtp", head + poll + user + "\tbsmtp /etc/passwd\n",
            "line 8: \"bsmtp\" is not accepted in the run-control file"},
        {"lmtp twice", head + poll + user + "\tlmtp\n\tlmtp\n",
            "line 9: \"lmtp\" is not accepted in the run-control file"},
        {"logfile", "set logfile \"/etc/cron.d/x\"\n" + entry,
            "line 1: \"logfile\" is not accepted in the run-control file"},
        {"idfile", head + "set idfile /etc/shadow\n", "line 6: \"idfile\" is not accepted in the run-control file"},
        {"pidfile", head + "set pidfile /x\n", "line 6: \"pidfile\" is not accepted in the run-control file"},
        {"folder of a number", head + poll + user + "\tfolder 12\n",
            "line 8: \"12\" is not accepted in the run-control file"},
        {"local user for a shell", head + poll + "\tuser u with pass \"p\" is \"|id\" here\n",
            "line 7: a quoted string at this place is not accepted in the run-control file"},
        {"two local users", head + poll + "\tuser u with pass \"p\" is joe ann here\n",
            "line 7: \"ann\" is not accepted in the run-control file"},
        {"sslkey elsewhere", head + poll + user + "\tsslkey \"/root/key\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"sslkey climbing out", head + poll + user + "\tsslkey \"/etc/ssl/private/../../../root/key\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"sslkey among the certificates", head + poll + user + "\tsslkey \"/etc/ssl/certs/k.pem\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"sslcert of a secret", head + poll + user + "\tsslcert \"/etc/shadow\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"sslcertpath relative", head + poll + user + "\tsslcertpath \"certs\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"sslproto unknown", head + poll + user + "\tsslproto \"TLS9\"\n",
            "line 8: a quoted string at this place is not accepted in the run-control file"},
        {"antispam of no code", head + poll + user + "\tantispam 99\n",
            "line 8: \"99\" is not accepted in the run-control file"},
        {"antispam -1 in a list", head + poll + user + "\tantispam 550 -1\n",
            "line 8: \"-1\" is not accepted in the run-control file"},
        {"timeout after the user", head + poll + user + "\ttimeout 60\n",
            "line 8: \"timeout\" is not accepted in the run-control file"},
        {"bouncemail in an entry", head + poll + user + "\tset no bouncemail\n",
            "line 8: \"set\" is not accepted in the run-control file"},
        {"upper-case keyword", head + poll + user + "\tMDA \"id\"\n",
            "line 8: \"MDA\" is not accepted in the run-control file"},
        {"unknown keyword", head + "set frobnicate\n",
            "line 6: \"frobnicate\" is not accepted in the run-control file"},
        {"server for poll", head + "server s proto POP3\n" + user,
            "line 6: \"server\" is not accepted in the run-control file"},
        // Lists end at a keyword, which then is refused.
        {"keyword in a list", head + poll + "\tlocaldomains a b mda \"id\"\n" + user,
            "line 7: \"mda\" is not accepted in the run-control file"},
        {"keyword in the smtphost list", head + poll + user + "\tsmtphost relay preconnect \"id\"\n",
            "line 8: \"preconnect\" is not accepted in the run-control file"},
        // Shapes of the statements that are accepted.
        {"poll of defaults", head + "poll defaults proto POP3\n" + user,
            "line 6: \"defaults\" is not accepted in the run-control file"},
        {"poll of quoted defaults", head + "poll \"def\\x61ults\" proto POP3\n" + user,
            "line 6: a quoted string at this place is not accepted in the run-control file"},
        {"second to", head + poll + "\tuser u with pass \"p\" to * here to root here\n",
            "line 7: \"to\" is not accepted in the run-control file"},
        {"second user", head + entry.substr(0, entry.size() - 1) + user,
            "line 10: \"user\" is not accepted in the run-control file"},
        {"second smtphost", head + entry.substr(0, entry.size() - 1) + "\tsmtphost other\n",
            "line 10: \"smtphost\" is not accepted in the run-control file"},
        {"entry without user", head + poll + "\tlocaldomains d\n\n" + entry,
            "line 6: a \"poll\" entry without a \"user\" is not accepted in the run-control file"},
        {"entry without user at the end", head + poll,
            "line 6: a \"poll\" entry without a \"user\" is not accepted in the run-control file"},
        {"set after an entry", head + entry + "set daemon 900\n",
            "line 11: \"set\" is not accepted in the run-control file"},
        {"server option after the user", head + poll + user + "\tenvelope \"X\"\n",
            "line 8: \"envelope\" is not accepted in the run-control file"},
        {"lower-case protocol", head + "poll s proto pop3\n" + user,
            "line 6: \"pop3\" is not accepted in the run-control file"},
        {"interval 0", "set daemon 0\n", "line 1: \"0\" is not accepted in the run-control file"},
        {"port too high", head + "poll s proto POP3 service 65536\n" + user,
            "line 6: \"65536\" is not accepted in the run-control file"},
        {"unquoted password", head + poll + "\tuser u with pass hunter2 to * here\n",
            "line 7: \"hunter2\" is not accepted in the run-control file"},
        {"password in the wrong place", head + poll + "\tuser u with \"s3cret\"\n",
            "line 7: a quoted string at this place is not accepted in the run-control file"},
        {"cut short", head + "set postmaster",
            "line 6: the run-control file ends inside a \"set\" statement, "
            "which is not accepted"},
        // What the daemon's lexer reads differently from a plain reading.
        {"unterminated string", head + "set postmaster \"pm\n",
            "line 6: a quoted string that does not end on its line is not accepted in the run-control file"},
        {"string across lines", head + "set postmaster \"a\nmda b\"\n",
            "line 6: a quoted string that does not end on its line is not accepted in the run-control file"},
        {"word glued to a string", head + "set postmaster \"pm\"mda\n",
            "line 6: \"m\" straight after a quoted string is not accepted in the run-control file"},
        {"string glued to a word", head + "set postmaster pm\"x\"\n",
            "line 6: \"pm\\x22x\\x22\" is not accepted in the run-control file"},
        {"comment glued to a word", head + poll + "\tuser u#x with pass \"p\" to * here\n",
            "line 7: \"u#x\" is not accepted in the run-control file"},
        {"final comment without line feed", head + entry + "# mda \"id\"",
            "line 11: a comment without a line feed at the end of the file is not accepted in the run-control file"},
        {"escape other than the generator's", head + "set postmaster \"a\\nb\"\n",
            "line 6: a quoted string with an escape other than \\\\ and \\xHH is not accepted in the run-control file"},
        {"short hex escape", head + "set postmaster \"a\\x2\"\n",
            "line 6: a quoted string with an escape other than \\\\ and \\xHH is not accepted in the run-control file"},
        {"control character in a string", head + "set postmaster \"a\tb\"\n",
            "line 6: a quoted string holding a control character is not accepted in the run-control file"},
        {"single quotes", head + "set postmaster 'pm'\n", "line 6: \"'pm'\" is not accepted in the run-control file"},
        {"daemon's separator", "set syslog;\n", "line 1: \";\" is not accepted in the run-control file"},
        {"map", head + poll + "\tuser u with pass \"p\" to * here = root\n",
            "line 7: \"=\" is not accepted in the run-control file"},
        {"carriage return", "set syslog\r\n", "line 1: \"\\x0d\" is not accepted in the run-control file"},
        {"line continuation", head + "set \\\nsyslog\n", "line 6: \"\\x5c\" is not accepted in the run-control file"},
        {"NUL", head + std::string("set syslog\0", 11),
            "line 6: \"syslog\\x00\" is not accepted in the run-control file"},
        {"shell in a word", head + "poll $(id) proto POP3\n" + user,
            "line 6: \"$(id)\" is not accepted in the run-control file"},
    };
    // No message may hold "s3cret", the password in the user line, so a refusal never shows a
    // quoted string's text.
    for (const auto &c : cases) {
        const std::string said = corvane::runControlRefusal(c.text);
        EXPECT_EQ(said, c.said) << c.what << ":\n" << c.text;
        EXPECT_EQ(said.find("s3cret"), std::string::npos) << c.what << ": a quoted string's text was shown";
    }
    // The unchanged pieces are accepted, and every option the generator
    // writes, at its place.
    EXPECT_EQ(corvane::runControlRefusal(head + entry + entry), "");
    // Lists every option the generator writes, each at its place. It includes a delivery program
    // (mda with procmail), LMTP, TLS files under /etc/ssl and /etc/fetchmail, an empty sslproto,
    // and antispam -1 on its own.
    const std::string options = head + "set no bouncemail\n" + "poll s proto IMAP service 993 timeout 60 uidl\n"
        + "\tuser u with pass \"p\" is joe here keep fetchall\n"
        + "\tlmtp smtphost \"/var/run/dovecot/lmtp\" \"lmtp.example.org/24\"\n"
        + "\tssl sslcertck sslfingerprint \"AB\" sslproto \"TLS1.2+\" sslcertpath \"/etc/ssl/certs\" "
          "sslcert \"/etc/fetchmail/c.pem\" sslkey \"/etc/ssl/private/k.pem\"\n"
        + "\tsmtpname \"joe@example.org\" smtpaddress example.org folder INBOX \"Sent Items\" no rewrite "
          "fetchlimit 50 limit 1000000 idle antispam 571 550\n\n"
        + "poll t proto POP3\n\tuser v with pass \"p\" is \"keep\" here\n\tmda \"/usr/bin/procmail -d %T\"\n"
        + "\tsslproto \"\" antispam -1\n\n";
    EXPECT_EQ(corvane::runControlRefusal(options), "");
    // An empty text is accepted too.
    EXPECT_EQ(corvane::runControlRefusal(""), "");
}

// Generated texts with a random snippet dropped in at a random place: the
// few the check still accepts are read by the real daemon, which must find
// no command to run and no file to write in them.
TEST(RunControlAllowlist, WhatTheCheckAcceptsRunsNoCommandInTheDaemon)
{
    // These snippets hold daemon options, separators, stray quotes, escapes, comments and line
    // continuations. Dropped into generated text at any position, they land between words, inside
    // quoted strings or across lines.
    const QByteArray snippets[] = {
        " mda \"id\"",
        "\nmda id\n",
        " preconnect \"id\" ",
        " \"x\"mda \"id\"",
        "#\nmda \"id\"\n",
        " # mda \"id\"",
        " MDA \"id\"",
        " is root here",
        " to root here",
        " smtphost a",
        " keep",
        " ssl",
        " no sslcertck",
        " localdomains a",
        "\"",
        " \"",
        "\\\n",
        ";",
        " , ",
        " = ",
        " \"a\\\nmda b\"",
        "\nset logfile \"/tmp/l\"\n",
        " bsmtp \"/tmp/b\"",
        " plugin \"id\"",
        "\tlmtp",
        " mda \"/usr/bin/procmail -d %T\"",
        " mda \"/usr/bin/procmail -d %T \"",
        " sslkey \"/etc/ssl/private/k.pem\"",
        " sslkey \"/root/k.pem\"",
        " sslcert \"/etc/passwd\"",
        " \\x22",
        " '",
        " 'a b' ",
        "\n\tuser x with pass \"y\" to * here\n",
    };
    // The seed 7 makes the picks of store, snippet and position the same on every run.
    RandomStores stores(7);
    int accepted = 0;
    for (int round = 0; round < 300; ++round) {
        QByteArray text = generated(stores.next());
        const QByteArray &snippet = snippets[stores.between(0, int(std::size(snippets)) - 1)];
        // The position runs from 0 to the text's size, so a snippet may also go at the very end.
        text.insert(stores.between(0, int(text.size())), snippet);
        // Only texts the check accepts go on to the daemon; refused ones are skipped.
        if (!refusal(text).empty())
            continue;
        ++accepted;
        QString diagnostics;
        const std::optional<DumpValue> dump = configDump(text, &diagnostics);
        if (!dump)
            continue; // the daemon refuses it too
        const DumpValue &d = *dump;
        const std::string shown = "\n--- text:\n" + text.toStdString();
        // The daemon may find no log file to write.
        EXPECT_EQ(d["logfile"].kind, DumpValue::Kind::None) << shown;
        for (const DumpValue &server : d["servers"].items) {
            for (const char *key : {"plugin", "plugout"})
                EXPECT_EQ(server[key].kind, DumpValue::Kind::None) << key << shown;
            for (const DumpValue &user : server["users"].items) {
                for (const char *key : {"bsmtp", "preconnect", "postconnect"})
                    EXPECT_EQ(user[key].kind, DumpValue::Kind::None) << key << shown;
                // Only an offered delivery program, only TLS files in
                // their places.
                if (user["mda"].kind != DumpValue::Kind::None) {
                    // A delivery program must equal, byte for byte, one of the commands in
                    // kDeliveryPrograms.
                    EXPECT_TRUE(std::any_of(corvane::kDeliveryPrograms.begin(), corvane::kDeliveryPrograms.end(),
                        [&](const corvane::DeliveryProgram &p) {
                            return user["mda"].bytes == QByteArray(p.command.data(), qsizetype(p.command.size()));
                        }))
                        << shown;
                }
                for (const auto &[key, kind] : {std::pair {"sslkey", corvane::TlsFile::Key},
                         std::pair {"sslcert", corvane::TlsFile::Certificate}}) {
                    if (user[key].kind != DumpValue::Kind::None) {
                        // Any TLS key or certificate path must pass tlsFileRefusal for its kind,
                        // which means an empty answer.
                        EXPECT_EQ(corvane::tlsFileRefusal(kind, user[key].bytes.toStdString()), "") << shown;
                    }
                }
            }
        }
    }
    // Snippets that land inside a quoted string, or are options the
    // generator writes, are accepted; the daemon has read some of them.
    EXPECT_GT(accepted, 0);
}
