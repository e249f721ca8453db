// SPDX-License-Identifier: GPL-3.0-or-later
// Every account's state: the account list in polling order, the log fed in
// chunks, which account a line is about, each status and its change to
// failing, and the texts shown for them. The daemon's lines themselves are
// recognised in AccountHealthLines.cpp.
#include "AccountHealth.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include "OAuthProxyConfig.h"

#include <QCoreApplication>

namespace {

constexpr qsizetype kLongestLine = 64 * 1024;

QString key(const QString &server, const QString &user)
{
    return server.toLower() + QLatin1Char('\n') + user;
}

// The server the daemon's lines name for an account.
QStringView polledServer(const AccountHealth::Account &account)
{
    static const QString proxy = QString::fromLatin1(corvane::kOAuthProxyAddress);
    return account.oauth ? QStringView(proxy) : QStringView(account.server);
}

} // namespace

AccountHealth::AccountHealth(QObject *parent)
    : QObject(parent)
{ }

QList<AccountHealth::Account> AccountHealth::accountsFromRecords(const QVariantList &records)
{
    QList<Account> list;
    for (const QVariant &item : records) {
        const QVariantMap record = item.toMap();
        const qint64 protocol = record.value(accountkey::kProtocol).toLongLong();
        list.append({record.value(accountkey::kName).toString(), record.value(accountkey::kServer).toString(),
            record.value(accountkey::kUser).toString(),
            QString::fromLatin1(protocol >= 0 && protocol < qint64(kTagProtocolVals.size())
                    ? kTagProtocolVals[size_t(protocol)]
                    : kTagProtocolVals[0]),
            !record.value(accountkey::kOAuth).toString().isEmpty()});
    }
    return list;
}

void AccountHealth::setAccounts(const QList<Account> &list)
{
    accounts = list;
    rowKey.clear();
    rowKey.reserve(accounts.size());
    for (const Account &account : accounts)
        rowKey.append(key(account.server, account.user));
    // The poll position refers to rows of the old list.
    poll.lastRow = -2;
    poll.lastKind = Kind::None;
    emit changed();
}

void AccountHealth::feed(QStringView chunk)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = chunk.indexOf(QLatin1Char('\n'), start);
        if (newline < 0)
            break;
        if (partialLine.isEmpty()) {
            handleLine(chunk.mid(start, newline - start));
        } else {
            partialLine += chunk.mid(start, newline - start);
            const QString line = std::move(partialLine);
            partialLine.clear();
            handleLine(line);
        }
        start = newline + 1;
    }
    if (start < chunk.size() && partialLine.size() < kLongestLine)
        partialLine += chunk.mid(start, kLongestLine - partialLine.size());
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

