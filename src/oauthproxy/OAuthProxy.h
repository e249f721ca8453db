// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy: one loopback listener per account of the configuration, each
// with its secret and its token source.  load() reads everything again (at
// start and on SIGHUP): new accounts get a listener, gone ones lose theirs,
// a changed listen port is bound anew, new refresh tokens count at once.
#pragma once

#include "ProxyAccount.h"
#include "ProxyFiles.h"

#include <QElapsedTimer>
#include <QMap>
#include <QObject>

class QNetworkAccessManager;
class QTcpServer;

namespace corvane::oauthproxy {

class TokenSource;

class OAuthProxy : public QObject {
    Q_OBJECT
public:
    explicit OAuthProxy(const ProxyPaths &paths, QObject *parent = nullptr);
    ~OAuthProxy() override;

    // False with *problem when the configuration cannot be read or a port
    // cannot be bound; what could be kept keeps running.
    bool load(QString *problem);
    // Only connections whose socket belongs to this user id are served
    // (the daemon runs as root; tests run as themselves); -1 serves anyone.
    void setRequiredPeerUid(long uid) { m_requiredUid = uid; }
    int accountCount() const { return int(m_accounts.size()); }

private:
    struct Account;

    void acceptConnections(Account *account);
    void noteRefused(Account *account);

    ProxyPaths m_paths;
    QNetworkAccessManager *m_network;
    QMap<QString, Account *> m_accounts; // by ID
    long m_requiredUid = -1;
};

} // namespace corvane::oauthproxy
