// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OAuthProviders.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QOAuth2AuthorizationCodeFlow;

namespace gateway {

class LoopbackReplyHandler;

// One OAuth2 sign-in of an account at its provider, ending in a refresh
// token for the proxy. Two ways:
//  - the device authorization grant (RFC 8628): the provider hands out a
//    code that the administrator enters at its web page, on any device;
//    the token endpoint is polled until they have;
//  - the authorization code grant with PKCE (S256) and a loopback redirect
//    (http://127.0.0.1:PORT/) for a browser on this desktop; the URL to open
//    is handed out through openBrowser, never opened here.
// TLS certificates are checked as always. The refresh token goes out once,
// through finished; it is never logged or kept here.
class OAuthSignIn : public QObject {
    Q_OBJECT
public:
    explicit OAuthSignIn(const OAuthEndpoints &endpoints, QObject *parent = nullptr);
    ~OAuthSignIn() override;

    // At most this long for the administrator to finish in the browser
    // (loopback flow); the device flow waits as long as the provider's code
    // is valid. Default: 10 minutes.
    void setLoopbackTimeout(int seconds) { loopbackTimeoutSeconds = seconds; }

    // RFC 8628: emits deviceCodeReady, then polls the token endpoint at the
    // provider's interval (slow_down adds 5 seconds).
    void startDeviceFlow();
    // Authorization code + PKCE with a loopback redirect; emits openBrowser.
    void startLoopbackFlow();
    // Stops everything; finished is not emitted after it.
    void cancel();

    // A provider's error as plain text: "error: description", control
    // characters removed, at most 300 characters.
    static QString providerErrorText(const QString &error, const QString &description);

signals:
    void deviceCodeReady(const QUrl &verificationUri, const QString &userCode, const QUrl &verificationUriComplete,
        int expiresInSeconds);
    void openBrowser(const QUrl &url);
    // refreshToken: hand it straight to GatewayOperations::storeRefreshToken
    // and drop it. error: the provider's text, plain.
    void finished(bool ok, const QString &refreshToken, const QString &error);

private:
    QNetworkReply *postForm(const QUrl &url, const QList<QPair<QString, QString>> &fields);
    void deviceCodeAnswered(QNetworkReply *reply);
    void pollToken();
    void deviceTokenAnswered(QNetworkReply *reply);
    void tokenAnswered(QNetworkReply *reply, const QByteArray &body);
    void finish(bool ok, const QString &refreshToken, const QString &error);
    void stop();

    OAuthEndpoints endpoints;
    QNetworkAccessManager *network;
    bool active = false;
    int loopbackTimeoutSeconds = 600;
    QTimer deadline;
    // The device flow.
    QTimer pollTimer;
    QString deviceCode;
    int intervalSeconds = 5;
    // The loopback flow.
    QOAuth2AuthorizationCodeFlow *flow = nullptr;
    LoopbackReplyHandler *handler = nullptr;
    QByteArray codeVerifier;
};

} // namespace gateway