void AccountHealth::feedLine(QStringView line)
{
    handleLine(line);
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

void AccountHealth::feedMessage(const QDateTime &time, qint64 pid, QStringView message)
{
    handleMessage(time, pid, message);
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

void AccountHealth::feedProxyMessage(const QDateTime &time, QStringView message)
{
    handleProxyMessage(time, message);
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

void AccountHealth::reset()
{
    states.clear();
    poll = Poll {};
    partialLine.clear();
    dirty = false;
    emit changed();
}

bool AccountHealth::allChecked() const
{
    for (const QString &k : rowKey) {
        const auto it = states.constFind(k);
        if (it == states.cend() || !it->lastCheck.isValid())
            return false;
    }
    return true;
}

// The row a line is about, among the rows that `matches`: the row of the
// poll in progress if it matches and the line continues that poll, else the
// next matching row after it in polling order.
template <typename Match>
int AccountHealth::pickRow(Kind kind, Match matches) const
{
    const int n = int(accounts.size());
    if (n == 0)
        return -1;
    const int last = poll.lastRow;
    const bool continues = last >= 0 && last < n && poll.lastKind != Kind::End && poll.lastKind != Kind::None
        && kind != Kind::Start && !(kind == Kind::Summary && poll.lastKind == Kind::Summary);
    if (continues && matches(last))
        return last;
    const int from = last >= 0 && last < n ? last + 1 : 0;
    for (int i = 0; i < n; ++i) {
        const int row = (from + i) % n;
        if (matches(row))
            return row;
    }
    return -1;
}

int AccountHealth::rowForUserAt(Kind kind, QStringView user, QStringView host, bool canonicalHost) const
{
    const int row = pickRow(kind, [&](int r) {
        return accounts[r].user == user && polledServer(accounts[r]).compare(host, Qt::CaseInsensitive) == 0;
    });
    if (row >= 0 || !canonicalHost || knownServer(host))
        return row;
    // These lines name the server by its canonical name, which may be
    // another name than the one polled.
    return pickRow(kind, [&](int r) { return accounts[r].user == user; });
}

int AccountHealth::rowForServer(Kind kind, QStringView server, QStringView protocol) const
{
    return pickRow(kind, [&](int r) {
        const Account &a = accounts[r];
        if (polledServer(a).compare(server, Qt::CaseInsensitive) != 0)
            return false;
        return protocol.isEmpty() || a.protocol.isEmpty()
            || a.protocol.compare(QLatin1StringView("AUTO"), Qt::CaseInsensitive) == 0
            || protocol.compare(QLatin1StringView("auto"), Qt::CaseInsensitive) == 0
            || a.protocol.compare(protocol, Qt::CaseInsensitive) == 0;
    });
}

bool AccountHealth::knownServer(QStringView host) const
{
    for (const Account &a : accounts) {
        if (polledServer(a).compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The daemon moves on to `row`. When that starts a new poll, the accounts it
// passed over since the last one it reported were polled without a word:
// with verbose logging off that is a poll that found no new mail.
void AccountHealth::enterRow(int row, Kind kind, const QDateTime &when)
{
    if (row < 0)
        return;
    const int n = int(accounts.size());
    const int last = poll.lastRow;
    const bool continues = row == last && poll.lastKind != Kind::End && poll.lastKind != Kind::None
        && kind != Kind::Start && !(kind == Kind::Summary && poll.lastKind == Kind::Summary);
    if (!continues) {
        if (last >= -1 && last < n) {
            for (int r = (last + 1) % n; r != row; r = (r + 1) % n) {
                if (r == last && last >= 0)
                    break;
                setRow(r, Status::NoMail, 0, QString(), when);
            }
        }
        poll.cause = Status::NotChecked;
        poll.causeLine.clear();
        poll.note.clear();
        poll.collected = false;
        poll.statusBefore = states.value(rowKey[row]).status;
        if (kind == Kind::Start) {
            poll.certificateRefused = false;
            poll.certificateLine.clear();
        }
    }
    poll.lastRow = row;
    poll.lastKind = kind;
}

void AccountHealth::failRow(int row, Status status, const QString &line, const QDateTime &when)
{
    if (row < 0)
        return;
    enterRow(row, Kind::Cause, when);
    poll.cause = status;
    poll.causeLine = line;
    setRow(row, status, 0, line, when);
}

void AccountHealth::setRow(int row, Status status, int newMessages, const QString &errorLine, const QDateTime &when)
{
    KeyState &state = states[rowKey[row]];
    // A login the proxy refused because the account needs a sign-in: the
    // reason is known, and is kept.
    const bool keepSignIn =
        state.status == Status::SignInNeeded && (status == Status::AuthFailed || status == Status::ServerError);
    const QString &line = keepSignIn ? state.errorLine : errorLine;
    if (keepSignIn)
        status = Status::SignInNeeded;
    const Status before = poll.collected && row == poll.lastRow ? poll.statusBefore : state.status;
    if (state.status == status && state.newMessages == newMessages && state.errorLine == line
        && state.lastCheck == when)
        return;
    state.status = status;
    state.newMessages = newMessages;
    state.errorLine = isFailing(status) ? QString(line) : QString();
    state.lastCheck = when;
    dirty = true;
    // A sign-in is the administrator's to do, so it is announced even where
    // the account was already failing for another reason (the proxy gone,
    // say): the earlier failure's notification did not ask for it.
    const bool newFailure =
        isFailing(status) && (!isFailing(before) || (status == Status::SignInNeeded && before != status));
    if (newFailure && (!announceFrom.isValid() || when >= announceFrom)) {
        QStringList names;
        for (int r = 0; r < accounts.size(); ++r) {
            if (rowKey[r] == rowKey[row])
                names.append(accounts[r].name);
        }
        emit accountFailing(names, status, state.errorLine);
    }
}

AccountHealth::AccountStatus AccountHealth::status(int row) const
{
    AccountStatus result;
    if (row < 0 || row >= accounts.size())
        return result;
    const auto it = states.constFind(rowKey[row]);
    if (it != states.cend()) {
        result.status = it->status;
        result.newMessages = it->newMessages;
        result.lastCheck = it->lastCheck;
        result.errorLine = it->errorLine;
    }
    for (int r = 0; r < accounts.size(); ++r) {
        if (r != row && rowKey[r] == rowKey[row])
            result.sharedWith.append(accounts[r].name);
    }
    return result;
}

namespace {

// The texts the window shows, through Qt's translation system (the window
// installs a translator for the system's language; the command line none,
// so it prints them as they stand).
QString healthText(const char *text)
{
    return QCoreApplication::translate("AccountHealth", text);
}

} // namespace

bool AccountHealth::isFailing(Status status)
{
    return status == Status::AuthFailed || status == Status::CannotConnect || status == Status::CertificateUntrusted
        || status == Status::ServerError || status == Status::NotDelivered || status == Status::SignInNeeded;
}

QString AccountHealth::statusText(Status status, int newMessages)
{
    switch (status) {
    case Status::NotChecked:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "not checked yet"));
    case Status::Ok:
        return newMessages == 1 ? healthText(QT_TRANSLATE_NOOP("AccountHealth", "OK, 1 message"))
                                : healthText(QT_TRANSLATE_NOOP("AccountHealth", "OK, %1 messages")).arg(newMessages);
    case Status::NoMail:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "no mail"));
    case Status::AuthFailed:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "authentication failed"));
    case Status::CannotConnect:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "cannot connect"));
    case Status::CertificateUntrusted:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "certificate not trusted"));
    case Status::ServerError:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "server error"));
    case Status::NotDelivered:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "not delivered"));
    case Status::SignInNeeded:
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "sign-in needed"));
    }
    return QString();
}

