// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpstreamLogin.h"

#include "ProxyLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

namespace corvane::oauthproxy {

namespace {

// One deadline covers the whole login, from start() to finish(): connecting, TLS, capabilities and
// authentication share these 60 seconds, and no step restarts the timer.
constexpr int kLoginTimeoutMs = 60000;
// The longest line readLines takes in one read; once more than this many bytes wait without a
// complete line, the login fails.
constexpr qint64 kMaxLine = 64 * 1024;

// Prefix match that ignores case in the line but not in `word`, which must be given in upper case,
// and that ends at a word boundary: "* ok ready" matches "* OK", but "C1 OKAY" does not match "C1
// OK" because the next byte is 'A' rather than a space.
bool startsWithWord(const QByteArray &line, const char *word)
{
    const QByteArray w(word);
    return line.size() >= w.size() && line.left(w.size()).toUpper() == w
        && (line.size() == w.size() || line[w.size()] == ' ');
}

// The text after "TAG WORD " or "+OK "/"-ERR ".
QString restOfLine(const QByteArray &line, int words)
{
    // Skips `words` spaces. For "C3 NO bad token" with words 2, the first space is at 2 (at
    // becomes 3) and the second at 5 (at becomes 6), so the text is "bad token". With fewer spaces
    // the result is a null string.
    qsizetype at = 0;
    for (int i = 0; i < words && at >= 0; ++i) {
        at = line.indexOf(' ', at);
        if (at >= 0)
            ++at;
    }
    return at < 0 ? QString() : plainErrorText(QString::fromUtf8(line.mid(at)));
}

// A SASL user name in the GS2 header: ',' and '=' escaped (RFC 5801).
QByteArray gs2Name(const QString &user)
{
    // '=' is escaped first, or the '=' of "=2C" would be escaped again: "a,b=c" becomes "a,b=3Dc"
    // and then "a=2Cb=3Dc".
    return user.toUtf8().replace('=', "=3D").replace(',', "=2C");
}

} // namespace

QByteArray UpstreamLogin::oauthBearerResponse(
    const QString &user, const QString &host, int port, const QByteArray &token)
{
    // The GS2 header "n,a=USER," is followed by key=value pairs, each ended by a 0x01 byte, with
    // one more 0x01 closing the message. The literal is split before "auth" because a hex escape
    // keeps reading hex digits, so "\x01auth" would not mean 0x01 followed by "auth".
    return "n,a=" + gs2Name(user) + ",\x01host=" + host.toUtf8() + "\x01port=" + QByteArray::number(port)
        + "\x01"
          "auth=Bearer "
        + token + "\x01\x01";
}

QByteArray UpstreamLogin::xoauth2Response(const QString &user, const QByteArray &token)
{
    // Unlike OAUTHBEARER, there is no GS2 header and the user name is not escaped: "user=U", 0x01,
    // "auth=Bearer T", then 0x01 twice.
    return "user=" + user.toUtf8()
        + "\x01"
          "auth=Bearer "
        + token + "\x01\x01";
}

// The socket is a child of this object, so it is destroyed with it unless takeSocket() detaches it
// first; m_socket is a QPointer and becomes null if the socket goes away.
UpstreamLogin::UpstreamLogin(const ProxyAccount &account, const QByteArray &accessToken, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_accessToken(accessToken)
    , m_socket(new QSslSocket(this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
        [this] { finish(Outcome::Failed, QStringLiteral("the server did not answer in time")); });
    // The certificate is checked against the configured server name, both for implicit TLS and
    // after STARTTLS/STLS.
    m_socket->setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_socket->setPeerVerifyName(m_account.server);
    connect(m_socket, &QSslSocket::readyRead, this, &UpstreamLogin::readLines);
    // With implicit TLS, `encrypted` arrives while the step is still Greeting, so nothing happens
    // here; the greeting handler calls afterTls() itself. Only the upgrade after STARTTLS/STLS is
    // finished here.
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        if (m_step == Step::Encrypting)
            afterTls();
    });
    // The errors are only collected, never ignored, so verification failures end the handshake.
    // The errorOccurred handler below then reports these texts in place of the socket's generic
    // message.
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            m_tlsErrors.append(error.errorString());
    });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        const QString why = m_tlsErrors.isEmpty() ? m_socket->errorString() : m_tlsErrors.join(QStringLiteral("; "));
        finish(Outcome::Failed, plainErrorText(why));
    });
    connect(m_socket, &QSslSocket::disconnected, this,
        [this] { finish(Outcome::Failed, QStringLiteral("the server closed the connection")); });
}

// m_socket is null after takeSocket(), so a handed-over socket is left alone.
UpstreamLogin::~UpstreamLogin()
{
    if (m_socket)
        m_socket->abort();
}

