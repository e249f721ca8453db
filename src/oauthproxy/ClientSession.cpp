// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClientSession.h"

#include "ProxyFiles.h"
#include "ProxyLog.h"

#include <QTimer>

#include <optional>
#include <syslog.h>

namespace corvane::oauthproxy {

namespace {

// If more than this many bytes wait without a complete line, readCommands closes the connection.
constexpr qint64 kMaxCommandLine = 8192;
// Each wrong login is answered only after a second, and no further command is read meanwhile,
// which slows guessing.
constexpr int kRefusalDelayMs = 1000;
// The splice reads at most this much ahead of a slow reader.
constexpr qint64 kSpliceBuffer = 1024 * 1024;

// IMAP arguments: atoms and quoted strings (RFC 3501); nullopt for anything
// else, a literal included.
std::optional<QList<QByteArray>> imapArguments(const QByteArray &text)
{
    // Blanks separate arguments. In a quoted string a backslash takes the next character as it is,
    // so the input "joe" "p\"w" gives joe and p"w. An unterminated quote, or an atom holding a
    // control character or ( ) { % * " \, gives nullopt.
    QList<QByteArray> arguments;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        QByteArray value;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '"')
                    break;
                if (text[i] == '\\' && ++i >= text.size())
                    return std::nullopt;
                value += text[i];
            }
            ++i;
        } else {
            for (; i < text.size() && text[i] != ' '; ++i) {
                const char c = text[i];
                if (c < 0x21 || c > 0x7e || QByteArrayView("(){%*\"\\").contains(c))
                    return std::nullopt;
                value += c;
            }
        }
        arguments.append(value);
    }
    return arguments;
}

QByteArray firstWord(const QByteArray &text)
{
    const qsizetype space = text.indexOf(' ');
    // Returns the text up to the first blank, or the whole text when it has none.
    return space < 0 ? text : text.left(space);
}

} // namespace

ClientSession::ClientSession(QTcpSocket *client, const ProxyAccount &account, const QByteArray &secret,
    TokenSource *tokens, std::function<void()> refused, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_account(account)
    , m_secret(secret)
    , m_tokens(tokens)
    , m_refused(std::move(refused))
{
    // The session takes the client socket as its child, so the socket is deleted with it. The
    // token source is only used, not owned.
    m_client->setParent(this);
    connect(m_client, &QTcpSocket::readyRead, this, &ClientSession::readCommands);
    connect(m_client, &QTcpSocket::disconnected, this, &ClientSession::sideClosed);
}

ClientSession::~ClientSession()
{
    if (m_server)
        m_server->abort();
    delete m_server;
}

void ClientSession::start()
{
    reply(m_account.isPop3() ? QByteArrayLiteral("+OK Corvane Gateway OAuth2 proxy ready")
                             : QByteArrayLiteral("* OK [CAPABILITY IMAP4rev1] Corvane Gateway OAuth2 proxy ready"));
}

void ClientSession::readCommands()
{
    // Reading stops as soon as the state leaves Command, for example while a login is checked.
    // Lines that were sent ahead wait in the socket until readCommands runs again.
    while (m_state == State::Command && m_client->canReadLine()) {
        QByteArray line = m_client->readLine(kMaxCommandLine);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (m_account.isPop3())
            handlePop3Command(line);
        else
            handleImapCommand(line);
    }
    if (m_state == State::Command && m_client->bytesAvailable() > kMaxCommandLine) {
        reply(m_account.isPop3() ? "-ERR line too long" : "* BYE line too long");
        closeClient();
    }
}

void ClientSession::handleImapCommand(const QByteArray &line)
{
    // For "a1 login joe secret" the tag is "a1", the command is "LOGIN" and rest is "joe secret".
    // A bare "a1" has no command and gets BAD.
    const qsizetype space = line.indexOf(' ');
    const QByteArray tag = line.left(space);
    const QByteArray command = space < 0 ? QByteArray() : firstWord(line.mid(space + 1)).toUpper();
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1 + command.size() + 1);
    if (tag.isEmpty() || command.isEmpty()) {
        reply("* BAD no tag or no command");
    } else if (command == "CAPABILITY") {
        reply("* CAPABILITY IMAP4rev1");
        reply(tag + " OK CAPABILITY completed");
    } else if (command == "NOOP") {
        reply(tag + " OK NOOP completed");
    } else if (command == "LOGOUT") {
        reply("* BYE logging out");
        reply(tag + " OK LOGOUT completed");
        closeClient();
    } else if (command == "LOGIN") {
        const auto arguments = imapArguments(rest);
        if (!arguments || arguments->size() != 2) {
            reply(tag + " BAD LOGIN takes a user and a password (atoms or quoted strings)");
            return;
        }
        // The tag is kept because the tagged answer to LOGIN is sent later, after the asynchronous
        // check.
        m_tag = tag;
        checkLogin(arguments->at(0), arguments->at(1));
    } else {
        reply(tag + " BAD command not available before LOGIN");
    }
}

