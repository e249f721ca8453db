/*
 * Turns the fetchmail daemon's syslog lines into a per-account health status: failing to
 * authenticate, to connect, to trust a certificate, or the number of new messages. feed splits
 * text into lines, handleLine checks the stamp, host and "fetchmail[pid]: " tag, and handleMessage
 * sorts each message into a poll boundary, a summary or a failure. pickRow and its two wrappers
 * find which account a line is about, guessing from the daemon's polling order. enterRow, failRow
 * and setRow then update the shared poll state and the status map. Statuses are keyed by server
 * and user rather than row, so accounts that poll the same mailbox share one. setAccounts must
 * come before feeding, since lines only reach rows that exist.
 */
#include "AccountHealth.h"
#include "SettingsStore.h"

#include <QDate>
#include <QTime>

namespace {

// Cap, in UTF-16 units, on the unfinished line that feed carries from one chunk to the next.
constexpr qsizetype kLongestLine = 64 * 1024;

// ASCII digits only, so that leadingNumber's subtraction of '0' always gives 0 to 9.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// "alice@mail.test", "john@example.org@mail.example.org", "carol@canon.test."
// ending the text or followed by a blank: the user is everything before the
// last '@' of the first word.
bool splitUserAt(QStringView text, QStringView &user, QStringView &host)
{
    qsizetype end = text.indexOf(QLatin1Char(' '));
    QStringView word = end < 0 ? text : text.left(end);
    while (word.endsWith(QLatin1Char('.')) || word.endsWith(QLatin1Char(':')))
        word.chop(1);
    const qsizetype at = word.lastIndexOf(QLatin1Char('@'));
    // Rejects an empty user ('@' first) and an empty host ('@' last, or left so by the chopping
    // above).
    if (at <= 0 || at + 1 >= word.size())
        return false;
    user = word.left(at);
    host = word.mid(at + 1);
    return true;
}

// The first word of text, without a full stop that ends the sentence.
QStringView hostWord(QStringView text)
{
    qsizetype end = 0;
    // A ':' also ends the word, so "mail.test:2143" gives "mail.test".
    while (end < text.size() && text[end] != QLatin1Char(' ') && text[end] != QLatin1Char(':'))
        ++end;
    QStringView word = text.left(end);
    while (word.endsWith(QLatin1Char('.')))
        word.chop(1);
    return word;
}

// Reads at most 9 digits from pos and leaves pos just after them, so the caller can check what
// follows. Nine digits always fit in an int. It returns -1 when there is no digit, with pos
// unchanged. Example: "1259 octets" from 0 gives 1259 with pos 4.
int leadingNumber(QStringView text, qsizetype &pos)
{
    int value = 0;
    const qsizetype begin = pos;
    while (pos < text.size() && isDigit(text[pos]) && pos - begin < 9)
        value = value * 10 + (text[pos++].unicode() - '0');
    return pos > begin ? value : -1;
}

// The server is compared without case and the user exactly. The '\n' keeps the pair from running
// together. Accounts with the same key share one entry in states.
QString key(const QString &server, const QString &user)
{
    return server.toLower() + QLatin1Char('\n') + user;
}

} // namespace

AccountHealth::AccountHealth(QObject *parent) : QObject(parent) {}

// An empty or missing protocol key reads as 0. An index outside kTagProtocolVals falls back to its
// first entry.
QList<AccountHealth::Account> AccountHealth::accountsFromRecords(const QVariantList &records)
{
    QList<Account> list;
    for (const QVariant &item : records) {
        const QVariantMap record = item.toMap();
        const qint64 protocol = record.value(QStringLiteral("protocol")).toLongLong();
        list.append({record.value(QStringLiteral("name")).toString(), record.value(QStringLiteral("server")).toString(),
                     record.value(QStringLiteral("user")).toString(),
                     QString::fromLatin1(protocol >= 0 && protocol < qint64(kTagProtocolVals.size())
                                             ? kTagProtocolVals[size_t(protocol)]
                                             : kTagProtocolVals[0])});
    }
    return list;
}

