// SPDX-License-Identifier: GPL-3.0-or-later
#include "TokenSource.h"

#include "ProxyLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <syslog.h>

namespace corvane::oauthproxy {

namespace {

// A refresh is aborted once no data has moved for 30 seconds.
constexpr int kRefreshTimeoutMs = 30000;
constexpr qint64 kDefaultLifetimeSeconds = 3600;

QByteArray formField(const char *name, const QString &value)
{
    // Values are percent-encoded: a scope "a b" goes out as scope=a%20b.
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// "error: error_description" of an OAuth2 error answer; empty when the body
// is not one.
QString providerErrorText(const QByteArray &body)
{
    // A body that is not a JSON object yields an empty object and so an empty text.
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString error = answer.value(QStringLiteral("error")).toString();
    if (error.isEmpty())
        return {};
    const QString description = answer.value(QStringLiteral("error_description")).toString();
    return plainErrorText(description.isEmpty() ? error : error + QStringLiteral(": ") + description);
}

} // namespace

TokenSource::TokenSource(const ProxyPaths &paths, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_paths(paths)
    , m_network(network)
{ }

void TokenSource::configure(const ProxyAccount &account)
{
    // Only the token request's fields count; a changed server, user or port keeps the access
    // token. The first call compares with an empty account.
    const bool changed = account.tokenEndpoint != m_account.tokenEndpoint || account.clientId != m_account.clientId
        || account.clientSecret != m_account.clientSecret || account.scope != m_account.scope;
    m_account = account;
    if (changed) {
        m_accessToken.clear();
        // A new generation marks a refresh already under way as stale for when it finishes.
        ++m_generation;
    }
}

void TokenSource::reloadRefreshToken()
{
    const QByteArray token =
        readOneLineFile(m_paths.tokenPath(m_account.id), kOAuthTokenMaxBytes).value_or(QByteArray());
    // An unchanged token is skipped only once a refresh or a missing token has settled the sign-in
    // state.
    if (token == m_refreshToken && m_signIn != SignIn::Unknown)
        return;
    m_refreshToken = token;
    m_accessToken.clear();
    ++m_generation;
    if (m_refreshToken.isEmpty()) {
        setSignInNeeded(QStringLiteral("no sign-in yet"));
    } else if (m_signIn == SignIn::SignedIn) {
        // A new sign-in: its first good refresh is logged again.
        m_signIn = SignIn::Unknown;
    }
    // Its finish then meets a changed generation and starts a new refresh for the connections
    // still waiting.
    if (m_reply)
        m_reply->abort();
}

void TokenSource::requestAccessToken(QObject *context, Callback callback)
{
    // A cached token inside its validity is handed over before this call returns.
    if (!m_accessToken.isEmpty() && !m_validUntil.hasExpired()) {
        callback(Failure::None, m_accessToken);
        return;
    }
    m_waiters.append({context, std::move(callback)});
    if (!m_reply)
        startRefresh();
}

void TokenSource::dropAccessToken(const QByteArray &accessToken)
{
    // Only the token in use is dropped, so a session refused with an older token does not discard
    // a newer one.
    if (accessToken == m_accessToken)
        m_accessToken.clear();
}

void TokenSource::startRefresh()
{
    // Waiters fail at once; setSignInNeeded logs only when the state or its text changes.
    if (m_refreshToken.isEmpty()) {
        setSignInNeeded(QStringLiteral("no sign-in yet"));
        finishWaiters(Failure::SignInNeeded);
        return;
    }
    QNetworkRequest request {QUrl(m_account.tokenEndpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kRefreshTimeoutMs);
    // Redirects are not followed, so the form with the refresh token goes only to the configured
    // endpoint.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QByteArray body = "grant_type=refresh_token&" + formField("refresh_token", QString::fromLatin1(m_refreshToken))
        + '&' + formField("client_id", m_account.clientId);
    if (!m_account.clientSecret.isEmpty())
        body += '&' + formField("client_secret", m_account.clientSecret);
    body += '&' + formField("scope", m_account.scope);
    QNetworkReply *reply = m_network->post(request, body);
    m_reply = reply;
    // The generation at send time travels with the reply so refreshFinished can spot a stale
    // answer.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { refreshFinished(reply, generation); });
}

void TokenSource::refreshFinished(QNetworkReply *reply, quint64 generation)
{
    // deleteLater, since this runs inside the reply's own finished signal.
    reply->deleteLater();
    if (m_reply == reply)
        m_reply = nullptr;
    if (generation != m_generation) {
        // The refresh token or the endpoint changed meanwhile: ask again.
        if (!m_waiters.isEmpty())
            startRefresh();
        return;
    }
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Failures without a 4xx status count as unreachable: a 503 logs "HTTP 503", a timeout with
    // status 0 logs Qt's error text.
    if (reply->error() != QNetworkReply::NoError && (status < 400 || status > 499)) {
        setUnreachable(status > 0 ? QStringLiteral("HTTP %1").arg(status) : reply->errorString());
        finishWaiters(Failure::Unreachable);
        return;
    }
    if (status >= 400) {
        const QString text = providerErrorText(body);
        // A 4xx with an OAuth error in its body, such as invalid_grant, means a new sign-in is
        // needed; a 4xx without one counts as unreachable.
        if (text.isEmpty()) {
            setUnreachable(QStringLiteral("HTTP %1").arg(status));
            finishWaiters(Failure::Unreachable);
        } else {
            setSignInNeeded(text);
            finishWaiters(Failure::SignInNeeded);
        }
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QByteArray accessToken = answer.value(QStringLiteral("access_token")).toString().toLatin1();
    if (accessToken.isEmpty()) {
        setUnreachable(QStringLiteral("the answer holds no access token"));
        finishWaiters(Failure::Unreachable);
        return;
    }
    // A number or a numeric string is read; missing or unreadable gives 0, then the default.
    qint64 lifetime = answer.value(QStringLiteral("expires_in")).toVariant().toLongLong();
    if (lifetime <= 0)
        lifetime = kDefaultLifetimeSeconds;
    // Refresh a minute before the end, or halfway through a short lifetime.
    const qint64 margin = qMin<qint64>(60, lifetime / 2);
    m_accessToken = accessToken;
    // Example: 3600 s gives a margin of 60 and 3540 s of use; 90 s a margin of 45; 1 s no margin.
    m_validUntil.setRemainingTime((lifetime - margin) * 1000);

    const QByteArray rotated = answer.value(QStringLiteral("refresh_token")).toString().toLatin1();
    // A rotated refresh token is adopted only once written with mode 0600, so file and memory
    // agree and the next reloadRefreshToken sees no change; if the write fails the old one stays
    // in use.
    if (!rotated.isEmpty() && rotated != m_refreshToken) {
        QString problem;
        if (writeFileAtomically(m_paths.tokenPath(m_account.id), rotated + '\n', 0600, &problem))
            m_refreshToken = rotated;
        else
            logAccount(LOG_ERR, m_account.user, m_account.server,
                QStringLiteral("cannot keep the new refresh token: ") + problem);
    }
    if (m_signIn != SignIn::SignedIn)
        logAccount(LOG_NOTICE, m_account.user, m_account.server, QStringLiteral("signed in"));
    m_signIn = SignIn::SignedIn;
    // Clearing it lets the same problem be logged again should it come back.
    m_lastProblem.clear();
    finishWaiters(Failure::None);
}

void TokenSource::finishWaiters(Failure failure)
{
    // The list is taken before any callback runs, so a callback that asks again joins a fresh list
    // or gets the cached token; waiters whose context was destroyed are skipped.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    const QByteArray token = failure == Failure::None ? m_accessToken : QByteArray();
    for (const Waiter &waiter : waiters)
        if (waiter.context)
            waiter.callback(failure, token);
}

void TokenSource::setSignInNeeded(const QString &text)
{
    const QString line = QStringLiteral("sign-in needed: ") + text;
    // Logged when the state becomes Needed or its text changes.
    if (m_signIn != SignIn::Needed || m_lastProblem != line)
        logAccount(LOG_WARNING, m_account.user, m_account.server, line);
    m_signIn = SignIn::Needed;
    m_lastProblem = line;
}

void TokenSource::setUnreachable(const QString &text)
{
    const QString line = QStringLiteral("cannot reach the token endpoint: ") + plainErrorText(text);
    // The sign-in state stays as it is; only a line differing from the last logged one is logged.
    if (m_lastProblem != line)
        logAccount(LOG_WARNING, m_account.user, m_account.server, line);
    m_lastProblem = line;
}

} // namespace corvane::oauthproxy
