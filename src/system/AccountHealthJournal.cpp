// SPDX-License-Identifier: GPL-3.0-or-later
// The daemon's records from the systemd journal: which records count, the
// catch-up from the end backwards, and following new records.
#include "AccountHealthJournal.h"

#include "AccountHealth.h"
#include "ContractPaths.h"
#include "OAuthProxyConfig.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <systemd/sd-journal.h>
#include <unistd.h>

namespace {

constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr int kFirstCatchUp = 256; // records; grows fourfold while an account shows no poll

// The value of `field` in the current record ("" when it has none); a copy,
// as the journal may reuse its buffer at the next call.
QByteArray fieldOf(sd_journal *journal, const char *field)
{
    const void *data = nullptr;
    size_t length = 0;
    if (sd_journal_get_data(journal, field, &data, &length) < 0)
        return {};
    const QByteArrayView all(static_cast<const char *>(data), qsizetype(length));
    const qsizetype eq = all.indexOf('=');
    return eq < 0 ? QByteArray() : all.sliced(eq + 1).toByteArray();
}

} // namespace

bool HealthJournal::fromDaemon(const Record &record)
{
    return record.uid == "0" && record.identifier == QByteArrayView(corvane::kDaemonName)
        && (record.exe.isEmpty() || record.exe == QByteArrayView(corvane::kDaemonPath));
}

bool HealthJournal::fromProxy(const Record &record)
{
    return record.uid == "0" && record.identifier == QByteArrayView(corvane::kOAuthProxySyslogIdent)
        && (record.exe.isEmpty() || record.exe == QByteArrayView(corvane::kOAuthProxyPath));
}

HealthJournal::HealthJournal(AccountHealth *h, QObject *parent)
    : QObject(parent)
    , health(h)
{ }

HealthJournal::~HealthJournal()
{
    delete notifier;
    if (journal)
        sd_journal_close(journal);
}

bool HealthJournal::available()
{
    if (access(kJournalSocket, F_OK) != 0)
        return false;
    HealthJournal probe(nullptr);
    return probe.open();
}

bool HealthJournal::open()
{
    if (journal)
        return true;
    if (sd_journal_open(&journal, SD_JOURNAL_SYSTEM | SD_JOURNAL_LOCAL_ONLY) < 0) {
        journal = nullptr;
        return false;
    }
    // Files the user may not read are left out silently: no file means no
    // permission (or no journal kept at all).
    if (sd_journal_has_runtime_files(journal) <= 0 && sd_journal_has_persistent_files(journal) <= 0) {
        sd_journal_close(journal);
        journal = nullptr;
        return false;
    }
    // Matches on different fields must all hold, on one field any of them
    // (the daemon or the OAuth2 proxy); the rest is checked per record.
    const QByteArray uid("_UID=0");
    const QByteArray tag = QByteArray("SYSLOG_IDENTIFIER=") + corvane::kDaemonName;
    const QByteArray proxyTag = QByteArray("SYSLOG_IDENTIFIER=") + corvane::kOAuthProxySyslogIdent;
    sd_journal_add_match(journal, uid.constData(), size_t(uid.size()));
    sd_journal_add_match(journal, tag.constData(), size_t(tag.size()));
    sd_journal_add_match(journal, proxyTag.constData(), size_t(proxyTag.size()));
    return true;
}

void HealthJournal::feedCurrent()
{
    const QByteArray uid = fieldOf(journal, "_UID");
    const QByteArray identifier = fieldOf(journal, "SYSLOG_IDENTIFIER");
    const QByteArray exe = fieldOf(journal, "_EXE");
    const bool daemon = fromDaemon({uid, identifier, exe});
    if (!daemon && !fromProxy({uid, identifier, exe}))
        return;
    uint64_t usec = 0;
    if (sd_journal_get_realtime_usec(journal, &usec) < 0)
        return;
    const QByteArray pid = fieldOf(journal, "_PID");
    // A message of several lines is one line, as in the text log.
    const QString message = QString::fromUtf8(fieldOf(journal, "MESSAGE")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(usec / 1000));
    if (daemon)
        health->feedMessage(time, pid.toLongLong(), message);
    else
        health->feedProxyMessage(time, message);
}

void HealthJournal::catchUp()
{
    if (!open())
        return;
    caughtUp = true;
    for (int count = kFirstCatchUp;; count *= 4) {
        health->reset();
        sd_journal_seek_tail(journal);
        const int skipped = sd_journal_previous_skip(journal, uint64_t(count));
        if (skipped > 0) {
            feedCurrent();
            while (sd_journal_next(journal) > 0)
                feedCurrent();
        }
        if (skipped < count || health->allChecked() || count > (1 << 26))
            break;
    }
}

void HealthJournal::follow()
{
    if (!open() || notifier)
        return;
    const int fd = sd_journal_get_fd(journal);
    if (fd < 0)
        return;
    if (!caughtUp) {
        // Only what comes from now on.
        sd_journal_seek_tail(journal);
        sd_journal_previous(journal);
        caughtUp = true;
    }
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        if (sd_journal_process(journal) != SD_JOURNAL_NOP)
            feedNewRecords();
    });
    // Records that came between the catch-up and now.
    feedNewRecords();
}

void HealthJournal::feedNewRecords()
{
    while (sd_journal_next(journal) > 0)
        feedCurrent();
}
