// SPDX-License-Identifier: GPL-3.0-or-later
// The access token of one account: kept in memory only, refreshed from the
// refresh token in ID.token when there is none or it is about to expire.
// Connections that ask while a refresh runs wait for that one refresh.  The
// account's sign-in state is logged when it changes ("signed in", "sign-in
// needed: TEXT"), not at every poll.
#pragma once

#include "ProxyAccount.h"
#include "ProxyFiles.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace corvane::oauthproxy {

class TokenSource : public QObject {
    Q_OBJECT
public:
    enum class Failure { None, SignInNeeded, Unreachable };
    using Callback = std::function<void(Failure failure, const QByteArray &accessToken)>;

    TokenSource(const ProxyPaths &paths, QNetworkAccessManager *network, QObject *parent = nullptr);

    // Takes the account's endpoint, client and scope; a change drops the
    // access token.
    void configure(const ProxyAccount &account);
    // Reads ID.token again; a new refresh token drops the access token and
    // makes the next good refresh log "signed in".
    void reloadRefreshToken();

    // Calls back (at once, or once the refresh ends) unless context is gone.
    void requestAccessToken(QObject *context, Callback callback);
    // The server refused this token: the next request refreshes.
    void dropAccessToken(const QByteArray &accessToken);

private:
    enum class SignIn { Unknown, SignedIn, Needed };
    struct Waiter {
        QPointer<QObject> context;
        Callback callback;
    };

    void startRefresh();
    void refreshFinished(QNetworkReply *reply, quint64 generation);
    void finishWaiters(Failure failure);
    void setSignInNeeded(const QString &text);
    void setUnreachable(const QString &text);

    ProxyPaths m_paths;
    QNetworkAccessManager *m_network;
    ProxyAccount m_account;
    QByteArray m_refreshToken;
    QByteArray m_accessToken;
    QDeadlineTimer m_validUntil;
    QList<Waiter> m_waiters;
    QPointer<QNetworkReply> m_reply;
    quint64 m_generation = 0;
    SignIn m_signIn = SignIn::Unknown;
    QString m_lastProblem; // what was logged last, so a repeat is not logged again
};

} // namespace corvane::oauthproxy
