// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy's lines in the mail log: syslog, facility mail, with the
// account's user and server in front so that health can map each line to
// its account.  Tokens, secrets and request bodies are never passed here.
#pragma once

#include <QString>

#include <functional>

namespace corvane::oauthproxy {

// Opens syslog (ident corvane-oauth-proxy, LOG_PID, facility mail); with
// alsoStderr every line is copied to standard error (--foreground).
void openProxyLog(bool alsoStderr);

// "USER at SERVER: TEXT" at the given syslog priority.
void logAccount(int priority, const QString &user, const QString &server, const QString &text);
// A line about the proxy itself.
void logProxy(int priority, const QString &text);

// Sends every line to sink instead of syslog (tests); nullptr: syslog.
void setLogSink(std::function<void(int priority, const QString &line)> sink);

// A provider's or a server's text made fit for one log line and for plain
// text display: control characters removed, at most 300 characters.
QString plainErrorText(const QString &text);

} // namespace corvane::oauthproxy
