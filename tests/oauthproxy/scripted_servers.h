// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted stand-ins for a mail server and a token endpoint, both over TLS
// with a certificate for "localhost" that the test trusts, and a client
// that waits for lines while the event loop runs.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>

// Runs the event loop until done() or the time is up; returns done().
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000);

// A key and a self-signed certificate for localhost, added to the default
// TLS configuration's authorities (made once, with openssl).
struct TestTls {
    QSslCertificate certificate;
    QSslKey key;
    static const TestTls &get();
};

// IMAP or POP3 as a server that accepts the tokens in goodTokens.  After the
// login it echoes every byte back.
class ScriptedMailServer : public QTcpServer {
public:
    bool pop3 = false;
    bool implicitTls = true;
    bool oauthBearer = true; // else XOAUTH2 only
    bool saslIr = true;      // IMAP: SASL-IR advertised
    QSet<QByteArray> goodTokens;
    QList<QByteArray> saslResponses; // decoded, in order
    int logins = 0;

    ScriptedMailServer();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void handleLine(QSslSocket *socket, const QByteArray &line);
    void checkResponse(QSslSocket *socket, const QByteArray &base64);
};

// POST /token: answer(form) gives the status and the JSON body.
class ScriptedTokenEndpoint : public QTcpServer {
public:
    std::function<QPair<int, QByteArray>(const QUrlQuery &form)> answer;
    QList<QUrlQuery> requests;

    ScriptedTokenEndpoint();
    QString url() const { return QStringLiteral("https://localhost:%1/token").arg(serverPort()); }

protected:
    void incomingConnection(qintptr descriptor) override;
};

class LineClient {
public:
    bool connectTo(quint16 port);
    void send(const QByteArray &line) { m_socket.write(line + "\r\n"); }
    // The next line without CR LF; "<none>" when none came in time.
    QByteArray line(int timeoutMs = 10000);
    bool closedByPeer(int timeoutMs = 10000);
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};
