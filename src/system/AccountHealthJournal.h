// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QObject>

class AccountHealth;
class QSocketNotifier;
struct sd_journal;

// The daemon's own lines from the systemd journal, fed to an AccountHealth.
//
// A line of the text mail log names its sender, but any local user can write
// one (`logger -p mail.err -t fetchmail ...`). The journal keeps beside each
// message fields that its sender cannot choose: the sender's user id (_UID,
// from the kernel's credentials on the syslog socket), its process id and
// the program it runs (_EXE). Only records of root's daemon count: _UID 0,
// the syslog tag "fetchmail", and the program /usr/bin/fetchmail (when the
// journal could still read it; a root process is trusted either way).
//
// Window-free: the health it feeds may be shown by the window or printed by
// the command line.
class HealthJournal : public QObject {
    Q_OBJECT
public:
    // The fields of one record that decide whether it counts.
    struct Record {
        QByteArrayView uid;        // _UID
        QByteArrayView identifier; // SYSLOG_IDENTIFIER
        QByteArrayView exe;        // _EXE; empty when the journal could not read it
    };
    static bool fromDaemon(const Record &record);
    // Root's OAuth2 proxy (its "sign-in needed" and "signed in" lines).
    static bool fromProxy(const Record &record);

    explicit HealthJournal(AccountHealth *health, QObject *parent = nullptr);
    ~HealthJournal() override;

    // Whether journald runs on this machine and this user can read the
    // system journal (root, or a member of adm or systemd-journal).
    static bool available();

    // Opens the system journal; false when it cannot be read.
    bool open();
    // Feeds the health, afresh, the daemon's records from as far back as it
    // takes for every account to show a poll (or from the journal's
    // beginning), up to the newest.
    void catchUp();
    // From now on feeds every new record as it arrives.
    void follow();

private:
    void feedNewRecords();
    void feedCurrent();

    AccountHealth *health;
    sd_journal *journal = nullptr;
    QSocketNotifier *notifier = nullptr;
    bool caughtUp = false;
};
