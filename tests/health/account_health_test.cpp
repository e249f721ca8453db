// SPDX-License-Identifier: GPL-3.0-or-later
// AccountHealth fed with what the real fetchmail 6.4 daemon wrote to the mail
// log while it polled the sandbox's mail servers (fixtures/fetchmail-mail.log,
// made by capture-lines.sh, which lists the accounts and what each meets).
#include "AccountHealth.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <functional>

using Status = AccountHealth::Status;

namespace {

// The accounts of capture-lines.sh, in the order the daemon polls them.
const QList<AccountHealth::Account> kAccounts = {
    {"Alice POP3", "mail.test", "alice", "POP3"},
    {"Bob IMAP", "mail.test", "bob", "IMAP"},
    {"Carol wrong password", "mail.test", "carol", "POP3"},
    {"Dave closed port", "mail.test", "dave", "IMAP"},
    {"Erin no such host", "nosuch.test", "erin", "IMAP"},
    {"Alice untrusted", "other.test", "alice", "POP3"},
    {"Bob untrusted TLS", "other.test", "bob", "POP3"},
    {"Carol alias", "alias.test", "carol", "POP3"},
    {"Alice SMTP down", "alias.test", "alice", "IMAP"},
    {"Carol port 25", "mail.test", "carol", "POP3"},
};
// Sizes every Expected table and the row loop in expectStatuses; it must match the number of
// entries in kAccounts.
constexpr int kRows = 10;

// One stretch of the fixture log, from one capture-lines mark up to the next.
struct Phase {
    QString title; // the capture-lines mark that starts it
    // Every log line after the mark, each ended with a newline, ready to feed as one block.
    QString text;
};

// The fixture cut at the script's marks: daemon start, wake, quit, for
// verbose off and then on.
QList<Phase> phases()
{
    // The path is joined at compile time from the CORVANE_SOURCE_DIR macro, so the test reads the
    // fixture from the source tree, not from the build folder.
    QFile file(QStringLiteral(CORVANE_SOURCE_DIR "/tests/health/fixtures/fetchmail-mail.log"));
    // An unreadable fixture gives no phases, and the test then stops at its check for six marks.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Phase> result;
    // SkipEmptyParts drops blank lines, including the empty piece after the final newline.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // The mark text is 16 characters long, so mid(mark + 16) leaves only the title that
        // follows it.
        const qsizetype mark = line.indexOf(QLatin1String(" capture-lines: "));
        // Lines before the first mark belong to no phase and are dropped.
        if (mark >= 0)
            result.append({line.mid(mark + 16), {}});
        else if (!result.isEmpty())
            result.last().text += line + QLatin1Char('\n');
    }
    // For this fixture the result is six phases: start, wake and quit, first with verbose off and
    // then with it on.
    return result;
}

// The same lines with the traditional syslog time stamp in place of RFC 3339.
QString traditionalStamps(const QString &text)
{
    // Matches an RFC 3339 stamp with a fraction and a +00:00 offset. MultilineOption makes ^ match
    // at every line start, and the year and fraction are left out of the captures.
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-(\\d\\d)-(\\d\\d)T(\\d\\d:\\d\\d:\\d\\d)\\.\\d+\\+00:00"),
        QRegularExpression::MultilineOption);
    // Indexed by the captured month minus one, so "12" picks "Dec".
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    QString out;
    // End of the previous match, so the text between stamps is copied unchanged.
    qsizetype last = 0;
    auto it = iso.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        // The day is padded to two places with a space, so "2026-12-02T08:00:01.5+00:00" becomes
        // "Dec  2 08:00:01".
        out += QStringLiteral("%1 %2 %3")
                   .arg(QLatin1String(months[m.captured(1).toInt() - 1]))
                   .arg(m.captured(2).toInt(), 2, 10, QLatin1Char(' '))
                   .arg(m.captured(3));
        last = m.capturedEnd();
    }
    // Adds whatever follows the last stamp, such as the rest of the final line.
    return out + text.mid(last);
}

