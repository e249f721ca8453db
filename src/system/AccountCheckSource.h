// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ContractPaths.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

class AccountHealth;

namespace gateway {

// The last check of an account and its outcome, from whatever keeps them.
struct AccountCheck {
    QString lastCheck; // ISO 8601; empty when the account was not polled yet
    QString outcome;   // as the window's Status column words it
    QString detail;    // the daemon's own line about a failure
    bool failing = false;
};
// Where the status finds the accounts' last checks, read as the window reads
// them: the daemon's own records in the systemd journal where it runs and
// can be read, else its lines in the text mail log. Either is read back from
// its end (first the last `tailBytes` of the log, then four times as much,
// and so on, then the rotated log) until every account shows a poll or
// nothing is left. It is given the whole list, in the daemon's polling
// order, and answers one entry per account, or none for each when neither
// can be read.
class AccountCheckSource {
public:
    enum class Source { JournalWherePresent, TextLog };
    explicit AccountCheckSource(QString mailLog = QString::fromLatin1(corvane::kMailLogPath),
        qint64 tailBytes = 256 * 1024, Source source = Source::JournalWherePresent);
    virtual ~AccountCheckSource() = default;
    virtual QList<std::optional<AccountCheck>> lastChecks(const QVariantList &accounts) const;

private:
    bool readTextLog(AccountHealth &health) const;

    QString mailLog;
    qint64 tailBytes;
    Source source;
};

} // namespace gateway
