// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProxyLog.h"

#include "OAuthProxyConfig.h"

#include <syslog.h>

namespace corvane::oauthproxy {

void openProxyLog(bool alsoStderr)
{
    openlog(kOAuthProxySyslogIdent, LOG_PID | (alsoStderr ? LOG_PERROR : 0), LOG_MAIL);
}

void logProxy(int priority, const QString &text)
{
    syslog(priority, "%s", text.toUtf8().constData());
}

void logAccount(int priority, const QString &user, const QString &server, const QString &text)
{
    logProxy(priority, user + QStringLiteral(" at ") + server + QStringLiteral(": ") + text);
}

QString plainErrorText(const QString &text)
{
    QString plain;
    plain.reserve(qMin(text.size(), 300));
    for (const QChar c : text) {
        if (plain.size() >= 300)
            break;
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        plain.append(c);
    }
    return plain.trimmed();
}

} // namespace corvane::oauthproxy
