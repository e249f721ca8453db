// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthSignIn.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <array>

namespace gateway {

namespace {

// Used as each POST's transfer timeout, so a request that moves no data for 30 seconds is aborted
// and ends with a network error.
constexpr int kRequestTimeoutMs = 30000;
// providerErrorText caps its result at this many characters, the ellipsis included.
constexpr qsizetype kErrorTextMax = 300;
// RFC 8628: the interval when the provider gives none, and what slow_down adds.
constexpr int kDefaultIntervalSeconds = 5;
constexpr int kSlowDownSeconds = 5;
// Sent as grant_type in every device-flow poll of the token endpoint.
constexpr char kDeviceGrant[] = "urn:ietf:params:oauth:grant-type:device_code";

// Used when a token answer carries an access token but no refresh token; the sign-in then fails,
// since only the refresh token is handed out.
QString noRefreshTokenText()
{
    return QStringLiteral("the provider gave no refresh token: ask for offline access");
}

QByteArray base64Url(const QByteArray &bytes)
{
    // Without padding, 32 bytes become 43 characters; this holds both for the verifier's random
    // bytes and for the 32-byte SHA-256 challenge.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A PKCE code verifier: 32 random bytes, 43 characters of base64url.
QByteArray makeCodeVerifier()
{
    // Eight 32-bit words from the system generator give the verifier's 32 random bytes.
    std::array<quint32, 8> words {};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64Url(QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words))));
}

// What a token or device endpoint answered, as JSON (empty when it was not).
QJsonObject answerJson(const QByteArray &body)
{
    // A body that is not JSON, or not a JSON object, yields an empty object, so later checks for
    // "error" or "access_token" simply find nothing.
    return QJsonDocument::fromJson(body).object();
}

// The failure of a request: the provider's error when it gave one, the
// network's otherwise.
QString requestFailure(QNetworkReply *reply, const QJsonObject &json, const QString &what)
{
    // Only a string "error" counts as the provider's error; otherwise an HTTP 502 with an HTML
    // body gives "the token request failed: HTTP status 502", and no status at all falls back to
    // Qt's error string.
    if (json.value(QLatin1String("error")).isString())
        return OAuthSignIn::providerErrorText(
            json.value(QLatin1String("error")).toString(), json.value(QLatin1String("error_description")).toString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString detail = status > 0 ? QStringLiteral("HTTP status %1").arg(status) : reply->errorString();
    return OAuthSignIn::providerErrorText(QStringLiteral("%1 failed").arg(what), detail);
}

} // namespace

// Hands the answer of Qt's token request to the sign-in instead of Qt's own
// handling, which drops an error answer without a word.
class LoopbackReplyHandler : public QOAuthHttpServerReplyHandler {
public:
    LoopbackReplyHandler(std::function<void(QNetworkReply *)> onTokenReply, QObject *parent)
        : QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, parent)
        , onTokenReply(std::move(onTokenReply))
    { }
    // Every token reply, success or error, goes to the callback instead of Qt's parsing.
    void networkReplyFinished(QNetworkReply *reply) override { onTokenReply(reply); }

private:
    std::function<void(QNetworkReply *)> onTokenReply;
};

QString OAuthSignIn::providerErrorText(const QString &error, const QString &description)
{
    // " access_denied " with an empty description gives "access_denied"; with description "Bad
    // code" it gives "access_denied: Bad code".
    QString text = description.trimmed().isEmpty()
        ? error.trimmed()
        : QStringLiteral("%1: %2").arg(error.trimmed(), description.trimmed());
    // Newlines, tabs and format characters such as direction marks from the provider's text are
    // dropped.
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    if (text.size() > kErrorTextMax) {
        // 299 characters plus the ellipsis keep the result at exactly 300.
        text.truncate(kErrorTextMax - 1);
        text += QChar(0x2026);
    }
    return text;
}

OAuthSignIn::OAuthSignIn(const OAuthEndpoints &endpoints, QObject *parent)
    : QObject(parent)
    , endpoints(endpoints)
    , network(new QNetworkAccessManager(this))
{
    // Both are single shot: the deadline fires once, and the poll timer is restarted only after
    // each answer, so at most one poll is in flight.
    deadline.setSingleShot(true);
    pollTimer.setSingleShot(true);
    // A coarse timer may fire early, and a poll before the interval is up
    // earns a slow_down.
    pollTimer.setTimerType(Qt::PreciseTimer);
    connect(&pollTimer, &QTimer::timeout, this, &OAuthSignIn::pollToken);
}

OAuthSignIn::~OAuthSignIn()
{
    stop();
}