struct Expected {
    Status status;
    // New messages the account's row should report.
    int newMessages;
    const char *errorLine; // the start of it; nullptr: none
};

// After the daemon's first poll, with verbose logging on or off alike.
const Expected kFirstPoll[kRows] = {
    {Status::Ok, 2, nullptr},
    {Status::Ok, 2, nullptr},
    // Carol's two mail.test accounts share a status: the later one's.
    {Status::ServerError, 0, "client/server protocol error while fetching from carol@mail.test"},
    {Status::CannotConnect, 0, "IMAP connection to mail.test failed: Connection refused"},
    {Status::CannotConnect, 0, "couldn't find canonical DNS name of nosuch.test"},
    {Status::CertificateUntrusted, 0, "Server certificate verification error: unable to get local issuer certificate"},
    {Status::CertificateUntrusted, 0, "Server certificate verification error: unable to get local issuer certificate"},
    {Status::AuthFailed, 0, "Authorization failure on carol@canon.test"},
    {Status::ServerError, 0,
        "SMTP transaction error while fetching from alice@alias.test and delivering to SMTP host 127.0.0.1/2525"},
    {Status::ServerError, 0, "client/server protocol error while fetching from carol@mail.test"},
};

// Taking the array by reference to kRows elements makes a table of any other length fail to
// compile.
void expectStatuses(const AccountHealth &health, const Expected (&expected)[kRows])
{
    for (int row = 0; row < kRows; ++row) {
        // Names the account in every failure reported for this row.
        SCOPED_TRACE(kAccounts[row].name.toStdString());
        const AccountHealth::AccountStatus s = health.status(row);
        // On a mismatch, shows the row's status text next to the enum value.
        EXPECT_EQ(s.status, expected[row].status) << health.statusText(row).toStdString();
        EXPECT_EQ(s.newMessages, expected[row].newMessages);
        // Only the start of the error line is compared, because the daemon's line can carry more,
        // such as a resolver message after the host name.
        if (expected[row].errorLine)
            EXPECT_TRUE(s.errorLine.startsWith(QLatin1String(expected[row].errorLine))) << s.errorLine.toStdString();
        else
            EXPECT_TRUE(s.errorLine.isEmpty()) << s.errorLine.toStdString();
        // Every row, failing or not, must have had its check time set by the first poll.
        EXPECT_TRUE(s.lastCheck.isValid());
    }
}

// One way of delivering the captured log to AccountHealth. Each instance becomes a test case.
struct Feeding {
    const char *name;
    int firstPhase; // 0: verbose off, 3: verbose on
    // Applied to a whole phase before feeding, for example to swap in syslog time stamps.
    std::function<QString(const QString &)> transform;
    qsizetype chunk; // 0: line by line
};

// Makes gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const Feeding &f, std::ostream *os)
{
    *os << f.name;
}

class CapturedDaemon : public ::testing::TestWithParam<Feeding> { };

// With chunk 0, each non-empty line goes to feedLine. Otherwise the text goes to feed in slices of
// chunk characters, so with 97 a line can be split across two calls and must give the same
// statuses.
void feed(AccountHealth &health, const QString &text, qsizetype chunk)
{
    if (chunk == 0) {
        for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            health.feedLine(line);
        return;
    }
    // The last slice can be shorter, and mid stops at the end of the text.
    for (qsizetype i = 0; i < text.size(); i += chunk)
        health.feed(QStringView(text).mid(i, chunk));
}

} // namespace

