// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliOutput.h"
#include "Administrators.h"

#include <pwd.h>
#include <unistd.h>

#include <QJsonDocument>

#include <cstdio>

using namespace gateway;

namespace cli {

// Read by fail() and done() to choose between a JSON object on standard output and plain text.
bool jsonOutput = false;

void printOut(const QString &text)
{
    // Each write is flushed at once, so text on stdout and stderr appears in the order of the
    // calls.
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void printErr(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void printJson(const QJsonObject &object)
{
    printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
}

int exitFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        return kExitOk;
    case Outcome::Invalid:
        return kExitInvalid;
    case Outcome::NotAllowed:
        return kExitNotAllowed;
    case Outcome::Conflict:
        return kExitConflict;
    case Outcome::Failed:
        return kExitFailed;
    }
    // This is reached only for a value outside the enumeration.
    return kExitFailed;
}

const char *codeName(int code)
{
    // Any code not listed here, kExitOk included, is named "ok".
    switch (code) {
    case kExitFailed:
        return "failed";
    case kExitUsage:
        return "usage";
    case kExitInvalid:
        return "invalid";
    case kExitNotAllowed:
        return "not-authorized";
    case kExitConflict:
        return "conflict";
    case kExitDeclined:
        return "declined";
    case kExitChanged:
        return "changed";
    case kExitAccountsFailing:
        return "failing";
    case kExitInterrupted:
        return "cancelled";
    default:
        return "ok";
    }
}

// Reports a failure and answers its exit code.
int fail(int code, const QString &message)
{
    // In JSON mode a failure goes to standard output as an object with "ok": false and the code's
    // name. The hint to try --help is printed only as text, and only after a usage error.
    if (jsonOutput) {
        printJson({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLatin1(codeName(code))},
            {QStringLiteral("message"), message}});
    } else {
        printErr(QStringLiteral("corvane-gateway-cli: %1\n").arg(message));
        if (code == kExitUsage)
            printErr(QStringLiteral("Try 'corvane-gateway-cli --help'.\n"));
    }
    return code;
}

int failWith(const Result &result)
{
    return fail(exitFor(result.outcome), result.message);
}

int done(const QString &text, QJsonObject object)
{
    // An empty text prints nothing for people. A missing final newline is added.
    if (jsonOutput) {
        object.insert(QStringLiteral("ok"), true);
        printJson(object);
    } else if (!text.isEmpty()) {
        printOut(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
    }
    return kExitOk;
}

QString administratorsOnlyText()
{
    const passwd *pw = getpwuid(getuid());
    // When getpwuid finds no entry, the numeric user id stands in for the name.
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(getuid());
    return QStringLiteral("Administrators Only: Corvane Gateway is for administrators: members of the group %2. Your "
                          "account, %1, is not one.\n\nAn administrator can make it one with\n\nsudo adduser %1 "
                          "%2\n\nThen log out, log in again and start Corvane Gateway.")
        .arg(user, QString::fromLatin1(corvane::kAdminGroup));
}

} // namespace cli