// Each value is percent-encoded before it is added, so an '&', '=' or '+' in a secret or scope
// cannot split or alter the form's fields.
QNetworkReply *OAuthSignIn::postForm(const QUrl &url, const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery form;
    for (const auto &[key, value] : fields)
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kRequestTimeoutMs);
    // The reply is a child of network, which is how stop finds and aborts it.
    return network->post(request, form.toString(QUrl::FullyEncoded).toLatin1());
}

// ---------------------------------------------------------------------------
// The device authorization grant

void OAuthSignIn::startDeviceFlow()
{
    // Ends any earlier sign-in of either kind before this one is marked active.
    stop();
    active = true;
    // finish runs synchronously here, so finished is emitted before startDeviceFlow returns.
    if (!endpoints.deviceUrl.isValid() || endpoints.deviceUrl.isEmpty()) {
        finish(false, {}, QStringLiteral("the provider has no device authorization endpoint"));
        return;
    }
    QNetworkReply *reply = postForm(endpoints.deviceUrl,
        {{QStringLiteral("client_id"), endpoints.clientId}, {QStringLiteral("scope"), endpoints.scope}});
    connect(reply, &QNetworkReply::finished, this, [this, reply] { deviceCodeAnswered(reply); });
}

void OAuthSignIn::deviceCodeAnswered(QNetworkReply *reply)
{
    // Freed even when the answer comes after cancel, as an aborted reply does.
    reply->deleteLater();
    if (!active)
        return;
    const QJsonObject json = answerJson(reply->readAll());
    if (reply->error() != QNetworkReply::NoError || json.contains(QLatin1String("error"))) {
        finish(false, {}, requestFailure(reply, json, QStringLiteral("the device authorization request")));
        return;
    }
    deviceCode = json.value(QLatin1String("device_code")).toString();
    const QString userCode = json.value(QLatin1String("user_code")).toString();
    // Some providers spell it verification_url.
    QUrl uri(json.value(QLatin1String("verification_uri")).toString());
    if (uri.isEmpty())
        uri = QUrl(json.value(QLatin1String("verification_url")).toString());
    if (deviceCode.isEmpty() || userCode.isEmpty() || !uri.isValid() || uri.isEmpty()) {
        finish(false, {}, QStringLiteral("the provider's device authorization answer lacks the code or the URL"));
        return;
    }
    // A missing expires_in means 900 seconds; zero or negative still gives the deadline at least
    // one second.
    const int expiresIn = json.value(QLatin1String("expires_in")).toInt(900);
    // A missing interval means 5 seconds; zero or negative is raised to 1.
    intervalSeconds = qMax(1, json.value(QLatin1String("interval")).toInt(kDefaultIntervalSeconds));
    // The deadline timer is shared by both flows with different messages, so the previous handler
    // must go before a new one is connected.
    deadline.disconnect();
    connect(&deadline, &QTimer::timeout, this, [this] {
        finish(false, {}, QStringLiteral("expired_token: the code expired before the sign-in was finished"));
    });
    deadline.start(std::chrono::seconds(qMax(1, expiresIn)));
    // Emitted before polling starts; verification_uri_complete may be absent, which gives an empty
    // URL.
    emit deviceCodeReady(
        uri, userCode, QUrl(json.value(QLatin1String("verification_uri_complete")).toString()), expiresIn);
    // A slot connected to deviceCodeReady may have cancelled; then no poll starts.
    if (active)
        pollTimer.start(std::chrono::seconds(intervalSeconds));
}

void OAuthSignIn::pollToken()
{
    QList<QPair<QString, QString>> fields {{QStringLiteral("grant_type"), QString::fromLatin1(kDeviceGrant)},
        {QStringLiteral("device_code"), deviceCode}, {QStringLiteral("client_id"), endpoints.clientId}};
    if (!endpoints.clientSecret.isEmpty())
        fields.append({QStringLiteral("client_secret"), endpoints.clientSecret});
    QNetworkReply *reply = postForm(endpoints.tokenUrl, fields);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { deviceTokenAnswered(reply); });
}

void OAuthSignIn::deviceTokenAnswered(QNetworkReply *reply)
{
    reply->deleteLater();
    if (!active)
        return;
    const QByteArray body = reply->readAll();
    const QString error = answerJson(body).value(QLatin1String("error")).toString();
    // Both keep polling; the interval only grows, e.g. 5 seconds after two slow_down answers
    // becomes 15.
    if (error == QLatin1String("authorization_pending") || error == QLatin1String("slow_down")) {
        if (error == QLatin1String("slow_down"))
            intervalSeconds += kSlowDownSeconds;
        pollTimer.start(std::chrono::seconds(intervalSeconds));
        return;
    }
    // Everything else (success, expired_token, access_denied, a network failure) is judged by the
    // shared token check.
    tokenAnswered(reply, body);
}