TEST_P(CapturedDaemon, StatusesAfterEachPoll)
{
    const Feeding &f = GetParam();
    const QList<Phase> all = phases();
    // Six marks are needed because firstPhase can be 3 and both firstPhase and firstPhase + 1 are
    // used.
    ASSERT_EQ(all.size(), 6) << "fixture marks";
    const Phase &start = all[f.firstPhase], &wake = all[f.firstPhase + 1];
    // Only a prefix is checked, so the mark title can go on to say which verbose setting it is.
    ASSERT_TRUE(start.title.startsWith(QLatin1String("daemon start"))) << start.title.toStdString();
    ASSERT_EQ(wake.title, QLatin1String("wake"));

    AccountHealth health;
    health.setAccounts(kAccounts);
    // Before any line is fed, each account counts as not yet checked.
    EXPECT_EQ(health.summaryText(), QLatin1String("10 accounts: 10 not checked yet"));
    // The spy is set up after setAccounts, so only failures that come from the fed log are
    // counted.
    QSignalSpy failing(&health, &AccountHealth::accountFailing);

    feed(health, f.transform(start.text), f.chunk);
    expectStatuses(health, kFirstPoll);
    // Rows 2 and 9 have the same server and user (carol at mail.test), so each names the other.
    EXPECT_EQ(health.status(2).sharedWith, QStringList {"Carol port 25"});
    EXPECT_EQ(health.status(9).sharedWith, QStringList {"Carol wrong password"});
    EXPECT_TRUE(health.status(0).sharedWith.isEmpty());
    // Rows 0 and 1 are OK, and the other eight are failing.
    EXPECT_EQ(health.summaryText(), QLatin1String("10 accounts: 2 OK, 8 failing"));
    // With false passed, the summary reports off however the rows stand.
    EXPECT_EQ(health.summaryText(false), QLatin1String("10 accounts: off"));
    // One announcement per server and user that went to failing; Carol's
    // shared pair failed twice in the poll but is announced once, with both names.
    ASSERT_EQ(failing.size(), 7);
    // The pair is announced with AuthFailed, the first failure in the poll. It is not announced
    // again when a later line turns its rows to ServerError.
    EXPECT_EQ(failing[0][0].toStringList(), (QStringList {"Carol wrong password", "Carol port 25"}));
    EXPECT_EQ(failing[0][1].value<Status>(), Status::AuthFailed);
    // The last two announcements are rows 7 and 8, in the order the daemon polls them.
    EXPECT_EQ(failing[5][0].toStringList(), QStringList {"Carol alias"});
    EXPECT_EQ(failing[6][0].toStringList(), QStringList {"Alice SMTP down"});
    // Kept so the next step can show that the second poll moved the time on.
    const QDateTime firstCheck = health.status(1).lastCheck;

    // The second poll: Alice's kept messages are old now; Bob's mailbox is
    // empty (with verbose logging off the daemon says nothing about it).
    feed(health, f.transform(wake.text), f.chunk);
    // The second poll changes only rows 0 and 1, so the rest of the expectations are copied from
    // the first poll.
    Expected second[kRows];
    std::copy(std::begin(kFirstPoll), std::end(kFirstPoll), second);
    second[0] = second[1] = {Status::NoMail, 0, nullptr};
    expectStatuses(health, second);
    // Strictly later: the row took the time of the second poll's line.
    EXPECT_GT(health.status(1).lastCheck, firstCheck);
    EXPECT_EQ(health.statusText(0), QLatin1String("no mail"));
    EXPECT_EQ(failing.size(), 7) << "still failing is not news";
}

