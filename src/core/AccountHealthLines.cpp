// SPDX-License-Identifier: GPL-3.0-or-later
// Recognising the daemon's lines in the mail log: the syslog prefix and its
// time stamp, then each kind of message the daemon writes about a poll, and
// what it means for the account the line is about.
#include "AccountHealth.h"

#include <QDate>
#include <QTime>

namespace {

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
    while (end < text.size() && text[end] != QLatin1Char(' ') && text[end] != QLatin1Char(':'))
        ++end;
    QStringView word = text.left(end);
    while (word.endsWith(QLatin1Char('.')))
        word.chop(1);
    return word;
}

// The transcript of a verbose session ("POP3> STAT", "IMAP< * OK ...")
// says nothing the summary lines do not.
bool isTranscript(QStringView message)
{
    qsizetype word = 0;
    while (word < message.size() && word < 6 && (message[word].isUpper() || isDigit(message[word])))
        ++word;
    return word >= 3 && word + 1 < message.size()
        && (message[word] == QLatin1Char('<') || message[word] == QLatin1Char('>'))
        && message[word + 1] == QLatin1Char(' ');
}

int leadingNumber(QStringView text, qsizetype &pos)
{
    int value = 0;
    const qsizetype begin = pos;
    while (pos < text.size() && isDigit(text[pos]) && pos - begin < 9)
        value = value * 10 + (text[pos++].unicode() - '0');
    return pos > begin ? value : -1;
}

} // namespace

void AccountHealth::handleLine(QStringView line)
{
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // The time stamp: RFC 3339 ("2026-12-12T22:03:34.123456+00:00") or the
    // traditional "Dec 12 22:03:34", then the host name, then the tag.
    qsizetype pos;
    if (line.isEmpty())
        return;
    if (isDigit(line[0])) {
        pos = line.indexOf(QLatin1Char(' '));
        if (pos < 0 || pos > 40)
            return;
    } else {
        if (line.size() < 16 || line[15] != QLatin1Char(' ') || line[3] != QLatin1Char(' '))
            return;
        pos = 15;
    }
    const QStringView stamp = line.left(pos);
    const qsizetype hostEnd = line.indexOf(QLatin1Char(' '), pos + 1);
    if (hostEnd < 0 || hostEnd - pos > 256)
        return;
    QStringView rest = line.mid(hostEnd + 1);
    static constexpr QLatin1StringView kTag("fetchmail[");
    static constexpr QLatin1StringView kProxyTag("corvane-oauth-proxy[");
    if (rest.startsWith(kProxyTag)) {
        qsizetype p = kProxyTag.size();
        if (leadingNumber(rest, p) >= 0 && rest.mid(p).startsWith(QLatin1StringView("]: ")))
            handleProxyMessage(timeOf(stamp), rest.mid(p + 3));
        return;
    }
    if (!rest.startsWith(kTag))
        return;
    qsizetype p = kTag.size();
    const int pid = leadingNumber(rest, p);
    if (pid < 0 || !rest.mid(p).startsWith(QLatin1StringView("]: ")))
        return;
    const QStringView message = rest.mid(p + 3);
    // The time stamp is read only for lines that may count.
    if (!isTranscript(message))
        handleMessage(timeOf(stamp), pid, message);
}