// ---------------------------------------------------------------------------
// The authorization code grant with PKCE and a loopback redirect

void OAuthSignIn::startLoopbackFlow()
{
    stop();
    active = true;
    // A new verifier for each start; stop clears it.
    codeVerifier = makeCodeVerifier();
    const QByteArray challenge = base64Url(QCryptographicHash::hash(codeVerifier, QCryptographicHash::Sha256));

    // Both are children of this object and are deleted through stop.
    flow = new QOAuth2AuthorizationCodeFlow(network, this);
    handler = new LoopbackReplyHandler(
        [this](QNetworkReply *reply) {
            // Qt deletes the reply once this returns.
            tokenAnswered(reply, reply->readAll());
        },
        this);
    if (!handler->isListening()) {
        finish(false, {}, QStringLiteral("no loopback port could be opened for the browser's answer"));
        return;
    }
    handler->setCallbackText(QStringLiteral("Corvane Gateway received the sign-in. You may close this page."));
    flow->setReplyHandler(handler);
    flow->setAuthorizationUrl(endpoints.authorizationUrl);
    flow->setAccessTokenUrl(endpoints.tokenUrl);
    flow->setClientIdentifier(endpoints.clientId);
    flow->setClientIdentifierSharedKey(endpoints.clientSecret);
    flow->setScope(endpoints.scope);
    // A copy is captured so the parameter function never reads the member that stop clears.
    const QByteArray verifier = codeVerifier;
    flow->setModifyParametersFunction(
        [challenge, verifier](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            // The challenge goes out with the browser's authorization URL and the verifier only
            // with the token request, as PKCE pairs them.
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
            }
        });
    connect(flow, &QAbstractOAuth::authorizeWithBrowser, this, &OAuthSignIn::openBrowser);
    // The provider's refusal, sent to the loopback address (access_denied ...).
    connect(
        flow, &QAbstractOAuth2::error, this, [this](const QString &error, const QString &description, const QUrl &) {
            // The answer's query is form-encoded: Qt leaves its '+' for a blank.
            const auto formDecoded = [](QString text) {
                // '+' is turned into a blank before percent-decoding, so "The+user+denied" reads
                // "The user denied" while an encoded %2B still decodes to '+'.
                return QUrl::fromPercentEncoding(text.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
            };
            finish(false, {}, providerErrorText(formDecoded(error), formDecoded(description)));
        });
    deadline.disconnect();
    connect(&deadline, &QTimer::timeout, this,
        [this] { finish(false, {}, QStringLiteral("the sign-in in the browser was not finished in time")); });
    deadline.start(std::chrono::seconds(loopbackTimeoutSeconds));
    // Started only after the handler, parameters, signals and deadline are all in place.
    flow->grant();
}

// ---------------------------------------------------------------------------
// Both flows

void OAuthSignIn::tokenAnswered(QNetworkReply *reply, const QByteArray &body)
{
    if (!active)
        return;
    const QJsonObject json = answerJson(body);
    // An access token is required for success even though only the refresh token is emitted.
    if (reply->error() != QNetworkReply::NoError || json.contains(QLatin1String("error"))
        || !json.contains(QLatin1String("access_token"))) {
        finish(false, {}, requestFailure(reply, json, QStringLiteral("the token request")));
        return;
    }
    const QString refreshToken = json.value(QLatin1String("refresh_token")).toString();
    if (refreshToken.isEmpty()) {
        finish(false, {}, noRefreshTokenText());
        return;
    }
    finish(true, refreshToken, {});
}

void OAuthSignIn::finish(bool ok, const QString &refreshToken, const QString &error)
{
    // Only the first outcome counts: a deadline and a late reply cannot both emit finished.
    if (!active)
        return;
    // Stopping before the signal lets a slot start a new sign-in without this stop tearing it down
    // afterwards.
    stop();
    emit finished(ok, refreshToken, error);
}

void OAuthSignIn::cancel()
{
    stop();
}

void OAuthSignIn::stop()
{
    // Cleared first, so the finished handlers of the replies aborted below return at once.
    active = false;
    deadline.stop();
    pollTimer.stop();
    deviceCode.clear();
    codeVerifier.clear();
    // A request in flight ends now; its answer finds the sign-in inactive.
    for (QNetworkReply *reply : network->findChildren<QNetworkReply *>())
        reply->abort();
    if (handler) {
        // Deleted later because stop can run from inside the handler's own callback, through
        // tokenAnswered and finish.
        handler->close();
        handler->deleteLater();
        handler = nullptr;
    }
    if (flow) {
        // Cut first so the flow's error and browser signals cannot reach this object before the
        // deferred deletion.
        flow->disconnect(this);
        flow->deleteLater();
        flow = nullptr;
    }
}

} // namespace gateway
