// SPDX-License-Identifier: GPL-3.0-or-later
// One connection from the daemon: the little of IMAP (CAPABILITY, NOOP,
// LOGOUT, LOGIN) or POP3 (CAPA, USER, PASS, QUIT) it needs to log in with
// the account's user and secret; then the login at the server with the
// access token, and from there on the bytes copied both ways unread.
#pragma once

#include "ProxyAccount.h"
#include "TokenSource.h"
#include "UpstreamLogin.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <functional>

namespace corvane::oauthproxy {

class ClientSession : public QObject {
    Q_OBJECT
public:
    // refused: called when a client gave a wrong user or secret (the caller
    // logs it, at most once a minute).
    ClientSession(QTcpSocket *client, const ProxyAccount &account, const QByteArray &secret, TokenSource *tokens,
        std::function<void()> refused, QObject *parent = nullptr);
    ~ClientSession() override;

    void start();

private:
    enum class State { Command, Checking, LoggingIn, Spliced, Closing };

    void readCommands();
    void handleImapCommand(const QByteArray &line);
    void handlePop3Command(const QByteArray &line);
    void checkLogin(const QByteArray &user, const QByteArray &password);
    void requestToken();
    void loginFinished(UpstreamLogin::Outcome outcome, const QString &text);
    void refuseLogin(const char *imapCode, const QByteArray &text);
    void startSplice(QSslSocket *server);
    void pump(QAbstractSocket *from, QAbstractSocket *to);
    void sideClosed();
    void reply(const QByteArray &line);
    void closeClient();

    QTcpSocket *m_client;
    QPointer<QSslSocket> m_server;
    ProxyAccount m_account;
    QByteArray m_secret;
    QPointer<TokenSource> m_tokens;
    std::function<void()> m_refused;
    QPointer<UpstreamLogin> m_login;
    State m_state = State::Command;
    QByteArray m_tag;       // IMAP: the LOGIN command's tag
    QByteArray m_pop3User;  // POP3: the name given with USER
    QByteArray m_usedToken; // the access token of the login under way
    bool m_retried = false;
};

} // namespace corvane::oauthproxy
