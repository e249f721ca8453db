// SPDX-License-Identifier: GPL-3.0-or-later
// Account health over any mail-log text: any local user can write lines with
// the daemon's syslog prefix. The first byte chooses how the text arrives:
// as text-log chunks cut at arbitrary places, or as journal messages of the
// daemon (one a line, the time and process id already known).
#include "AccountHealth.h"

#include <cstdint>
#include <cstdlib>

namespace {

const QList<AccountHealth::Account> kAccounts = {
    {QStringLiteral("Alice POP3"), QStringLiteral("mail.test"), QStringLiteral("alice"), QStringLiteral("POP3")},
    {QStringLiteral("Bob IMAP"), QStringLiteral("mail.test"), QStringLiteral("bob"), QStringLiteral("IMAP")},
    {QStringLiteral("Carol"), QStringLiteral("mail.test"), QStringLiteral("carol"), QStringLiteral("POP3")},
    {QStringLiteral("Erin"), QStringLiteral("nosuch.test"), QStringLiteral("erin"), QStringLiteral("IMAP")},
    {QStringLiteral("Alice other"), QStringLiteral("other.test"), QStringLiteral("alice"), QStringLiteral("AUTO")},
    {QStringLiteral("Carol again"), QStringLiteral("mail.test"), QStringLiteral("carol"), QStringLiteral("APOP")},
    {QStringLiteral("Empty"), QString(), QString(), QStringLiteral("POP2")},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    AccountHealth health;
    health.setAccounts(kAccounts);
    health.setAnnounceFrom(QDateTime::fromSecsSinceEpoch(0));
    if (mode & 1) {
        const QDateTime base = QDateTime::fromSecsSinceEpoch(1'800'000'000);
        qint64 n = 0;
        for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
            health.feedMessage(base.addSecs(n), 100 + (n & 1), line);
            ++n;
        }
    } else {
        // Chunks of 1 to 64 characters, the size taken from the mode byte.
        const qsizetype chunk = (mode >> 2) + 1;
        for (qsizetype at = 0; at < text.size(); at += chunk)
            health.feed(QStringView(text).mid(at, chunk));
    }
    for (int row = 0; row < health.accountCount(); ++row) {
        const AccountHealth::AccountStatus s = health.status(row);
        if (s.newMessages < 0 || (s.status != AccountHealth::Status::Ok && s.newMessages != 0))
            abort();
        (void)health.statusText(row);
    }
    (void)health.summaryText();
    (void)health.allChecked();
    // A new list of accounts keeps what is known and goes on reading.
    health.setAccounts(kAccounts.mid(2));
    health.feedLine(QStringView(text).left(200));
    return 0;
}