void UpstreamLogin::start()
{
    m_deadline.start(kLoginTimeoutMs);
    // Implicit TLS encrypts from the first byte; otherwise the greeting comes in plain text, and
    // the handlers ask for STARTTLS/STLS.
    if (m_account.implicitTls)
        m_socket->connectToHostEncrypted(m_account.server, quint16(m_account.serverPort));
    else
        m_socket->connectToHost(m_account.server, quint16(m_account.serverPort));
}

QSslSocket *UpstreamLogin::takeSocket()
{
    QSslSocket *socket = m_socket;
    if (socket) {
        // Cuts every connection from the socket to this object, so its readyRead, disconnected and
        // error signals no longer drive this state machine. Clearing the parent lets the socket
        // outlive this object, and the caller then owns it. Bytes already received stay in its
        // buffer.
        disconnect(socket, nullptr, this, nullptr);
        socket->setParent(nullptr);
        m_socket = nullptr;
    }
    return socket;
}

void UpstreamLogin::readLines()
{
    // Reading stops at Encrypting, so no further line is taken until the handshake has ended. It
    // also stops at Done, so after a login whatever the server sent next stays unread for the
    // caller.
    while (m_socket && m_step != Step::Done && m_step != Step::Encrypting && m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine(kMaxLine);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (m_account.isPop3())
            handlePop3Line(line);
        else
            handleImapLine(line);
    }
    // No complete line is waiting, yet more than kMaxLine bytes are buffered: the server's line is
    // too long to take.
    if (m_socket && m_step != Step::Done && m_socket->bytesAvailable() > kMaxLine)
        finish(Outcome::Failed, QStringLiteral("the server sent a line that is too long"));
}

void UpstreamLogin::handleImapLine(const QByteArray &line)
{
    switch (m_step) {
    case Step::Greeting:
        if (!startsWithWord(line, "* OK"))
            return finish(Outcome::Failed, QStringLiteral("unexpected greeting: ") + restOfLine(line, 1));
        // The greeting already came over TLS, so STARTTLS is skipped.
        if (m_account.implicitTls)
            return afterTls();
        m_step = Step::StartTls;
        return send("C1 STARTTLS");
    case Step::StartTls:
        if (startsWithWord(line, "C1 OK")) {
            m_step = Step::Encrypting;
            m_socket->startClientEncryption();
        } else if (line.startsWith("C1 ")) {
            finish(Outcome::Failed, QStringLiteral("the server refused STARTTLS: ") + restOfLine(line, 2));
        }
        return;
    case Step::Capability:
        if (startsWithWord(line, "* CAPABILITY")) {
            // mid(13) skips "* CAPABILITY " (2 + 10 + 1 characters). Upper case lets
            // "auth=oauthbearer" match. Capabilities in the greeting are not used; only this
            // post-TLS answer counts.
            m_capabilities = line.mid(13).toUpper().split(' ');
        } else if (startsWithWord(line, "C2 OK")) {
            authenticate();
        } else if (line.startsWith("C2 ")) {
            finish(Outcome::Failed, QStringLiteral("CAPABILITY failed: ") + restOfLine(line, 2));
        }
        return;
    case Step::AuthContinuation:
        // The first '+' is the empty continuation after AUTHENTICATE, answered with the initial
        // response. sendInitialResponse() then moves the step to AuthResult, so a later '+' is a
        // challenge. Any other line is handled as a result.
        if (line.startsWith('+'))
            return sendInitialResponse();
        [[fallthrough]];
    case Step::AuthResult:
        // mid(2) skips "+ " before the base64 challenge.
        if (line.startsWith('+'))
            serverChallenge(line.mid(2));
        else if (startsWithWord(line, "C3 OK"))
            finish(Outcome::LoggedIn, {});
        else if (line.startsWith("C3 "))
            finish(Outcome::TokenRefused, restOfLine(line, 2));
        return;
    case Step::Encrypting:
    case Step::Done:
        return;
    }
}