void ClientSession::handlePop3Command(const QByteArray &line)
{
    const QByteArray command = firstWord(line).toUpper();
    // The argument is what follows the command and one blank: "USER joe" gives "joe". PASS is
    // accepted only after a USER, and a refusal clears the user, so USER must be sent again.
    const QByteArray argument = line.mid(command.size() + 1);
    if (command == "CAPA") {
        reply("+OK capability list follows");
        reply("USER");
        reply(".");
    } else if (command == "USER" && !argument.isEmpty()) {
        m_pop3User = argument;
        reply("+OK");
    } else if (command == "PASS" && !m_pop3User.isEmpty()) {
        checkLogin(m_pop3User, argument);
    } else if (command == "QUIT") {
        reply("+OK bye");
        closeClient();
    } else if (command == "NOOP") {
        reply("+OK");
    } else {
        reply("-ERR command not available before USER and PASS");
    }
}

// Success goes on to the token request. Failure sets Checking, which stops readCommands; after the
// delay the state returns to Command, the refusal is sent, and the lines that came meanwhile are
// read.
void ClientSession::checkLogin(const QByteArray &user, const QByteArray &password)
{
    // Both compared every time, so the time does not tell which was wrong.
    const bool userOk = constantTimeEquals(user, m_account.user.toUtf8());
    const bool secretOk = constantTimeEquals(password, m_secret);
    if (userOk && secretOk) {
        requestToken();
        return;
    }
    m_state = State::Checking;
    if (m_refused)
        m_refused();
    QTimer::singleShot(kRefusalDelayMs, this, [this] {
        m_state = State::Command;
        m_pop3User.clear();
        reply(m_account.isPop3() ? "-ERR [AUTH] wrong user or password"
                                 : m_tag + " NO [AUTHENTICATIONFAILED] wrong user or password");
        readCommands();
    });
}

void ClientSession::requestToken()
{
    // LoggingIn keeps commands unread while the token and the upstream login are pending; the
    // answer may come later through the callback.
    m_state = State::LoggingIn;
    if (!m_tokens) {
        refuseLogin("UNAVAILABLE", "the account is gone");
        return;
    }
    m_tokens->requestAccessToken(this, [this](TokenSource::Failure failure, const QByteArray &accessToken) {
        if (failure == TokenSource::Failure::SignInNeeded)
            return refuseLogin("AUTHENTICATIONFAILED", "sign-in needed");
        if (failure == TokenSource::Failure::Unreachable)
            return refuseLogin("UNAVAILABLE", "cannot reach the token endpoint");
        m_usedToken = accessToken;
        m_login = new UpstreamLogin(m_account, accessToken, this);
        connect(m_login, &UpstreamLogin::finished, this, &ClientSession::loginFinished);
        m_login->start();
    });
}

void ClientSession::loginFinished(UpstreamLogin::Outcome outcome, const QString &text)
{
    // The login object is deleted only later because takeSocket is still called on it below. If
    // the client closed in the meantime, the state is no longer LoggingIn and the outcome is
    // dropped.
    UpstreamLogin *login = m_login;
    m_login = nullptr;
    login->deleteLater();
    if (m_state != State::LoggingIn)
        return;
    if (outcome == UpstreamLogin::Outcome::LoggedIn) {
        startSplice(login->takeSocket());
        return;
    }
    if (outcome == UpstreamLogin::Outcome::TokenRefused && !m_retried && m_tokens) {
        // Perhaps revoked or expired early: one new token, one new connection.
        m_retried = true;
        m_tokens->dropAccessToken(m_usedToken);
        requestToken();
        return;
    }
    if (outcome == UpstreamLogin::Outcome::TokenRefused) {
        logAccount(LOG_WARNING, m_account.user, m_account.server,
            QStringLiteral("the server refused the access token: ") + text);
        refuseLogin("AUTHENTICATIONFAILED", "the server refused the access token");
    } else {
        logAccount(
            LOG_WARNING, m_account.user, m_account.server, QStringLiteral("cannot log in at the server: ") + text);
        refuseLogin("UNAVAILABLE", "cannot log in at the server");
    }
}

