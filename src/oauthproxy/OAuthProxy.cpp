// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProxy.h"

#include "ClientSession.h"
#include "ProxyLog.h"
#include "TokenSource.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <syslog.h>

namespace corvane::oauthproxy {

namespace {

// A longer secret file reads as no secret at all, so the account gets an empty secret and the
// error logged below.
constexpr qint64 kMaxSecret = 1024;
// noteRefused logs one account's refusals at most once in this window.
constexpr qint64 kRefusalLogIntervalMs = 60000;

} // namespace

struct OAuthProxy::Account {
    ProxyAccount settings;
    QByteArray secret;
    TokenSource *tokens = nullptr;
    QTcpServer *server = nullptr;
    QElapsedTimer lastRefusalLogged;
};

OAuthProxy::OAuthProxy(const ProxyPaths &paths, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_network(new QNetworkAccessManager(this))
{ }

OAuthProxy::~OAuthProxy()
{
    qDeleteAll(m_accounts);
}

bool OAuthProxy::load(QString *problem)
{
    QFile file(m_paths.configPath);
    QByteArray text;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("cannot read %1: %2").arg(m_paths.configPath, file.errorString());
            return false;
        }
        // At most 1 MiB plus one byte is read; a missing file leaves text empty and it is parsed
        // as such.
        text = file.read(1024 * 1024 + 1);
    }
    std::string why;
    const auto parsed = parseOAuthProxyConfig(std::string_view(text.constData(), size_t(text.size())), &why);
    if (!parsed) {
        *problem = QStringLiteral("%1: %2").arg(m_paths.configPath, QString::fromStdString(why));
        return false;
    }

    QMap<QString, Account *> kept;
    QStringList failures;
    for (const OAuthProxyAccount &entry : *parsed) {
        const ProxyAccount settings = ProxyAccount::fromConfig(entry);
        // take() moves a known account out of m_accounts, so afterwards only accounts no longer
        // listed remain there; a reused account keeps its token source and its cached access token
        // unless configure() drops it.
        Account *account = m_accounts.take(settings.id);
        if (!account) {
            account = new Account;
            account->tokens = new TokenSource(m_paths, m_network, this);
        }
        // Only a new account or a changed port needs a new listener. Example: port 10143 becoming
        // 10144 deletes the listener bound to 10143 here, and the loop below binds 10144.
        const bool rebind = !account->server || account->settings.listenPort != settings.listenPort;
        account->settings = settings;
        account->tokens->configure(settings);
        account->tokens->reloadRefreshToken();
        account->secret = readOneLineFile(m_paths.secretPath(settings.id), kMaxSecret).value_or(QByteArray());
        if (account->secret.isEmpty())
            logAccount(LOG_ERR, settings.user, settings.server,
                QStringLiteral("no secret in %1: every client is refused").arg(m_paths.secretPath(settings.id)));
        if (rebind) {
            delete account->server;
            // The listener is a child of the token source, so deleting the token source of a
            // removed account closes it.
            account->server = new QTcpServer(account->tokens);
            connect(account->server, &QTcpServer::newConnection, this, [this, account] { acceptConnections(account); });
        }
        kept.insert(settings.id, account);
    }
    // Accounts no longer listed: their listeners and connections end.
    for (Account *gone : std::as_const(m_accounts)) {
        delete gone->tokens;
        delete gone;
    }
    m_accounts = kept;
    // Listening only now: a port may have been freed by a removed or moved account.
    for (Account *account : std::as_const(m_accounts)) {
        const ProxyAccount &settings = account->settings;
        // A listener that failed at an earlier load is still not listening, so each load tries it
        // again; one failure leaves the other accounts listening.
        if (!account->server->isListening()
            && !account->server->listen(QHostAddress(QLatin1String(kOAuthProxyAddress)), quint16(settings.listenPort)))
            failures.append(QStringLiteral("cannot listen on %1 port %2 for %3 at %4: %5")
                                .arg(QLatin1String(kOAuthProxyAddress))
                                .arg(settings.listenPort)
                                .arg(settings.user, settings.server, account->server->errorString()));
    }
    if (!failures.isEmpty()) {
        *problem = failures.join(QStringLiteral("; "));
        return false;
    }
    return true;
}

void OAuthProxy::acceptConnections(Account *account)
{
    // One newConnection signal can stand for several queued clients, so the queue is drained.
    while (QTcpSocket *client = account->server->nextPendingConnection()) {
        if (m_requiredUid >= 0) {
            // The peer's port goes in as the local one: that row of the table is the client's own
            // socket, so its uid is the client process's user. An unknown owner is refused like a
            // wrong one.
            const auto owner = loopbackConnectionOwner(client->peerPort(), client->localPort());
            if (!owner || long(*owner) != m_requiredUid) {
                noteRefused(account);
                client->abort();
                client->deleteLater();
                continue;
            }
        }
        // The session is a child of the token source too, so removing the account at a reload ends
        // its sessions.
        auto *session = new ClientSession(
            client, account->settings, account->secret, account->tokens, [this, account] { noteRefused(account); },
            account->tokens);
        session->start();
    }
}

void OAuthProxy::noteRefused(Account *account)
{
    // The timer starts invalid, so the first refusal is always logged. Example: refusals at 0 s,
    // 30 s and 61 s are logged at 0 s and 61 s only.
    if (account->lastRefusalLogged.isValid() && !account->lastRefusalLogged.hasExpired(kRefusalLogIntervalMs))
        return;
    account->lastRefusalLogged.start();
    logAccount(LOG_WARNING, account->settings.user, account->settings.server,
        QStringLiteral("refused a client without the account's secret"));
}

} // namespace corvane::oauthproxy