// Only rowKey is rebuilt. The states map is keyed by server and user, so an account keeps its
// status across reordering or renaming.
void AccountHealth::setAccounts(const QList<Account> &list)
{
    accounts = list;
    rowKey.clear();
    rowKey.reserve(accounts.size());
    for (const Account &account : accounts)
        rowKey.append(key(account.server, account.user));
    // The poll position refers to rows of the old list.
    poll.lastRow = -2;
    // lastRow -2, unlike the -1 set at "starting fetchmail", makes enterRow skip marking
    // passed-over rows as NoMail, since no position in the new list is known.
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
        // With nothing carried over, the line is handled as a view into chunk, without a copy.
        if (partialLine.isEmpty()) {
            handleLine(chunk.mid(start, newline - start));
        } else {
            partialLine += chunk.mid(start, newline - start);
            // The carried text is moved out and cleared before handleLine runs, so partialLine is
            // empty for the next line.
            const QString line = std::move(partialLine);
            partialLine.clear();
            handleLine(line);
        }
        start = newline + 1;
    }
    // Only kLongestLine units of an unfinished line are kept. Example: with 65000 already held and
    // 1000 more, 536 are added and the rest dropped; the next newline still ends the line.
    if (start < chunk.size() && partialLine.size() < kLongestLine)
        partialLine += chunk.mid(start, kLongestLine - partialLine.size());
    // At most one changed signal per chunk, however many rows the chunk's lines altered.
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

// For a line known to be complete. It bypasses partialLine, so it should not be mixed with a
// half-fed chunk.
void AccountHealth::feedLine(QStringView line)
{
    handleLine(line);
    if (dirty) {
        dirty = false;
        emit changed();
    }
}

void AccountHealth::handleLine(QStringView line)
{
    // Drops the carriage return of a CRLF log line.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The time stamp: RFC 3339 ("2026-12-12T22:03:34.123456+00:00") or the
    // traditional "Dec 12 22:03:34", then the host name, then the tag.
    qsizetype pos;
    if (line.isEmpty())
        return;
    // An RFC 3339 stamp starts with a digit and runs to the first blank, within 40 characters.
    if (isDigit(line[0])) {
        pos = line.indexOf(QLatin1Char(' '));
        if (pos < 0 || pos > 40)
            return;
    } else {
        // The traditional stamp has a fixed width of 15 with blanks at 3 and 15. A single-digit
        // day is padded with a blank ("Dec  2 ..."), so the width holds.
        if (line.size() < 16 || line[15] != QLatin1Char(' ') || line[3] != QLatin1Char(' '))
            return;
        pos = 15;
    }
    const QStringView stamp = line.left(pos);
    // The host name runs from after the stamp to the next blank, at most 256 characters.
    const qsizetype hostEnd = line.indexOf(QLatin1Char(' '), pos + 1);
    if (hostEnd < 0 || hostEnd - pos > 256)
        return;
    QStringView rest = line.mid(hostEnd + 1);
    static constexpr QLatin1StringView kTag("fetchmail[");
    if (!rest.startsWith(kTag))
        return;
    qsizetype p = kTag.size();
    const int pid = leadingNumber(rest, p);
    // The pid must be followed by "]: ". The message is what comes after those three characters.
    if (pid < 0 || !rest.mid(p).startsWith(QLatin1StringView("]: ")))
        return;
    handleMessage(stamp, pid, rest.mid(p + 3));
}