void UpstreamLogin::handlePop3Line(const QByteArray &line)
{
    // A continuation "+ ..." is not ok: startsWithWord needs "+OK" followed by a space or the end
    // of the line.
    const bool ok = startsWithWord(line, "+OK");
    switch (m_step) {
    case Step::Greeting:
        if (!ok)
            return finish(Outcome::Failed, QStringLiteral("unexpected greeting: ") + restOfLine(line, 1));
        if (m_account.implicitTls)
            return afterTls();
        m_step = Step::StartTls;
        return send("STLS");
    case Step::StartTls:
        if (!ok)
            return finish(Outcome::Failed, QStringLiteral("the server refused STLS: ") + restOfLine(line, 1));
        m_step = Step::Encrypting;
        m_socket->startClientEncryption();
        return;
    case Step::Capability:
        // The first answer to CAPA is its status line; after -ERR, authenticate() runs with no
        // capabilities and so picks XOAUTH2. Otherwise the list runs until a line holding only
        // ".".
        if (!m_inCapaList) {
            if (!ok)
                return authenticate(); // no CAPA: try XOAUTH2
            m_inCapaList = true;
        } else if (line == ".") {
            m_inCapaList = false;
            authenticate();
        } else if (startsWithWord(line, "SASL")) {
            // mid(5) skips "SASL ". For example, "SASL PLAIN XOAUTH2" adds AUTH=PLAIN and
            // AUTH=XOAUTH2, so authenticate() checks POP3 and IMAP the same way.
            for (const QByteArray &mechanism : line.mid(5).toUpper().split(' '))
                m_capabilities.append("AUTH=" + mechanism);
        }
        return;
    case Step::AuthContinuation:
        // '+' without "+OK" is the continuation; "+OK" falls through to the result handling and
        // means logged in.
        if (line.startsWith('+') && !ok)
            return sendInitialResponse();
        [[fallthrough]];
    case Step::AuthResult:
        if (ok)
            finish(Outcome::LoggedIn, {});
        else if (line.startsWith('+'))
            serverChallenge(line.mid(2));
        else
            finish(Outcome::TokenRefused, restOfLine(line, 1));
        return;
    case Step::Encrypting:
    case Step::Done:
        return;
    }
}

void UpstreamLogin::afterTls()
{
    // Capabilities are asked for only once the connection is encrypted, on both paths to TLS.
    m_step = Step::Capability;
    send(m_account.isPop3() ? "CAPA" : "C2 CAPABILITY");
}

void UpstreamLogin::authenticate()
{
    // OAUTHBEARER is used only when advertised; otherwise XOAUTH2 is sent even if the server does
    // not list it.
    m_oauthBearer = m_capabilities.contains("AUTH=OAUTHBEARER");
    const QByteArray mechanism = m_oauthBearer ? "OAUTHBEARER" : "XOAUTH2";
    // Only IMAP uses SASL-IR; POP3 always waits for a continuation.
    if (!m_account.isPop3() && m_capabilities.contains("SASL-IR")) {
        // The step is set before the call because sendInitialResponse() chooses the one-line
        // AUTHENTICATE form when it sees AuthResult together with IMAP.
        m_step = Step::AuthResult;
        sendInitialResponse();
        return;
    }
    m_step = Step::AuthContinuation;
    send(m_account.isPop3() ? "AUTH " + mechanism : "C3 AUTHENTICATE " + mechanism);
}

void UpstreamLogin::sendInitialResponse()
{
    const QByteArray response = m_oauthBearer
        ? oauthBearerResponse(m_account.user, m_account.server, m_account.serverPort, m_accessToken)
        : xoauth2Response(m_account.user, m_accessToken);
    const QByteArray encoded = response.toBase64();
    if (m_step == Step::AuthResult && !m_account.isPop3()) {
        // SASL-IR: the response goes on the command line itself.
        send("C3 AUTHENTICATE " + QByteArray(m_oauthBearer ? "OAUTHBEARER " : "XOAUTH2 ") + encoded);
        return;
    }
    // From here on a '+' line is read as the server's challenge, not as a continuation.
    m_step = Step::AuthResult;
    send(encoded);
}

void UpstreamLogin::serverChallenge(const QByteArray &payload)
{
    // A failure: the server explains in JSON and waits for the client to end
    // the exchange (a dummy response for OAUTHBEARER, an empty line for
    // XOAUTH2), then answers NO / -ERR.
    const QJsonObject detail = QJsonDocument::fromJson(QByteArray::fromBase64(payload.trimmed())).object();
    // toVariant().toString() accepts the status as a JSON string or a number. A payload that is
    // not a JSON object leaves it empty.
    m_serverError = detail.value(QStringLiteral("status")).toVariant().toString();
    // The server's status is kept for finish(), which appends it only to TokenRefused.
    send(m_oauthBearer ? QByteArrayLiteral("AQ==") : QByteArray());
}

void UpstreamLogin::send(const QByteArray &line)
{
    m_socket->write(line + "\r\n");
}

void UpstreamLogin::finish(Outcome outcome, const QString &text)
{
    // Only the first outcome counts; signals that arrive later find Done and return.
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_deadline.stop();
    QString why = text;
    if (outcome == Outcome::TokenRefused && !m_serverError.isEmpty())
        why += QStringLiteral(" (status %1)").arg(plainErrorText(m_serverError));
    // Connections are cut before abort(), so the abort's own disconnected and error signals cannot
    // re-enter. After LoggedIn the socket stays connected and open for takeSocket().
    if (outcome != Outcome::LoggedIn && m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
    emit finished(outcome, why);
}

} // namespace corvane::oauthproxy
