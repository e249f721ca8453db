// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_servers.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

// Checks done() before the deadline on every pass, so a condition that already holds returns true
// even with a zero timeout; between checks it runs pending events for up to 20 ms, which lets the
// sockets in this file make progress.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

const TestTls &TestTls::get()
{
    // A function-local static, so the openssl run and the change to the default TLS configuration
    // happen once per process, on the first call.
    static const TestTls tls = [] {
        TestTls made;
        // The directory and both files are deleted when the lambda returns, which is after their
        // contents have been read.
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", dir.filePath("key"),
                "-out", dir.filePath("crt")});
        openssl.waitForFinished(30000);
        QFile crt(dir.filePath("crt")), key(dir.filePath("key"));
        // If either file cannot be opened, the certificate and the key stay default-constructed.
        if (crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            made.certificate = QSslCertificate(crt.readAll());
            made.key = QSslKey(key.readAll(), QSsl::Ec);
        }
        // Sockets that use the default configuration trust the certificate only if they are made
        // after this runs, so tests should call get() before they connect as clients.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificate(made.certificate);
        QSslConfiguration::setDefaultConfiguration(config);
        return made;
    }();
    return tls;
}

namespace {

QSslSocket *serverSocket(qintptr descriptor, QObject *parent)
{
    // The socket is owned by the server passed as parent. Encryption is not started here; each
    // caller decides when the handshake begins.
    auto *socket = new QSslSocket(parent);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(TestTls::get().certificate);
    socket->setPrivateKey(TestTls::get().key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    return socket;
}

void reply(QSslSocket *socket, const QByteArray &line)
{
    socket->write(line + "\r\n");
}

} // namespace

ScriptedMailServer::ScriptedMailServer()
{
    listen(QHostAddress::LocalHost);
}

void ScriptedMailServer::incomingConnection(qintptr descriptor)
{
    QSslSocket *socket = serverSocket(descriptor, this);
    // Each connection's protocol state lives in a dynamic property: "command", then "response" or
    // "failing" during authentication, then "spliced" once a login succeeds.
    socket->setProperty("state", "command");
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        // Line parsing stops as soon as a login splices the connection, so any bytes that follow
        // in the same read are echoed raw instead of being treated as commands.
        while (socket->property("state") != "spliced" && socket->canReadLine())
            handleLine(socket, socket->readLine().trimmed());
        if (socket->property("state") == "spliced")
            socket->write(socket->readAll());
    });
    const QByteArray greeting = pop3 ? "+OK scripted" : "* OK scripted";
    // With implicit TLS the greeting waits for the handshake to finish; otherwise it is sent in
    // clear straight away.
    if (implicitTls) {
        connect(socket, &QSslSocket::encrypted, this, [socket, greeting] { reply(socket, greeting); });
        socket->startServerEncryption();
    } else {
        reply(socket, greeting);
    }
}

void ScriptedMailServer::handleLine(QSslSocket *socket, const QByteArray &line)
{
    const QByteArray state = socket->property("state").toByteArray();
    if (state == "response") {
        checkResponse(socket, line);
        return;
    }
    // After the error challenge, the client's next line gets the failure whatever it holds.
    if (state == "failing") { // the client's answer to the error challenge
        socket->setProperty("state", "command");
        reply(socket, pop3 ? "-ERR [AUTH] bad token" : "C3 NO [AUTHENTICATIONFAILED] bad token");
        return;
    }
    const QList<QByteArray> words = line.split(' ');
    // IMAP lines begin with a tag and POP3 lines do not. For example, "a1 AUTHENTICATE XOAUTH2
    // abc" gives tag a1 and initial response abc (word 3), while POP3 "AUTH XOAUTH2 abc" has it as
    // word 2.
    const QByteArray command = (pop3 ? words.value(0) : words.value(1)).toUpper();
    const QByteArray tag = pop3 ? QByteArray() : words.value(0);
    const QByteArray mechanisms = oauthBearer ? "OAUTHBEARER XOAUTH2" : "XOAUTH2";
    if (command == "STARTTLS" || command == "STLS") {
        // The OK is queued before the handshake starts, so the client reads it unencrypted.
        reply(socket, pop3 ? "+OK begin TLS" : tag + " OK begin TLS");
        socket->startServerEncryption();
    } else if (command == "CAPABILITY") {
        QByteArray capabilities = "* CAPABILITY IMAP4rev1";
        // Mechanisms are advertised only over TLS. With both flags set, this yields "* CAPABILITY
        // IMAP4rev1 AUTH=OAUTHBEARER AUTH=XOAUTH2 SASL-IR".
        if (socket->isEncrypted())
            capabilities += " AUTH=" + QByteArray(mechanisms).replace(" ", " AUTH=") + (saslIr ? " SASL-IR" : "");
        reply(socket, capabilities);
        reply(socket, tag + " OK done");
    } else if (command == "CAPA") {
        reply(socket, "+OK");
        if (socket->isEncrypted())
            reply(socket, "SASL " + mechanisms);
        reply(socket, "USER");
        reply(socket, ".");
    } else if (command == "AUTHENTICATE" || command == "AUTH") {
        const QByteArray initial = pop3 ? words.value(2) : words.value(3);
        // An initial response on the command line is checked at once. Otherwise an empty "+ "
        // continuation is sent, and the next line is treated as the response.
        if (!initial.isEmpty()) {
            checkResponse(socket, initial);
        } else {
            socket->setProperty("state", "response");
            reply(socket, "+ ");
        }
    } else {
        reply(socket, pop3 ? "-ERR unknown" : tag + " BAD unknown");
    }
}