QString AccountHealth::lastCheckText(const QDateTime &when, const QDateTime &now)
{
    if (!when.isValid())
        return QString();
    const qint64 seconds = std::max<qint64>(0, when.secsTo(now));
    if (seconds < 60)
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "just now"));
    if (seconds < 3600)
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 min ago")).arg(seconds / 60);
    if (seconds < 86400)
        return healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 h ago")).arg(seconds / 3600);
    const qint64 days = seconds / 86400;
    return days == 1 ? healthText(QT_TRANSLATE_NOOP("AccountHealth", "1 day ago"))
                     : healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 days ago")).arg(days);
}

QString AccountHealth::statusText(int row) const
{
    const AccountStatus s = status(row);
    return statusText(s.status, s.newMessages);
}

QString AccountHealth::summaryText(bool gatewayRunning) const
{
    const int n = int(accounts.size());
    const QString head = n == 1 ? healthText(QT_TRANSLATE_NOOP("AccountHealth", "1 account"))
                                : healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 accounts")).arg(n);
    if (n == 0)
        return head;
    if (!gatewayRunning)
        return head + healthText(QT_TRANSLATE_NOOP("AccountHealth", ": off"));
    int ok = 0, failing = 0, unchecked = 0;
    for (int r = 0; r < n; ++r) {
        const Status s = status(r).status;
        if (isFailing(s))
            ++failing;
        else if (s == Status::NotChecked)
            ++unchecked;
        else
            ++ok;
    }
    QStringList parts;
    if (ok > 0)
        parts << healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 OK")).arg(ok);
    if (failing > 0)
        parts << healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 failing")).arg(failing);
    if (unchecked > 0)
        parts << healthText(QT_TRANSLATE_NOOP("AccountHealth", "%1 not checked yet")).arg(unchecked);
    return head + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}