void AccountHealth::handleMessage(QStringView stamp, qint64 pid, QStringView message)
{
    // Lines of another process cannot continue the tracked poll, so all poll state starts again.
    if (pid != poll.pid) {
        // Another daemon (or the log begins in the middle of one's cycle).
        poll = Poll{};
        poll.pid = pid;
    }
    // The transcript of a verbose session ("POP3> STAT", "IMAP< * OK ...")
    // says nothing the summary lines do not.
    qsizetype word = 0;
    // A transcript line is a word of 3 to 6 upper-case letters or digits followed by '<' or '>'
    // and a blank. Example: "POP3> STAT" gives word 4, message[4] '>' and message[5] ' ', so it is
    // dropped.
    while (word < message.size() && word < 6 && (message[word].isUpper() || isDigit(message[word])))
        ++word;
    if (word >= 3 && word + 1 < message.size() && (message[word] == QLatin1Char('<') || message[word] == QLatin1Char('>'))
        && message[word + 1] == QLatin1Char(' '))
        return;
    // syslog writes a line break inside a message as "#012".
    const QString line = message.toString().replace(QLatin1StringView("#012"), QLatin1StringView(" "));
    QStringView user, host;

    // Cycle boundaries.
    if (message.startsWith(QLatin1StringView("starting fetchmail "))) {
        poll = Poll{};
        poll.pid = pid;
        // -1 means "before the first row": the first poll reported makes enterRow mark every
        // earlier row as NoMail.
        poll.lastRow = -1;
        return;
    }
    if (message.startsWith(QLatin1StringView("awakened "))) {
        // Ends the last poll of the previous cycle, so the next line starts a new poll even on the
        // same row. Before any poll (None) nothing is ended.
        if (poll.lastKind != Kind::None)
            poll.lastKind = Kind::End;
        return;
    }

    // Certificate trouble is reported before the poll names its account.
    if (message.startsWith(QLatin1StringView("Server certificate verification error"))
        || message.startsWith(QLatin1StringView("Server CommonName mismatch"))
        || message.endsWith(QLatin1StringView("fingerprints do not match!"))) {
        // Only the first complaint is kept, as the reason for a later socket failure.
        if (!poll.certificateRefused) {
            poll.certificateRefused = true;
            poll.certificateLine = line;
        }
        return;
    }
    if (message.endsWith(QLatin1StringView(": upgrade to TLS succeeded."))
        || message.startsWith(QLatin1StringView("Warning: the connection is insecure, continuing"))) {
        // A secured or knowingly insecure connection means a later socket failure was no
        // certificate refusal.
        poll.certificateRefused = false;
        poll.certificateLine.clear();
        return;
    }
    // While a certificate was refused, a socket failure is reported as CertificateUntrusted, with
    // the certificate complaint as its reason.
    const Status socketFailure = poll.certificateRefused ? Status::CertificateUntrusted : Status::CannotConnect;
    const QString &socketLine = poll.certificateRefused ? poll.certificateLine : line;

    // "6.4.37 querying mail.test (protocol POP3) at Sat Dec 12 ...: poll started" (verbose)
    if (message.endsWith(QLatin1StringView("poll started"))) {
        // The server follows " querying " (10 characters). Example: "... querying mail.test
        // (protocol POP3) at ..." gives server "mail.test" and protocol "POP3".
        const qsizetype q = message.indexOf(QLatin1StringView(" querying "));
        if (q < 0)
            return;
        const QStringView server = hostWord(message.mid(q + 10));
        QStringView protocol;
        const qsizetype pr = message.indexOf(QLatin1StringView("(protocol "), q);
        if (pr >= 0) {
            protocol = message.mid(pr + 10);
            protocol = protocol.left(protocol.indexOf(QLatin1Char(')')));
        }
        // A Start kind always begins a new poll of the row (see pickRow and enterRow).
        enterRow(rowForServer(Kind::Start, server, protocol), Kind::Start, stamp);
        return;
    }

    // "2 messages for alice at mail.test (1259 octets).", "1 message (1 seen)
    // for bob at mail.test.", "No mail for bob at mail.test"
    qsizetype p = 0;
    const int count = leadingNumber(message, p);
    const bool noMail = count < 0 && message.startsWith(QLatin1StringView("No mail for "));
    // A number followed by " message", or "No mail for ".
    if ((count >= 0 && message.mid(p).startsWith(QLatin1StringView(" message"))) || noMail) {
        const qsizetype forAt = message.indexOf(QLatin1StringView(" for "), p);
        const qsizetype at = forAt < 0 ? -1 : message.indexOf(QLatin1StringView(" at "), forAt + 5);
        if (at < 0)
            return;
        // Seen messages count only when the "(n seen)" comes before " for ". Example: "1 message
        // (1 seen) for bob at mail.test." gives seen 1, so fresh 0 and NoMail. In "2 messages for
        // alice at mail.test (1259 octets)." the parenthesis follows " for " and seen stays 0.
        int seen = 0;
        const qsizetype open = message.indexOf(QLatin1Char('('), p);
        if (open >= 0 && open < forAt) {
            qsizetype s = open + 1;
            const int n = leadingNumber(message, s);
            if (n >= 0 && message.mid(s).startsWith(QLatin1StringView(" seen)")))
                seen = n;
        }
        user = message.mid(forAt + 5, at - forAt - 5);
        // hostWord stops at the blank, so "mail.test (1259 octets)." gives "mail.test".
        host = hostWord(message.mid(at + 4));
        // Unlike the failure lines, a summary matches only an account with this exact user and
        // server.
        const int row = rowForUserAt(Kind::Summary, user, host);
        if (row < 0)
            return;
        enterRow(row, Kind::Summary, stamp);
        // Makes setRow judge a failure later in this same poll against the status the row had
        // before the poll, not against the status just set here.
        poll.collected = true;
        const int fresh = noMail ? 0 : std::max(0, count - seen);
        setRow(row, fresh > 0 ? Status::Ok : Status::NoMail, fresh, QString(), stamp);
        return;
    }

    // Failures that name the account.
    struct Named {
        QLatin1StringView prefix;
        int status; // -1: socket failure (certificate or connection)
    };
    static const Named named[] = {
        {QLatin1StringView("Authorization failure on "), int(Status::AuthFailed)},
        {QLatin1StringView("Socket or TLS error on "), -1},
        {QLatin1StringView("Lock-busy error on "), int(Status::ServerError)},
    };
    for (const Named &n : named) {
        // These lines may name the server by its canonical name, hence the fallback to the user
        // alone.
        if (message.startsWith(n.prefix) && splitUserAt(message.mid(n.prefix.size()), user, host)) {
            const int row = rowForUserAt(Kind::Cause, user, host, true);
            if (n.status < 0)
                failRow(row, socketFailure, socketLine, stamp);
            else
                failRow(row, Status(n.status), line, stamp);
            return;
        }
    }
    // "<what> error while fetching from alice@mail.test"
    const qsizetype fetching = message.indexOf(QLatin1StringView(" while fetching from "));
    // The account follows " while fetching from " (21 characters). The error's first words pick
    // the status.
    if (fetching >= 0 && splitUserAt(message.mid(fetching + 21), user, host)) {
        const int row = rowForUserAt(Kind::Cause, user, host);
        if (message.startsWith(QLatin1StringView("socket error")))
            failRow(row, socketFailure, socketLine, stamp);
        else if (message.startsWith(QLatin1StringView("DNS lookup")))
            failRow(row, Status::CannotConnect, line, stamp);
        else if (message.startsWith(QLatin1StringView("authorization")))
            failRow(row, Status::AuthFailed, line, stamp);
        else
            failRow(row, Status::ServerError, line, stamp);
        return;
    }

    // Failures that name only the server.
    if (message.endsWith(QLatin1StringView(": upgrade to TLS failed."))
        || message.endsWith(QLatin1StringView(": SSL connection failed."))) {
        // The server is the text before the first ':'.
        const QStringView server = message.left(message.indexOf(QLatin1Char(':')));
        failRow(rowForServer(Kind::Cause, server, {}), socketFailure, socketLine, stamp);
        return;
    }
    if (message.startsWith(QLatin1StringView("couldn't find canonical DNS name of "))) {
        // The host follows the 36-character prefix.
        const QStringView server = hostWord(message.mid(36));
        failRow(rowForServer(Kind::Cause, server, {}), Status::CannotConnect, line, stamp);
        return;
    }
    // "IMAP connection to mail.test failed: Connection refused", "Connection
    // errors for this poll: name 0: connection to mail.test:2143 [...] failed: ..."
    const qsizetype connection = message.indexOf(QLatin1StringView("connection to "));
    // A single word just before "connection to " is taken as the protocol. Example: "IMAP
    // connection to mail.test failed: ..." gives "IMAP". In the "Connection errors for this poll:
    // ..." form the text before has blanks, so the protocol is empty. The search is case-sensitive
    // and finds the later lower-case "connection to ".
    if (connection >= 0 && message.indexOf(QLatin1StringView(" failed"), connection) >= 0) {
        const QStringView server = hostWord(message.mid(connection + 14));
        QStringView protocol;
        if (connection > 1 && message[connection - 1] == QLatin1Char(' ')) {
            protocol = message.left(connection - 1);
            if (protocol.contains(QLatin1Char(' ')))
                protocol = {};
        }
        failRow(rowForServer(Kind::Cause, server, protocol), Status::CannotConnect, line, stamp);
        return;
    }
    // "timeout after 300 seconds waiting to connect to server mail.test."
    if (message.startsWith(QLatin1StringView("timeout after "))) {
        // The server follows " server " (8 characters). Waiting "to connect" means CannotConnect;
        // any other timeout means ServerError.
        const qsizetype s = message.indexOf(QLatin1StringView(" server "));
        if (s >= 0) {
            const bool connecting = message.contains(QLatin1StringView("to connect"));
            failRow(rowForServer(Kind::Cause, hostWord(message.mid(s + 8)), {}),
                    connecting ? Status::CannotConnect : Status::ServerError, line, stamp);
        }
        return;
    }

    // "Query status=3 (AUTHFAIL)" ends a poll that failed.
    if (message.startsWith(QLatin1StringView("Query status="))) {
        qsizetype s = 13;
        const int code = leadingNumber(message, s);
        // A poll that already ended (or none) gives no row, and the status line is ignored apart
        // from the resets below.
        const int row = poll.lastKind != Kind::End ? poll.lastRow : -1;
        if (row >= 0 && code >= 2) {
            // A cause recorded by failRow in this poll wins. Otherwise the code is mapped, and the
            // reason is the last unrecognised complaint, or else this line. Example: "Query
            // status=3 (AUTHFAIL)" with no cause or note gives AuthFailed with this line. Codes 0
            // and 1 change no row.
            Status status = poll.cause;
            QString why = poll.causeLine;
            if (status == Status::NotChecked) {
                why = poll.note;
                switch (code) {
                case 2: status = socketFailure; why = poll.certificateRefused ? socketLine : why; break;
                case 3: status = Status::AuthFailed; break;
                case 11: status = Status::CannotConnect; break;
                default: status = Status::ServerError; break;
                }
                if (why.isEmpty())
                    why = line;
            }
            setRow(row, status, 0, why, stamp);
        }
        // Whatever the code, the poll ends here and its reasons are forgotten.
        poll.lastKind = Kind::End;
        poll.certificateRefused = false;
        poll.certificateLine.clear();
        poll.cause = Status::NotChecked;
        poll.causeLine.clear();
        poll.note.clear();
        return;
    }

    // A complaint not recognised above ("SMTP connect to ... failed") is
    // kept to explain the status line that may end the poll.
    if (message.contains(QLatin1StringView("error"), Qt::CaseInsensitive)
        || message.contains(QLatin1StringView("failed"), Qt::CaseInsensitive)
        || message.contains(QLatin1StringView("refused"), Qt::CaseInsensitive))
        poll.note = line;
}

