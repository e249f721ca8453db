// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProxyLog.h"

#include "OAuthProxyConfig.h"

#include <syslog.h>

namespace corvane::oauthproxy {

namespace {
std::function<void(int, const QString &)> g_sink;
} // namespace

void setLogSink(std::function<void(int priority, const QString &line)> sink)
{
    g_sink = std::move(sink);
}

void openProxyLog(bool alsoStderr)
{
    openlog(kOAuthProxySyslogIdent, LOG_PID | (alsoStderr ? LOG_PERROR : 0), LOG_MAIL);
}

void logProxy(int priority, const QString &text)
{
    if (g_sink) {
        g_sink(priority, text);
        return;
    }
    // The text is passed as the argument of "%s", so a percent sign in it is never read as a
    // format directive.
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
        // The limit counts kept characters and is checked before each append, so at most 300 reach
        // trimmed().
        if (plain.size() >= 300)
            break;
        // Control characters and the Unicode line and paragraph separators are dropped, not
        // replaced: "a\nb" becomes "ab".
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            continue;
        plain.append(c);
    }
    return plain.trimmed();
}

} // namespace corvane::oauthproxy
