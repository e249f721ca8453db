// SPDX-License-Identifier: GPL-3.0-or-later
// signin: an OAuth2 account's sign-in at its provider, the refresh token
// stored through the helper for the proxy.
#include "CliCommands.h"
#include "CliOutput.h"
#include "OAuthProviders.h"
#include "OAuthSignIn.h"
#include "SettingsKeys.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace gateway;

namespace cli {

namespace {

// Ctrl-C while waiting for the provider: the signal handler writes a byte to
// a pipe the event loop watches.
int interruptPipe[2] = {-1, -1};

// Only write, which may be called from a signal handler, is used here; the pipe is non-blocking,
// so a full pipe drops the byte instead of blocking the handler, and the result is ignored.
void interrupted(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
}

// Holds SIGINT and SIGTERM for the time of the wait; the old handlers come
// back when it ends.
class InterruptWatch {
public:
    // If the pipe cannot be made, no notifier is created and no handler is installed: the signals
    // keep their old handling, and watch() returns null.
    InterruptWatch()
    {
        if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        notifier = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
        struct sigaction action { };
        action.sa_handler = interrupted;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInt);
        ::sigaction(SIGTERM, &action, &oldTerm);
    }
    // The old handlers come back before the pipe is closed, so the handler can never write to a
    // closed descriptor.
    ~InterruptWatch()
    {
        if (!notifier)
            return;
        ::sigaction(SIGINT, &oldInt, nullptr);
        ::sigaction(SIGTERM, &oldTerm, nullptr);
        notifier.reset();
        ::close(interruptPipe[0]);
        ::close(interruptPipe[1]);
        // Marks the pipe as gone so that a later watch starts from a clean state.
        interruptPipe[0] = interruptPipe[1] = -1;
    }
    QSocketNotifier *watch() const { return notifier.get(); }

private:
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldInt {
    }, oldTerm {};
};

// What the administrator is to do goes to the terminal; with --json to
// standard error, so that standard output stays one JSON object.
void tell(const QString &text)
{
    if (jsonOutput)
        printErr(text);
    else
        printOut(text);
}

} // namespace

// Checks the account and its endpoints, chooses the device flow or the browser flow, makes sure
// the helper is ready, runs an event loop until the sign-in ends or is cancelled, stores the
// refresh token through the helper, and wakes a running daemon.
int cmdSignIn(const Arguments &a, Session &s)
{
    if (a.positional.size() != 1)
        return fail(kExitUsage, QStringLiteral("signin takes one account name"));
    const QString name = a.positional.first();
    int code = 0;
    const int i = accountIndex(s, name, &code);
    if (i < 0)
        return code;
    const QVariantMap record = accounts(s.store).at(i).toMap();
    // Password accounts are refused with kExitInvalid before any network step.
    if (!isOAuthRecord(record))
        return fail(kExitInvalid,
            QStringLiteral("%1 signs in with a password, not with OAuth2; nothing to sign in.").arg(name));
    QString problem;
    const std::optional<OAuthEndpoints> endpoints = oauthEndpointsForRecord(record, &problem);
    if (!endpoints)
        return fail(kExitInvalid, QStringLiteral("%1: %2").arg(name, problem));
    const bool browser = a.has("--browser");
    const std::optional<OAuthProvider> preset = oauthPreset(record.value(accountkey::kOAuth).toString());
    // The device flow is refused when the preset does not offer it or no device URL is known; such
    // an account can sign in only with --browser.
    if (!browser && ((preset && !preset->deviceFlow) || endpoints->deviceUrl.isEmpty()))
        return fail(kExitInvalid,
            QStringLiteral("%1 cannot sign in with a code on another device (%2 offers no device sign-in for "
                           "mail); run signin %1 --browser in a desktop session on this machine.")
                .arg(name, preset ? preset->name : QStringLiteral("the provider")));
    // The token is stored by the helper: it must be there, and the caller
    // one it obeys, before the administrator is sent to the provider.
    if (!helperReady(&code))
        return code;

    OAuthSignIn signIn(*endpoints);
    QEventLoop loop;
    bool interruptedByUser = false;
    bool ended = false;
    bool signedIn = false;
    QString refreshToken, error;
    // The validity is shown in whole minutes and at least 1: an expiresIn of 900 gives 15, and one
    // of 30 gives 1.
    QObject::connect(&signIn, &OAuthSignIn::deviceCodeReady,
        [](const QUrl &uri, const QString &userCode, const QUrl &complete, int expiresIn) {
            QString text = QStringLiteral("To sign in, open %1 and enter the code %2.\n")
                               .arg(uri.toString(QUrl::FullyEncoded), userCode);
            if (!complete.isEmpty())
                text += QStringLiteral("Or open %1\n").arg(complete.toString(QUrl::FullyEncoded));
            text += QStringLiteral("Waiting for the sign-in (the code is valid for %1 minutes; Ctrl-C cancels)...\n")
                        .arg(qMax(1, expiresIn / 60));
            tell(text);
        });
    QObject::connect(&signIn, &OAuthSignIn::openBrowser, [](const QUrl &url) {
        tell(QStringLiteral("To sign in, open this URL in a browser on this machine:\n  %1\n"
                            "Waiting for the sign-in (Ctrl-C cancels)...\n")
                 .arg(url.toString(QUrl::FullyEncoded)));
    });
    // Records the outcome and leaves the loop; the flags set here are read after the loop returns.
    QObject::connect(&signIn, &OAuthSignIn::finished, &loop, [&](bool ok, const QString &token, const QString &text) {
        ended = true;
        signedIn = ok;
        refreshToken = token;
        error = text;
        loop.quit();
    });
    InterruptWatch watch;
    if (watch.watch()) {
        QObject::connect(watch.watch(), &QSocketNotifier::activated, &loop, [&] {
            interruptedByUser = true;
            signIn.cancel();
            loop.quit();
        });
    }
    if (browser)
        signIn.startLoopbackFlow();
    else
        signIn.startDeviceFlow();
    // If finished was emitted while the flow was still starting, the loop is skipped; entering it
    // then would wait for a signal that never comes.
    if (!ended)
        loop.exec();
    // A cancel prints a plain notice for text output or a JSON failure otherwise; both return
    // kExitInterrupted, and no token is stored.
    if (interruptedByUser) {
        if (!jsonOutput)
            printErr(QStringLiteral("\nThe sign-in was cancelled; nothing was stored.\n"));
        else
            fail(kExitInterrupted, QStringLiteral("The sign-in was cancelled; nothing was stored."));
        return kExitInterrupted;
    }
    if (!signedIn)
        return fail(kExitFailed, QStringLiteral("The sign-in of %1 failed: %2").arg(name, error));

    const QString id =
        oauthAccountId(record.value(accountkey::kServer).toString(), record.value(accountkey::kUser).toString());
    GatewayOperations ops;
    echoToTerminal(ops);
    const Result stored = ops.storeRefreshToken(id, refreshToken);
    // The token's characters are overwritten with zeros before the clear, so that this string's
    // buffer no longer holds them.
    refreshToken.fill(QLatin1Char('\0'));
    refreshToken.clear();
    if (!stored.ok())
        return failWith(stored);
    bool woken = false;
    // The daemon is woken only when it runs; a failed wake does not fail the command and only
    // shows as "woken": false.
    if (ops.daemonPid() != 0)
        woken = ops.wake().ok();
    return done(QStringLiteral("Signed in: %1. The gateway collects this mailbox at its next poll.").arg(name),
        {{QStringLiteral("account"), name}, {QStringLiteral("id"), id}, {QStringLiteral("woken"), woken}});
}

} // namespace cli