// The row a line is about, among the rows that `matches`: the row of the
// poll in progress if it matches and the line continues that poll, else the
// next matching row after it in polling order.
template <typename Match>
int AccountHealth::pickRow(Kind kind, Match matches) const
{
    // With no accounts every lookup fails.
    const int n = int(accounts.size());
    if (n == 0)
        return -1;
    const int last = poll.lastRow;
    // A line continues the current poll only if that poll has begun and not ended. A Start always
    // begins a new one. Two summaries in a row belong to two polls.
    const bool continues = last >= 0 && last < n && poll.lastKind != Kind::End && poll.lastKind != Kind::None
                           && kind != Kind::Start && !(kind == Kind::Summary && poll.lastKind == Kind::Summary);
    if (continues && matches(last))
        return last;
    // The search starts after the current row and wraps, following the daemon's polling order.
    // Example: n 4 and last 2 check rows 3, 0, 1, 2.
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
        return accounts[r].user == user && accounts[r].server.compare(host, Qt::CaseInsensitive) == 0;
    });
    // The fallback applies only when no account polls this host at all.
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
        if (a.server.compare(server, Qt::CaseInsensitive) != 0)
            return false;
        // Either side without a protocol, or either side's "auto", matches any protocol. Otherwise
        // the names must match without case.
        return protocol.isEmpty() || a.protocol.isEmpty()
               || a.protocol.compare(QLatin1StringView("AUTO"), Qt::CaseInsensitive) == 0
               || protocol.compare(QLatin1StringView("auto"), Qt::CaseInsensitive) == 0
               || a.protocol.compare(protocol, Qt::CaseInsensitive) == 0;
    });
}