void ScriptedMailServer::checkResponse(QSslSocket *socket, const QByteArray &base64)
{
    const QByteArray response = QByteArray::fromBase64(base64);
    saslResponses.append(response);
    // The offset 12 is the length of "auth=Bearer ". The token runs up to the next \x01 separator,
    // and a response without that prefix yields an empty token.
    const qsizetype at = response.indexOf("auth=Bearer ");
    const QByteArray token = at < 0 ? QByteArray() : response.mid(at + 12, response.indexOf('\x01', at) - at - 12);
    if (goodTokens.contains(token)) {
        ++logins;
        socket->setProperty("state", "spliced");
        // The tagged IMAP reply always uses the tag C3, not the tag of the client's command.
        reply(socket, pop3 ? "+OK logged in" : "C3 OK [CAPABILITY IMAP4rev1 IDLE] logged in");
        return;
    }
    socket->setProperty("state", "failing");
    // Rejected logins get a base64 JSON challenge, and the connection moves to "failing".
    reply(socket, "+ " + QByteArray(R"({"status":"401","schemes":"bearer"})").toBase64());
}

ScriptedTokenEndpoint::ScriptedTokenEndpoint()
{
    listen(QHostAddress::LocalHost);
}

void ScriptedTokenEndpoint::incomingConnection(qintptr descriptor)
{
    QSslSocket *socket = serverSocket(descriptor, this);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        // Bytes are collected in a property across readyRead signals until the headers and the
        // whole body have arrived.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        // Header names are matched without regard to case, and 15 is the length of
        // "content-length:". Without that header the body is taken as empty.
        for (const QByteArray &header : request.left(end).split('\n'))
            if (header.toLower().startsWith("content-length:"))
                length = header.mid(15).trimmed().toLongLong();
        // For example, with the blank line at offset 100 and Content-Length 20, the handler waits
        // until 124 bytes have arrived.
        if (request.size() < end + 4 + length)
            return;
        // Form encoding writes spaces as '+', which are turned back into spaces before the query
        // is parsed.
        const QUrlQuery form(QString::fromLatin1(request.mid(end + 4, length)).replace('+', ' '));
        requests.append(form);
        const auto [status, body] = answer(form);
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // One request per connection: the answer says "Connection: close", and the socket then
        // closes.
        socket->disconnectFromHost();
    });
    socket->startServerEncryption();
}

bool LineClient::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // Waiting also ends on UnconnectedState, so a refused connection returns false without waiting
    // for the whole timeout.
    waitUntil([this] {
        return m_socket.state() == QAbstractSocket::ConnectedState
            || m_socket.state() == QAbstractSocket::UnconnectedState;
    });
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QByteArray LineClient::line(int timeoutMs)
{
    if (!waitUntil([this] { return m_socket.canReadLine(); }, timeoutMs))
        return "<none>";
    return m_socket.readLine().trimmed();
}

bool LineClient::closedByPeer(int timeoutMs)
{
    return waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}
