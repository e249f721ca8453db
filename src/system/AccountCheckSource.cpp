// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountCheckSource.h"

#include "AccountHealth.h"
#include "AccountHealthJournal.h"

#include <QFile>

#include <algorithm>

namespace gateway {

AccountCheckSource::AccountCheckSource(QString log, qint64 bytes, Source from)
    : mailLog(std::move(log))
    , tailBytes(std::max<qint64>(4096, bytes))
    , source(from)
{ }

bool AccountCheckSource::readTextLog(AccountHealth &health) const
{
    QFile file(mailLog);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // The window grows fourfold and the health is refed from scratch each time. With 256 KiB and a
    // 5 MiB log, it reads 256 KiB, then 1 MiB, then 4 MiB, and then the whole file once `from`
    // reaches 0.
    for (qint64 tail = tailBytes;; tail *= 4) {
        const qint64 from = std::max<qint64>(0, size - tail);
        file.seek(from);
        QByteArray text = file.read(size - from);
        // Starting inside a line: that line is left out.
        if (from > 0)
            text.remove(0, text.indexOf('\n') + 1);
        health.reset();
        health.feed(QString::fromUtf8(text));
        if (from == 0 || health.allChecked())
            break;
    }
    // The rotated log (kept uncompressed for a day), then the current one.
    QFile rotated(mailLog + QStringLiteral(".1"));
    // Only when the whole current log still leaves an account without a poll. The two logs are fed
    // oldest first, with a newline so that their boundary lines do not run together.
    if (!health.allChecked() && rotated.open(QIODevice::ReadOnly)) {
        health.reset();
        health.feed(QString::fromUtf8(rotated.readAll()));
        health.feed(u"\n");
        file.seek(0);
        health.feed(QString::fromUtf8(file.readAll()));
    }
    return true;
}

QList<std::optional<AccountCheck>> AccountCheckSource::lastChecks(const QVariantList &accounts) const
{
    QList<std::optional<AccountCheck>> checks(accounts.size());
    AccountHealth health;
    health.setAccounts(AccountHealth::accountsFromRecords(accounts));
    // When the journal is used, the text log is not read. If the text log cannot be opened, every
    // entry stays empty.
    if (source == Source::JournalWherePresent && HealthJournal::available()) {
        HealthJournal journal(&health);
        journal.catchUp();
    } else if (!readTextLog(health)) {
        return checks;
    }
    for (int row = 0; row < health.accountCount() && row < checks.size(); ++row) {
        const AccountHealth::AccountStatus state = health.status(row);
        AccountCheck check;
        if (state.lastCheck.isValid())
            check.lastCheck = state.lastCheck.toOffsetFromUtc(state.lastCheck.offsetFromUtc()).toString(Qt::ISODate);
        check.outcome = health.statusText(row);
        check.failing = AccountHealth::isFailing(state.status);
        if (check.failing)
            check.detail = state.errorLine;
        checks[row] = check;
    }
    return checks;
}

} // namespace gateway