// The four ways of feeding the log, named after Feeding::name. The traditional-stamp case also
// goes through feed(), in 4096-character slices.
INSTANTIATE_TEST_SUITE_P(Fetchmail64, CapturedDaemon,
    ::testing::Values(Feeding {"VerboseOff", 0, [](const QString &t) { return t; }, 0},
        Feeding {"VerboseOn", 3, [](const QString &t) { return t; }, 0},
        Feeding {"VerboseOnInOddChunks", 3, [](const QString &t) { return t; }, 97},
        Feeding {"VerboseOffTraditionalStamps", 0, traditionalStamps, 4096}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AccountHealth, LastCheckIsTheTimeOfTheDaemonsLine)
{
    AccountHealth health;
    health.setAccounts(kAccounts);
    // The start line counts for no account. The next line has the same stamp.
    health.feedLine(u"2026-12-12T22:07:06.271085+00:00 vm fetchmail[183]: starting fetchmail 6.4.37 daemon");
    health.feedLine(u"2026-12-12T22:07:06.271085+00:00 vm fetchmail[183]: 3 messages (1 seen) for alice at mail.test "
                    u"(1259 octets).");
    // The stamp's microseconds, .271085, are kept only to the millisecond, giving 271.
    EXPECT_EQ(health.status(0).lastCheck, QDateTime(QDate(2026, 12, 12), QTime(22, 7, 6, 271), Qt::UTC));
    // New messages are the total minus the seen ones: 3 messages with 1 seen gives 2.
    EXPECT_EQ(health.statusText(0), QLatin1String("OK, 2 messages"));
    // A traditional stamp has no year, so only the time and the day are checked.
    health.feedLine(u"Dec  2 08:00:01 vm fetchmail[183]: 1 message for bob at mail.test.");
    EXPECT_EQ(health.status(1).lastCheck.time(), QTime(8, 0, 1));
    EXPECT_EQ(health.status(1).lastCheck.date().day(), 2);
    EXPECT_EQ(health.statusText(1), QLatin1String("OK, 1 message"));
}

TEST(AccountHealth, AccountsFromStoredRecords)
{
    // The protocol is an index into a table: 1 gives IMAP, 3 gives POP3, and 9 lies outside the
    // table.
    const QList<AccountHealth::Account> accounts = AccountHealth::accountsFromRecords(
        {QVariantMap {{"name", "Work"}, {"server", "imap.example.org"}, {"user", "ann"}, {"protocol", 1}},
            QVariantMap {{"name", "Home"}, {"server", "pop.example.net"}, {"user", "ann"}, {"protocol", 3}},
            QVariantMap {{"name", "Odd"}, {"server", "x.example"}, {"user", "x"}, {"protocol", 9}}});
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_EQ(accounts[0].name, QLatin1String("Work"));
    EXPECT_EQ(accounts[0].server, QLatin1String("imap.example.org"));
    EXPECT_EQ(accounts[0].protocol, QLatin1String("IMAP"));
    EXPECT_EQ(accounts[1].protocol, QLatin1String("POP3"));
    EXPECT_EQ(accounts[2].protocol, QLatin1String("AUTO")) << "an index out of the table";
}

TEST(AccountHealth, LastCheckReadsAsTimeAgo)
{
    // Each case is set that many seconds before this fixed moment.
    const QDateTime now(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);
    const struct {
        qint64 secondsAgo;
        const char *text;
    } cases[] = {{-30, "just now"}, {0, "just now"}, {59, "just now"}, {60, "1 min ago"}, {150, "2 min ago"},
        {3599, "59 min ago"}, {3600, "1 h ago"}, {86399, "23 h ago"}, {86400, "1 day ago"}, {3 * 86400, "3 days ago"}};
    // The values meet at their boundaries: a time in the future, up to 59 s, reads as just now;
    // 150 s reads as 2 min, since time is rounded down; 86399 s reads as 23 h.
    for (const auto &c : cases)
        EXPECT_EQ(AccountHealth::lastCheckText(now.addSecs(-c.secondsAgo), now), QLatin1String(c.text)) << c.secondsAgo;
    // An invalid time gives empty text, not "just now".
    EXPECT_EQ(AccountHealth::lastCheckText(QDateTime(), now), QString());
}

// Lines of other programs, lines that quote the daemon, and lines for
// servers or users not in the list change nothing.
TEST(AccountHealth, OnlyTheDaemonsOwnLinesForKnownAccountsCount)
{
    AccountHealth health;
    health.setAccounts(kAccounts);
    QSignalSpy changed(&health, &AccountHealth::changed);
    // In order: another program quoting the daemon, a cron line, a line with no stamp or host, an
    // unknown user, an unknown server, a query status with no failure before it, and an empty
    // line.
    for (const char16_t *line : {
             u"2026-12-12T22:07:06.2+00:00 vm postfix/smtpd[12]: fetchmail[183]: Authorization failure on "
             u"alice@mail.test",
             u"2026-12-12T22:07:06.2+00:00 vm CRON[44]: (root) CMD (fetchmail[183]: 2 messages for bob at mail.test)",
             u"fetchmail: Authorization failure on alice@mail.test",
             u"2026-12-12T22:07:06.2+00:00 vm fetchmail[183]: Authorization failure on zoe@mail.test",
             u"2026-12-12T22:07:06.2+00:00 vm fetchmail[183]: 2 messages for alice at elsewhere.test.",
             u"2026-12-12T22:07:06.2+00:00 vm fetchmail[183]: Query status=3 (AUTHFAIL)",
             u"",
         })
        health.feedLine(line);
    for (int row = 0; row < health.accountCount(); ++row)
        EXPECT_EQ(health.status(row).status, Status::NotChecked) << row;
    // Not a single change signal: the ignored lines must not even refresh the view.
    EXPECT_EQ(changed.size(), 0);
}

// Working again, then failing again: announced each time it starts to
// fail; history before setAnnounceFrom() is not announced. User names that
// are mail addresses keep their '@'.
TEST(AccountHealth, AnnouncesEachNewFailureOnce)
{
    AccountHealth health;
    // Work's user name holds an '@', so its failure lines read user@domain@server.
    health.setAccounts(
        {{"Work", "imap.example.org", "ann@example.org", "IMAP"}, {"Home", "pop.example.net", "ann", "AUTO"}});
    // Announcements start at 12:00. Lines stamped earlier still set statuses but raise no signal.
    health.setAnnounceFrom(QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC));
    QSignalSpy failing(&health, &AccountHealth::accountFailing);
    // Stamps here have no fractional part, which the parser must accept as well.
    const auto line = [&](const char *time, const char *message) {
        health.feedLine(
            QStringLiteral("2026-12-12T%1+00:00 gw fetchmail[7]: %2").arg(QLatin1String(time), QLatin1String(message)));
    };
    line("11:00:00", "Authorization failure on ann@example.org@imap.example.org");
    line("11:00:00", "Query status=3 (AUTHFAIL)");
    EXPECT_EQ(health.statusText(0), QLatin1String("authentication failed"));
    // The failure at 11:00 is before the announcement start, so nothing is announced.
    EXPECT_EQ(failing.size(), 0) << "before the announcements start";

    line("12:05:00", "1 message for ann@example.org at imap.example.org.");
    // Home's first failure line sets its status. The TLS line and the query status that follow
    // leave it at certificate not trusted.
    line("12:05:01", "Server certificate verification error: certificate has expired");
    line("12:05:01", "pop.example.net: upgrade to TLS failed.");
    line("12:05:01", "Query status=2 (SOCKET)");
    EXPECT_EQ(health.statusText(0), QLatin1String("OK, 1 message"));
    EXPECT_EQ(health.statusText(1), QLatin1String("certificate not trusted"));
    EXPECT_EQ(
        health.status(1).errorLine, QLatin1String("Server certificate verification error: certificate has expired"));
    // One announcement for Home, and Work's good poll counts as working again.
    ASSERT_EQ(failing.size(), 1);
    EXPECT_EQ(failing[0][0].toStringList(), QStringList {"Home"});

    // Work goes from OK to failing again, so it is announced again.
    line("12:10:00", "Authorization failure on ann@example.org@imap.example.org");
    line("12:10:00", "Query status=3 (AUTHFAIL)");
    // Home moves from one failure to another and is not announced again.
    line(
        "12:10:01", "couldn't find canonical DNS name of pop.example.net (pop.example.net): Name or service not known");
    line("12:10:01", "Query status=11 (DNS)");
    EXPECT_EQ(health.statusText(1), QLatin1String("cannot connect"));
    ASSERT_EQ(failing.size(), 2) << "certificate to DNS is failing to failing";
    EXPECT_EQ(failing[1][0].toStringList(), QStringList {"Work"});
    // The signal's third argument is the daemon's first failure line.
    EXPECT_EQ(failing[1][2].toString(), QLatin1String("Authorization failure on ann@example.org@imap.example.org"));
    EXPECT_EQ(health.summaryText(), QLatin1String("2 accounts: 2 failing"));
}

