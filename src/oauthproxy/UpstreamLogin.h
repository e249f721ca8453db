// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to the account's server: TLS (from the first byte, or
// after STARTTLS / STLS) with the certificate checked against the system's
// authorities and the server's name, the server's capabilities, then SASL
// OAUTHBEARER where offered, else XOAUTH2, with the access token.  Once
// logged in, the socket is handed to the caller as it is, unread bytes and
// all.
#pragma once

#include "ProxyAccount.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace corvane::oauthproxy {

class UpstreamLogin : public QObject {
    Q_OBJECT
public:
    enum class Outcome { LoggedIn, TokenRefused, Failed };
    Q_ENUM(Outcome)

    UpstreamLogin(const ProxyAccount &account, const QByteArray &accessToken, QObject *parent = nullptr);
    ~UpstreamLogin() override;

    void start();
    // After LoggedIn: the socket, no longer connected to this object.
    QSslSocket *takeSocket();

    // The SASL initial responses (before base64), for the tests.
    static QByteArray oauthBearerResponse(const QString &user, const QString &host, int port, const QByteArray &token);
    static QByteArray xoauth2Response(const QString &user, const QByteArray &token);

signals:
    // text: why, for the log (plain text; never the token).
    void finished(corvane::oauthproxy::UpstreamLogin::Outcome outcome, const QString &text);

private:
    enum class Step { Greeting, StartTls, Encrypting, Capability, AuthContinuation, AuthResult, Done };

    void readLines();
    void handleImapLine(const QByteArray &line);
    void handlePop3Line(const QByteArray &line);
    void afterTls();
    void authenticate();
    void sendInitialResponse();
    void serverChallenge(const QByteArray &payload);
    void send(const QByteArray &line);
    void finish(Outcome outcome, const QString &text);

    ProxyAccount m_account;
    QByteArray m_accessToken;
    QPointer<QSslSocket> m_socket;
    QTimer m_deadline;
    Step m_step = Step::Greeting;
    QList<QByteArray> m_capabilities; // upper case
    bool m_inCapaList = false;
    bool m_oauthBearer = false;
    QString m_serverError;
    QStringList m_tlsErrors;
};

} // namespace corvane::oauthproxy