void ClientSession::refuseLogin(const char *imapCode, const QByteArray &text)
{
    m_state = State::Command;
    m_pop3User.clear();
    m_retried = false;
    reply(m_account.isPop3() ? "-ERR " + text : m_tag + " NO [" + imapCode + "] " + text);
    // The 0 ms timer makes commands that arrived during the login be read after this call returns.
    QTimer::singleShot(0, this, &ClientSession::readCommands);
}

// readyRead stays connected to readCommands, which does nothing outside the Command state. A 1 MiB
// read buffer on each socket, with pump stopping once 1 MiB waits unsent, bounds memory, and
// bytesWritten restarts the flow.
void ClientSession::startSplice(QSslSocket *server)
{
    m_state = State::Spliced;
    m_server = server;
    m_server->setParent(this);
    m_usedToken.clear();
    reply(m_account.isPop3() ? QByteArrayLiteral("+OK logged in") : m_tag + " OK LOGIN completed");
    // Commands and answers go out at once (no Nagle delay per FETCH).
    m_client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_client->setReadBufferSize(kSpliceBuffer);
    m_server->setReadBufferSize(kSpliceBuffer);
    connect(m_client, &QTcpSocket::readyRead, this, [this] { pump(m_client, m_server); });
    connect(m_server, &QSslSocket::readyRead, this, [this] { pump(m_server, m_client); });
    connect(m_client, &QTcpSocket::bytesWritten, this, [this] { pump(m_server, m_client); });
    connect(m_server, &QSslSocket::bytesWritten, this, [this] { pump(m_client, m_server); });
    connect(m_server, &QSslSocket::disconnected, this, &ClientSession::sideClosed);
    // What either side sent before the splice began.
    pump(m_client, m_server);
    pump(m_server, m_client);
    if (m_server->state() != QAbstractSocket::ConnectedState)
        sideClosed();
}

void ClientSession::pump(QAbstractSocket *from, QAbstractSocket *to)
{
    // Data moves in pieces of at most 1 MiB until the source is empty or the destination holds 1
    // MiB unsent.
    if (!from || !to)
        return;
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kSpliceBuffer)
        to->write(from->read(qMin(from->bytesAvailable(), kSpliceBuffer)));
}

void ClientSession::sideClosed()
{
    // Runs on either socket's disconnect. The remaining buffered data is forwarded past the 1 MiB
    // bound. The session deletes itself only once both sockets are unconnected; otherwise the next
    // disconnected signal calls this again.
    if (m_state == State::Spliced) {
        // Everything either side sent still goes to the other, however slow
        // it reads: the connection ends here.
        if (m_server)
            m_client->write(m_server->readAll());
        if (m_server)
            m_server->write(m_client->readAll());
    }
    m_state = State::Closing;
    if (m_server && m_server->state() != QAbstractSocket::UnconnectedState)
        m_server->disconnectFromHost();
    if (m_client->state() != QAbstractSocket::UnconnectedState)
        m_client->disconnectFromHost();
    const bool serverDone = !m_server || m_server->state() == QAbstractSocket::UnconnectedState;
    if (serverDone && m_client->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void ClientSession::reply(const QByteArray &line)
{
    // Every reply line ends in CR LF.
    m_client->write(line + "\r\n");
}

void ClientSession::closeClient()
{
    m_state = State::Closing;
    // disconnectFromHost lets pending bytes, such as a BYE, go out first. If the socket is still
    // connected, sideClosed deletes the session when it disconnects.
    m_client->disconnectFromHost();
    if (m_client->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

} // namespace corvane::oauthproxy
