// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

// Every account's health, read from the daemon's lines in the mail log.
//
// Feed it the mail log as it comes (feed() takes chunks that may end in mid
// line; feedLine() one whole line). It recognises the daemon's lines by their
// syslog prefix ("<time> <host> fetchmail[<pid>]: ", with the RFC 3339 time
// of Debian's rsyslog or the traditional "Mmm dd hh:mm:ss"), ignores every
// other line after a look at its first few dozen characters, and keeps for
// each account the time of its last poll, its outcome and the daemon's line
// that explains a failure.
//
// Lines name an account by the server and the user name the daemon prints;
// accounts with the same server and user share one status. Where a line
// names only a server (a refused connection, a name that does not resolve)
// or only an unknown host (the server's canonical name), the account is the
// next one in the daemon's polling order, which is the order of the list
// given to setAccounts(). With verbose logging off, a poll that finds no
// mail leaves no line; such an account counts as polled ("no mail") once an
// account after it in the polling order reports.
//
// The OAuth2 proxy's lines ("corvane-oauth-proxy[<pid>]: USER at SERVER:
// sign-in needed: TEXT", "...: signed in") set and clear Status::SignInNeeded
// of the OAuth2 account with that user and server; its errorLine is TEXT, the
// provider's words. While an account needs a sign-in, the daemon's failed
// logins at the proxy keep that status rather than "authentication failed".
//
// Whether the gateway is off is not known here: the caller shows "off" while
// it is stopped.
class AccountHealth : public QObject {
    Q_OBJECT
public:
    enum class Status {
        NotChecked,
        Ok,     // new messages were collected
        NoMail, // the mailbox answered with nothing new
        AuthFailed,
        CannotConnect,        // refused, timed out, no such host
        CertificateUntrusted, // the server's certificate was refused
        ServerError,          // the server or the delivery broke off
        NotDelivered,         // collected, but the SMTP/LMTP host or the MDA refused it
        SignInNeeded,         // the OAuth2 proxy could not refresh the account's access token
    };
    Q_ENUM(Status)

    struct Account {
        QString name;
        QString server;
        QString user;
        QString protocol; // as in the account record: AUTO, IMAP, POP3, APOP, ...
        // Signs in with OAuth2: the daemon polls it at the proxy on loopback
        // (its lines name 127.0.0.1 and the user), and the proxy's lines name
        // the user at the real server.
        bool oauth = false;
    };

    struct AccountStatus {
        Status status = Status::NotChecked;
        int newMessages = 0;    // with Status::Ok
        QDateTime lastCheck;    // invalid until the account was polled
        QString errorLine;      // the daemon's own line for a failure, without the syslog prefix
        QStringList sharedWith; // names of the other accounts with the same server and user
    };

    explicit AccountHealth(QObject *parent = nullptr);

    // The accounts of the settings store's `accounts` list (account records:
    // name, server, user, protocol as an index into kTagProtocolVals).
    static QList<Account> accountsFromRecords(const QVariantList &records);

    // The accounts in the daemon's polling order. Statuses already known for
    // a server and user are kept.
    void setAccounts(const QList<Account> &accounts);
    int accountCount() const { return int(accounts.size()); }

    // Transitions to failing found in lines stamped before this time are not
    // announced (the lines the log view shows at start-up are history).
    void setAnnounceFrom(const QDateTime &time) { announceFrom = time; }

    // Text-log lines: each with its syslog prefix, which says who wrote it
    // but cannot prove it (any local user can write such a line).
    void feed(QStringView chunk);
    void feedLine(QStringView line);
    // One message of the daemon whose sender is already known (a journal
    // record vouched for by its trusted fields): its time, the daemon's
    // process id, and the text without any prefix.
    void feedMessage(const QDateTime &time, qint64 pid, QStringView message);
    // One message of the OAuth2 proxy whose sender is already known, as
    // feedMessage for the daemon's.
    void feedProxyMessage(const QDateTime &time, QStringView message);
    // Forgets every status and the poll in progress; the accounts stay.
    void reset();
    // Whether what was fed shows a poll of every account.
    bool allChecked() const;

    AccountStatus status(int row) const;
    QString statusText(int row) const;
    static QString statusText(Status status, int newMessages = 0);
    static bool isFailing(Status status);
    // "just now", "2 min ago", "3 h ago", "4 days ago"; "" for an invalid time.
    static QString lastCheckText(const QDateTime &when, const QDateTime &now);

    // "4 accounts: 3 OK, 1 failing"; with gatewayRunning false, "4 accounts: off".
    QString summaryText(bool gatewayRunning = true) const;

signals:
    // Statuses changed; emitted at most once per feed() or feedLine() call.
    void changed();
    // An account went from working or unknown to failing: once per change.
    // accountNames holds every account with that server and user.
    void accountFailing(const QStringList &accountNames, AccountHealth::Status status, const QString &errorLine);

private:
    enum class Kind { None, Start, Summary, Cause, End };
    struct KeyState {
        Status status = Status::NotChecked;
        int newMessages = 0;
        QDateTime lastCheck;
        QString errorLine;
    };
    // What is known of the poll the daemon is in.
    struct Poll {
        qint64 pid = -1;
        int lastRow = -2; // -1: before the first account of a cycle; -2: unknown
        Kind lastKind = Kind::None;
        bool certificateRefused = false;
        QString certificateLine;
        Status cause = Status::NotChecked; // a failure named in this poll
        QString causeLine;
        QString note; // the last complaint of the poll that named no status
        // A poll can collect mail and then fail to hand it on: whether that
        // is news depends on the status before the poll, not on the "OK" it
        // showed for a moment.
        bool collected = false;
        Status statusBefore = Status::NotChecked;
    };

    void handleLine(QStringView line);
    void handleMessage(const QDateTime &stamp, qint64 pid, QStringView message);
    void handleProxyMessage(const QDateTime &stamp, QStringView message);
    template <typename Match>
    int pickRow(Kind kind, Match matches) const;
    int rowForUserAt(Kind kind, QStringView user, QStringView host, bool canonicalHost = false) const;
    int rowForServer(Kind kind, QStringView server, QStringView protocol) const;
    void enterRow(int row, Kind kind, const QDateTime &when);
    void failRow(int row, Status status, const QString &line, const QDateTime &when);
    bool deliveryFailed(QStringView message, const QString &line, const QDateTime &when);
    void setRow(int row, Status status, int newMessages, const QString &errorLine, const QDateTime &when);
    bool knownServer(QStringView host) const;
    QDateTime timeOf(QStringView stamp) const;

    QList<Account> accounts;
    QList<QString> rowKey;
    QHash<QString, KeyState> states;
    Poll poll;
    QString partialLine;
    QDateTime announceFrom;
    bool dirty = false;
};
