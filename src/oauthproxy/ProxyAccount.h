// SPDX-License-Identifier: GPL-3.0-or-later
// One account of the proxy configuration, as the proxy's classes use it.
#pragma once

#include "OAuthProxyConfig.h"

#include <QByteArray>
#include <QString>

namespace corvane::oauthproxy {

struct ProxyAccount {
    QString id, protocol, server, user, tokenEndpoint, clientId, clientSecret, scope;
    int listenPort = 0, serverPort = 0;
    bool implicitTls = true;

    bool isPop3() const { return protocol == QLatin1String("pop3"); }

    static ProxyAccount fromConfig(const OAuthProxyAccount &a)
    {
        auto q = [](const std::string &s) { return QString::fromStdString(s); };
        return {q(a.id), q(a.protocol), q(a.server), q(a.user), q(a.tokenEndpoint), q(a.clientId), q(a.clientSecret),
            q(a.scope), a.listenPort, a.serverPort, a.implicitTls};
    }
};

} // namespace corvane::oauthproxy