void AccountHealth::handleMessage(const QDateTime &stamp, qint64 pid, QStringView message)
{
    if (pid != poll.pid) {
        // Another daemon (or the log begins in the middle of one's cycle).
        poll = Poll {};
        poll.pid = pid;
    }
    if (isTranscript(message))
        return;
    // syslog writes a line break inside a message as "#012".
    const QString line = message.toString().replace(QLatin1StringView("#012"), QLatin1StringView(" "));
    QStringView user, host;

    // Cycle boundaries.
    if (message.startsWith(QLatin1StringView("starting fetchmail "))) {
        poll = Poll {};
        poll.pid = pid;
        poll.lastRow = -1;
        return;
    }
    if (message.startsWith(QLatin1StringView("awakened "))) {
        if (poll.lastKind != Kind::None)
            poll.lastKind = Kind::End;
        return;
    }

    // Certificate trouble is reported before the poll names its account.
    if (message.startsWith(QLatin1StringView("Server certificate verification error"))
        || message.startsWith(QLatin1StringView("Server CommonName mismatch"))
        || message.endsWith(QLatin1StringView("fingerprints do not match!"))) {
        if (!poll.certificateRefused) {
            poll.certificateRefused = true;
            poll.certificateLine = line;
        }
        return;
    }
    if (message.endsWith(QLatin1StringView(": upgrade to TLS succeeded."))
        || message.startsWith(QLatin1StringView("Warning: the connection is insecure, continuing"))) {
        poll.certificateRefused = false;
        poll.certificateLine.clear();
        return;
    }
    const Status socketFailure = poll.certificateRefused ? Status::CertificateUntrusted : Status::CannotConnect;
    const QString &socketLine = poll.certificateRefused ? poll.certificateLine : line;

    // "6.4.37 querying mail.test (protocol POP3) at Sat Dec 12 ...: poll started" (verbose)
    if (message.endsWith(QLatin1StringView("poll started"))) {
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
        enterRow(rowForServer(Kind::Start, server, protocol), Kind::Start, stamp);
        return;
    }

    // "2 messages for alice at mail.test (1259 octets).", "1 message (1 seen)
    // for bob at mail.test.", "No mail for bob at mail.test"
    qsizetype p = 0;
    const int count = leadingNumber(message, p);
    const bool noMail = count < 0 && message.startsWith(QLatin1StringView("No mail for "));
    if ((count >= 0 && message.mid(p).startsWith(QLatin1StringView(" message"))) || noMail) {
        const qsizetype forAt = message.indexOf(QLatin1StringView(" for "), p);
        const qsizetype at = forAt < 0 ? -1 : message.indexOf(QLatin1StringView(" at "), forAt + 5);
        if (at < 0)
            return;
        int seen = 0;
        const qsizetype open = message.indexOf(QLatin1Char('('), p);
        if (open >= 0 && open < forAt) {
            qsizetype s = open + 1;
            const int n = leadingNumber(message, s);
            if (n >= 0 && message.mid(s).startsWith(QLatin1StringView(" seen)")))
                seen = n;
        }
        user = message.mid(forAt + 5, at - forAt - 5);
        host = hostWord(message.mid(at + 4));
        const int row = rowForUserAt(Kind::Summary, user, host);
        if (row < 0)
            return;
        enterRow(row, Kind::Summary, stamp);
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
        const QStringView server = message.left(message.indexOf(QLatin1Char(':')));
        failRow(rowForServer(Kind::Cause, server, {}), socketFailure, socketLine, stamp);
        return;
    }
    if (message.startsWith(QLatin1StringView("couldn't find canonical DNS name of "))) {
        const QStringView server = hostWord(message.mid(36));
        failRow(rowForServer(Kind::Cause, server, {}), Status::CannotConnect, line, stamp);
        return;
    }
    // "IMAP connection to mail.test failed: Connection refused", "Connection
    // errors for this poll: name 0: connection to mail.test:2143 [...] failed: ..."
    const qsizetype connection = message.indexOf(QLatin1StringView("connection to "));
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
        const qsizetype s = message.indexOf(QLatin1StringView(" server "));
        if (s >= 0) {
            const bool connecting = message.contains(QLatin1StringView("to connect"));
            failRow(rowForServer(Kind::Cause, hostWord(message.mid(s + 8)), {}),
                connecting ? Status::CannotConnect : Status::ServerError, line, stamp);
        }
        return;
    }

    if (deliveryFailed(message, line, stamp))
        return;

    // "Query status=3 (AUTHFAIL)" ends a poll that failed.
    if (message.startsWith(QLatin1StringView("Query status="))) {
        qsizetype s = 13;
        const int code = leadingNumber(message, s);
        const int row = poll.lastKind != Kind::End ? poll.lastRow : -1;
        if (row >= 0 && code >= 2) {
            Status status = poll.cause;
            QString why = poll.causeLine;
            if (status == Status::NotChecked) {
                why = poll.note;
                switch (code) {
                case 2:
                    status = socketFailure;
                    why = poll.certificateRefused ? socketLine : why;
                    break;
                case 3:
                    status = Status::AuthFailed;
                    break;
                case 11:
                    status = Status::CannotConnect;
                    break;
                default:
                    status = Status::ServerError;
                    break;
                }
                if (why.isEmpty())
                    why = line;
            }
            setRow(row, status, 0, why, stamp);
        }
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

// "USER at SERVER: sign-in needed: TEXT" and "USER at SERVER: signed in":
// the proxy could not refresh the account's access token (TEXT is the
// provider's error, or "no sign-in yet"), or can again.
void AccountHealth::handleProxyMessage(const QDateTime &stamp, QStringView message)
{
    static constexpr QLatin1StringView kNeeded(": sign-in needed: ");
    static constexpr QLatin1StringView kSignedIn(": signed in");
    qsizetype end = message.indexOf(kNeeded);
    const bool needed = end > 0;
    if (!needed) {
        if (!message.endsWith(kSignedIn))
            return;
        end = message.size() - kSignedIn.size();
    }
    const QStringView head = message.left(end);
    const qsizetype at = head.lastIndexOf(QLatin1StringView(" at "));
    if (at <= 0)
        return;
    const QStringView user = head.left(at);
    const QStringView server = head.mid(at + 4);
    for (int row = 0; row < accounts.size(); ++row) {
        const Account &a = accounts[row];
        if (!a.oauth || a.user != user || a.server.compare(server, Qt::CaseInsensitive) != 0)
            continue;
        if (needed) {
            setRow(row, Status::SignInNeeded, 0, message.mid(end + kNeeded.size()).toString(), stamp);
        } else {
            // Signed in again: the next poll tells how the account does; a
            // status the sign-in did not cause stays.
            KeyState &state = states[rowKey[row]];
            if (state.status == Status::SignInNeeded || state.status == Status::AuthFailed) {
                state.status = Status::NotChecked;
                state.errorLine.clear();
                dirty = true;
            }
        }
        // Accounts with the same server and user share one state.
        return;
    }
}

// The daemon collected a message and could not hand it on: the SMTP or LMTP
// host refused it ("SMTP error: 550 5.1.1 ...", "LMTP error: 554 ...", "SMTP
// listener refused delivery"), it bounced it to the sender, no recipient
// matched and there is no postmaster to take it, or the MDA failed. These
// lines name no account; they belong to the poll in progress, whose status
// keeps the first of them.
bool AccountHealth::deliveryFailed(QStringView message, const QString &line, const QDateTime &when)
{
    static constexpr QLatin1StringView kPrefixes[] = {
        QLatin1StringView("SMTP error: "),
        QLatin1StringView("LMTP error: "),
        QLatin1StringView("SMTP listener "),
        QLatin1StringView("LMTP listener "),
        QLatin1StringView("LMTP delivery error"),
        QLatin1StringView("LMTP partial delivery failure"),
        QLatin1StringView("Unexpected non-503 response to LMTP EOM"),
        QLatin1StringView("no address matches; no postmaster set"),
        QLatin1StringView("spam filter or virus scanner rejected message"),
        QLatin1StringView("Some addresses were rejected by the MDA"),
        QLatin1StringView("MDA returned nonzero status"),
        QLatin1StringView("MDA died of signal"),
        QLatin1StringView("MDA open failed"),
        QLatin1StringView("Error writing to MDA"),
    };
    bool delivery =
        message.startsWith(QLatin1StringView("mail from ")) && message.contains(QLatin1StringView(" bounced to "));
    for (const QLatin1StringView &prefix : kPrefixes)
        delivery = delivery || message.startsWith(prefix);
    if (!delivery)
        return false;
    const int row = poll.lastKind == Kind::Summary || poll.lastKind == Kind::Cause ? poll.lastRow : -1;
    if (row < 0 || row >= accounts.size())
        return true;
    if (poll.cause != Status::NotDelivered)
        failRow(row, Status::NotDelivered, line, when);
    return true;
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
            text.remove(dot + 4, std::max<qsizetype>(0, end - dot - 4));
        }
        const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (t.isValid())
            return t;
    } else if (stamp.size() == 15) {
        // "Dec 12 22:03:34": the year is the one that puts it not in the future.
        const QString text = stamp.toString().replace(QLatin1StringView("  "), QLatin1StringView(" 0"));
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime t = QDateTime::fromString(
            QString::number(now.date().year()) + QLatin1Char(' ') + text, QStringLiteral("yyyy MMM dd HH:mm:ss"));
        if (t.isValid()) {
            if (t > now.addDays(1))
                t = t.addYears(-1);
            return t;
        }
    }
    return QDateTime::currentDateTime();
}