bool AccountHealth::knownServer(QStringView host) const
{
    for (const Account &a : accounts) {
        if (a.server.compare(host, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The daemon moves on to `row`. When that starts a new poll, the accounts it
// passed over since the last one it reported were polled without a word:
// with verbose logging off that is a poll that found no new mail.
void AccountHealth::enterRow(int row, Kind kind, QStringView stamp)
{
    if (row < 0)
        return;
    const int n = int(accounts.size());
    const int last = poll.lastRow;
    // Same rule as in pickRow, but the row must also be the current one.
    const bool continues = row == last && poll.lastKind != Kind::End && poll.lastKind != Kind::None
                           && kind != Kind::Start && !(kind == Kind::Summary && poll.lastKind == Kind::Summary);
    if (!continues) {
        // Rows strictly between the last row and this one are set to NoMail. Example: n 5, last 1,
        // row 4 marks rows 2 and 3. With row equal to last, the loop goes all the way round and
        // marks every other row. A lastRow of -2 skips this.
        if (last >= -1 && last < n) {
            for (int r = (last + 1) % n; r != row; r = (r + 1) % n) {
                if (r == last && last >= 0)
                    break;
                setRow(r, Status::NoMail, 0, QString(), stamp);
            }
        }
        // Reasons belong to one poll. The certificate state survives entering a row by a Cause or
        // Summary line, since certificate complaints come before the line that names the account.
        poll.cause = Status::NotChecked;
        poll.causeLine.clear();
        poll.note.clear();
        poll.collected = false;
        // A key with no entry yet reads as a default-constructed KeyState.
        poll.statusBefore = states.value(rowKey[row]).status;
        if (kind == Kind::Start) {
            poll.certificateRefused = false;
            poll.certificateLine.clear();
        }
    }
    poll.lastRow = row;
    poll.lastKind = kind;
}

void AccountHealth::failRow(int row, Status status, const QString &line, QStringView stamp)
{
    if (row < 0)
        return;
    enterRow(row, Kind::Cause, stamp);
    poll.cause = status;
    // Recorded so that a following "Query status=" line reports this cause instead of its code's
    // guess.
    poll.causeLine = line;
    setRow(row, status, 0, line, stamp);
}

void AccountHealth::setRow(int row, Status status, int newMessages, const QString &errorLine, QStringView stamp)
{
    KeyState &state = states[rowKey[row]];
    // See handleMessage: after a summary in this poll, the comparison uses the status before the
    // poll.
    const Status before = poll.collected && row == poll.lastRow ? poll.statusBefore : state.status;
    const QDateTime when = timeOf(stamp);
    // A repeat of the same state and time changes nothing and raises no changed.
    if (state.status == status && state.newMessages == newMessages && state.errorLine == errorLine
        && state.lastCheck == when)
        return;
    state.status = status;
    state.newMessages = newMessages;
    // The error line is kept only for failing statuses.
    state.errorLine = isFailing(status) ? errorLine : QString();
    state.lastCheck = when;
    dirty = true;
    // Announced only on a change into failing, and only for lines stamped at or after
    // announceFrom; an invalid announceFrom lets every line through. The names cover every account
    // sharing the key.
    if (isFailing(status) && !isFailing(before) && (!announceFrom.isValid() || when >= announceFrom)) {
        QStringList names;
        for (int r = 0; r < accounts.size(); ++r) {
            if (rowKey[r] == rowKey[row])
                names.append(accounts[r].name);
        }
        emit accountFailing(names, status, state.errorLine);
    }
}

QDateTime AccountHealth::timeOf(QStringView stamp) const
{
    if (!stamp.isEmpty() && isDigit(stamp[0])) {
        // QDateTime reads at most milliseconds: cut the microseconds.
        QString text = stamp.toString();
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        if (dot >= 0) {
            qsizetype end = dot + 1;
            while (end < text.size() && isDigit(text[end]))
                ++end;
            // Keeps three fraction digits: ".123456" loses "456". With three or fewer digits
            // nothing is removed.
            text.remove(dot + 4, std::max<qsizetype>(0, end - dot - 4));
        }
        const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (t.isValid())
            return t;
    } else if (stamp.size() == 15) {
        // "Dec 12 22:03:34": the year is the one that puts it not in the future.
        const QString text = stamp.toString().replace(QLatin1StringView("  "), QLatin1StringView(" 0"));
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime t = QDateTime::fromString(QString::number(now.date().year()) + QLatin1Char(' ') + text,
                                            QStringLiteral("yyyy MMM dd HH:mm:ss"));
        if (t.isValid()) {
            // One day's grace allows for clock differences. Example: "Dec 31 23:59:59" read on 1
            // January is taken as last year.
            if (t > now.addDays(1))
                t = t.addYears(-1);
            return t;
        }
    }
    // An unreadable stamp counts as now.
    return QDateTime::currentDateTime();
}

AccountHealth::AccountStatus AccountHealth::status(int row) const
{
    // A row out of range gives the default status. A row never reported keeps the default fields
    // but still lists its sharers.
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

bool AccountHealth::isFailing(Status status)
{
    // NotChecked, Ok and NoMail are the non-failing statuses.
    return status == Status::AuthFailed || status == Status::CannotConnect || status == Status::CertificateUntrusted
           || status == Status::ServerError;
}

QString AccountHealth::statusText(Status status, int newMessages)
{
    switch (status) {
    case Status::NotChecked: return QStringLiteral("not checked yet");
    case Status::Ok:
        return newMessages == 1 ? QStringLiteral("OK, 1 message") : QStringLiteral("OK, %1 messages").arg(newMessages);
    case Status::NoMail: return QStringLiteral("no mail");
    case Status::AuthFailed: return QStringLiteral("authentication failed");
    case Status::CannotConnect: return QStringLiteral("cannot connect");
    case Status::CertificateUntrusted: return QStringLiteral("certificate not trusted");
    case Status::ServerError: return QStringLiteral("server error");
    }
    // Reached only for a value outside the listed statuses.
    return QString();
}

QString AccountHealth::lastCheckText(const QDateTime &when, const QDateTime &now)
{
    if (!when.isValid())
        return QString();
    // A time in the future counts as 0 seconds, "just now". Values are rounded down: 7200 gives "2
    // h ago" and 90000 gives "1 day ago".
    const qint64 seconds = std::max<qint64>(0, when.secsTo(now));
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1 h ago").arg(seconds / 3600);
    const qint64 days = seconds / 86400;
    return days == 1 ? QStringLiteral("1 day ago") : QStringLiteral("%1 days ago").arg(days);
}

QString AccountHealth::statusText(int row) const
{
    const AccountStatus s = status(row);
    return statusText(s.status, s.newMessages);
}

QString AccountHealth::summaryText(bool gatewayRunning) const
{
    const int n = int(accounts.size());
    // Example: three accounts, one Ok, one NoMail and one failing give "3 accounts: 2 OK, 1
    // failing". NoMail counts as OK.
    const QString head = n == 1 ? QStringLiteral("1 account") : QStringLiteral("%1 accounts").arg(n);
    if (n == 0)
        return head;
    // A stopped gateway shows no counts, whatever the statuses last read.
    if (!gatewayRunning)
        return head + QStringLiteral(": off");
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
        parts << QStringLiteral("%1 OK").arg(ok);
    if (failing > 0)
        parts << QStringLiteral("%1 failing").arg(failing);
    if (unchecked > 0)
        parts << QStringLiteral("%1 not checked yet").arg(unchecked);
    return head + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
}