// Mail collected and then refused, bounced or dropped for want of a
// recipient fails the account with the daemon's first line about it, is
// announced once, and the next poll that delivers clears it. A delivery
// line with no poll in progress names no account and changes nothing.
TEST(AccountHealth, UndeliveredMailFailsTheAccount)
{
    AccountHealth health;
    // Both users are ann on different servers, so the server alone tells the two accounts apart.
    health.setAccounts({{"Work", "imap.example.org", "ann", "IMAP"}, {"Home", "pop.example.net", "ann", "POP3"}});
    QSignalSpy failing(&health, &AccountHealth::accountFailing);
    const auto line = [&](const char *message) {
        health.feedLine(QStringLiteral("2026-12-12T12:00:00+00:00 gw fetchmail[7]: %1").arg(QLatin1String(message)));
    };
    // No poll is in progress, so a refusal belongs to no account.
    line("SMTP error: 550 5.1.1 <x@y>: Recipient address rejected: User unknown");
    EXPECT_EQ(health.status(0).status, Status::NotChecked);

    const struct {
        const char *refusal;
        const char *then;
    } cases[] = {
        {"SMTP error: 550 5.1.1 <ann@gw>: Recipient address rejected: User unknown",
            "mail from MAILER-DAEMON@gw bounced to sender@example.test"},
        {"SMTP error: 554 5.7.1 Message rejected", "SMTP listener refused delivery"},
        {"LMTP error: 554 5.7.1 Message rejected", " not flushed"},
        {"no address matches; no postmaster set.", " not flushed"},
        {"SMTP listener rejected local recipient addresses: ann@gw", "SMTP listener refused delivery"},
        {"mail from MAILER-DAEMON@gw bounced to sender@example.test", " not flushed"},
        {"MDA returned nonzero status 75", " not flushed"},
    };
    for (const auto &c : cases) {
        // Each case begins with Work cleared by the previous case's good poll, so one new
        // announcement is expected every time.
        failing.clear();
        line("2 messages for ann at imap.example.org (1259 octets).");
        line("reading message ann@imap.example.org:1 of 2 (629 octets) (log message incomplete)");
        // The refusal comes mid-message, and the lines after it must not replace it as the error
        // line.
        line(c.refusal);
        line(c.then);
        line("reading message ann@imap.example.org:2 of 2 (630 octets) not flushed");
        EXPECT_EQ(health.status(0).status, Status::NotDelivered) << c.refusal;
        // The error line is the refusal itself, not the bounce or "not flushed" line that follows.
        EXPECT_EQ(health.status(0).errorLine, QLatin1String(c.refusal));
        EXPECT_EQ(failing.size(), 1) << c.refusal;
        EXPECT_TRUE(health.summaryText().contains(QLatin1String("1 failing"))) << health.summaryText().toStdString();

        // The other account's poll starts; then this one delivers.
        line("No mail for ann at pop.example.net");
        // A delivered poll clears both the status and the error line.
        line("1 message for ann at imap.example.org.");
        EXPECT_EQ(health.statusText(0), QLatin1String("OK, 1 message")) << c.refusal;
        EXPECT_EQ(health.status(0).errorLine, QString());
    }
}
